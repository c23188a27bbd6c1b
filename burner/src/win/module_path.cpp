// The file of the module this code is linked into: vizburn.dll, or a program
// that carries the component (and its type library) itself.
#include <windows.h>

#include <string>

namespace viz::burner {

std::string server_module_path() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&server_module_path), &module)) {
    return {};
  }
  char buf[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(module, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

}  // namespace viz::burner
