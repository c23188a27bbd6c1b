// Self-registration of the in-process server: the registry script's entries
// under HKEY_CLASSES_ROOT, the version precedence between copies of the
// module, and the type library step.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace viz::burner {

// What registration needs to know of the module file and the system around
// it. Windows answers from the loaded module, its version resource and the
// file system; tests answer as they please.
class ServerModule {
 public:
  virtual ~ServerModule() = default;
  // The module's full path, as the server value records it.
  virtual std::string path() = 0;
  virtual bool file_exists(const std::string& path) = 0;
  // True when both paths name one file. By default they are compared as
  // text, without regard to ASCII case and with either separator; Windows
  // compares the files' identities.
  virtual bool same_file(const std::string& a, const std::string& b);
  // The file's fixed version (most significant half first), read from its
  // version resource without loading it; false when it cannot be read.
  virtual bool file_version(const std::string& path, std::uint64_t& version) = 0;
  // The type library in the module's resources, with the module's folder as
  // help folder.
  virtual HRESULT register_type_library() = 0;
  virtual HRESULT unregister_type_library() = 0;
};

// DllRegisterServer and DllUnregisterServer: S_OK or the first failure.
HRESULT register_server(registry::Registry& root, ServerModule& module);
HRESULT unregister_server(registry::Registry& root, ServerModule& module);

// The key of the server value: "CLSID\{class id}\InprocServer32".
std::string inproc_server_key();

}  // namespace viz::burner
