// A thread's reference on the module its code is in. A DLL whose last object
// ends on one of its own threads would otherwise answer DllCanUnloadNow with
// S_OK while that thread still runs its code; the thread holds the module
// until it has truly left it. In a program, and on Linux, it holds nothing.
#pragma once

namespace viz {

class ModuleHold {
 public:
  ModuleHold();
  ModuleHold(const ModuleHold&) = delete;
  ModuleHold& operator=(const ModuleHold&) = delete;
  // Ends the calling thread and drops the reference in one step
  // (FreeLibraryAndExitThread), when one is held; returns otherwise.
  void exit_thread();

 private:
#ifdef _WIN32
  void* module_ = nullptr;
#endif
};

#ifndef _WIN32
inline ModuleHold::ModuleHold() = default;
inline void ModuleHold::exit_thread() {}
#endif

}  // namespace viz
