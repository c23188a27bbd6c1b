// The DLL itself: DllRegisterServer and DllUnregisterServer
// over the system registry, the version resource and the type library in the
// module's resources.
#include <string>

#include "burner/zkvizividev.h"
#include "platform/registry.h"
#include "registration.h"

namespace viz::burner {
std::string server_module_path();
}  // namespace viz::burner

namespace {

std::string module_path() {
  return viz::burner::server_module_path();
}

std::wstring wide(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1u, L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

class WindowsModule final : public viz::burner::ServerModule {
 public:
  std::string path() override { return module_path(); }

  bool file_exists(const std::string& path) override {
    const DWORD attrs = ::GetFileAttributesA(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
  }

  // One file by its volume and file index, whatever the spelling of its
  // path; paths of files that cannot be opened compare as text.
  bool same_file(const std::string& a, const std::string& b) override {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (file_identity(a, ia) && file_identity(b, ib)) {
      return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
             ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    return ServerModule::same_file(a, b);
  }

  bool file_version(const std::string& path, std::uint64_t& version) override {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return false;
    std::string block(size, '\0');
    if (!::GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &len) || !info ||
        len < sizeof *info) {
      return false;
    }
    version = (static_cast<std::uint64_t>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
    return true;
  }

  HRESULT register_type_library() override {
    const std::string path = module_path();
    std::string folder = path.substr(0, path.find_last_of("\\/") + 1);
    if (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    ITypeLib* lib = nullptr;
    const std::wstring wpath = wide(path);
    HRESULT hr = ::LoadTypeLibEx(wpath.c_str(), REGKIND_NONE, &lib);
    if (FAILED(hr)) return hr;
    std::wstring wfolder = wide(folder);
    hr = ::RegisterTypeLib(lib, const_cast<LPOLESTR>(wpath.c_str()), wfolder.data());
    lib->Release();
    return hr;
  }

  HRESULT unregister_type_library() override {
    // Every minor version this library has had goes: a copy registered
    // before an update left its own version's entry, which the updated
    // copy's entry supersedes. Nothing registered is nothing to remove (the
    // system's call refuses a library it has no entry for).
    const std::string key = "TypeLib\\" + ::guid_to_registry_text(LIBID_ZKVIZIvidevLib) + "\\" +
                            std::to_string(kTypeLibMajor) + ".";
    for (unsigned minor = 0; minor <= kTypeLibMinor; ++minor) {
      if (!viz::registry::classes_root().key_exists(key + std::to_string(minor))) continue;
      const HRESULT hr = ::UnRegisterTypeLib(LIBID_ZKVIZIvidevLib, kTypeLibMajor,
                                             static_cast<WORD>(minor), LOCALE_NEUTRAL, SYS_WIN32);
      if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS && hr != TYPE_E_CANTLOADLIBRARY) return hr;
    }
    return S_OK;
  }

 private:
  static bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::GetFileInformationByHandle(h, &info) != FALSE;
    ::CloseHandle(h);
    return ok;
  }
};

}  // namespace

extern "C" HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  WindowsModule module;
  return viz::burner::register_server(viz::registry::classes_root(), module);
}

extern "C" HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  WindowsModule module;
  return viz::burner::unregister_server(viz::registry::classes_root(), module);
}
