#include "../module_hold.h"

#include <windows.h>

namespace viz {

namespace {
// An address inside this module.
const char kAnchor = 0;
}  // namespace

ModuleHold::ModuleHold() {
  HMODULE self = nullptr;
  // Without UNCHANGED_REFCOUNT: the call takes a reference of its own.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&kAnchor), &self)) {
    return;
  }
  if (self == ::GetModuleHandleW(nullptr)) {
    ::FreeLibrary(self);  // a program stays loaded while its threads run
    return;
  }
  module_ = self;
}

void ModuleHold::exit_thread() {
  if (module_ == nullptr) return;
  ::FreeLibraryAndExitThread(static_cast<HMODULE>(module_), 0);
}

}  // namespace viz
