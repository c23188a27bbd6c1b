// HKEY_CLASSES_ROOT through the system registry calls.
#include "platform/registry.h"

namespace viz::registry {

namespace {

// Reads and writes string values and keys below HKEY_CLASSES_ROOT. Each call opens its own handle
// and closes it before returning, and the class holds no data, so calls share nothing but the
// registry itself. Win32 error codes come back as HRESULTs, for example 5 (access denied) as
// 0x80070005; key_exists gives a plain bool instead. Writing creates a missing key on the way,
// while reading and deleting only open what is there.
class SystemRegistry final : public Registry {
 public:
  HRESULT create_key(const std::string& key) override {
    HKEY h;
    // An existing key is simply opened, so a repeated call succeeds too; missing parent keys are
    // created along with it.
    const LONG rc = ::RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                      nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    ::RegCloseKey(h);
    return S_OK;
  }
  HRESULT set_value(const std::string& key, const std::string& name,
                    const std::string& value) override {
    HKEY h;
    LONG rc = ::RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &h, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    // A null name addresses the key's default value. The size counts the terminating zero, so
    // "abc" is stored as 4 bytes.
    rc = ::RegSetValueExA(h, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
    ::RegCloseKey(h);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  }
  HRESULT get_value(const std::string& key, const std::string& name, std::string& value) override {
    HKEY h;
    LONG rc = ::RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    DWORD type = 0;
    DWORD bytes = 0;
    const char* value_name = name.empty() ? nullptr : name.c_str();
    // Without a buffer the call yields only the type and the size in bytes, which the buffer for
    // the second query is made from.
    rc = ::RegQueryValueExA(h, value_name, nullptr, &type, nullptr, &bytes);
    // A value of another type, such as a DWORD, ends as 0x8007000D, and the caller's string stays
    // untouched.
    if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) rc = ERROR_INVALID_DATA;
    std::string text(bytes, '\0');
    if (rc == ERROR_SUCCESS && bytes > 0) {
      rc = ::RegQueryValueExA(h, value_name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                              &bytes);
    }
    ::RegCloseKey(h);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    // Stored text may or may not carry its terminating zero, so the loop below trims it: 4 bytes
    // for "abc" leave 3 characters.
    text.resize(bytes);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // A value that names its file through the environment means the
    // expanded path.
    if (type == REG_EXPAND_SZ) {
      const DWORD n = ::ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
      if (n == 0) return HRESULT_FROM_WIN32(::GetLastError());
      std::string expanded(n, '\0');
      if (::ExpandEnvironmentStringsA(text.c_str(), expanded.data(), n) == 0)
        return HRESULT_FROM_WIN32(::GetLastError());
      while (!expanded.empty() && expanded.back() == '\0') expanded.pop_back();
      text = std::move(expanded);
    }
    value = text;
    return S_OK;
  }
  bool key_exists(const std::string& key) override {
    HKEY h;
    // Any failure to open the key for reading gives false, not just a missing key.
    if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
      return false;
    }
    ::RegCloseKey(h);
    return true;
  }
  HRESULT delete_tree(const std::string& key) override {
    HKEY h;
    LONG rc = ::RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &h);
    if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    // Subkeys first; the key itself goes last.
    for (;;) {
      char sub[256];
      DWORD len = sizeof sub;
      // The index stays 0 because each pass deletes the subkey it found and the next one moves up.
      // The length is set anew each time, as the call overwrites it with the name's length.
      if (::RegEnumKeyExA(h, 0, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        break;
      }
      const HRESULT hr = delete_tree(key + "\\" + sub);
      if (FAILED(hr)) {
        ::RegCloseKey(h);
        return hr;
      }
    }
    ::RegCloseKey(h);
    // The system refuses to delete a key that still has subkeys, hence the loop before. A key that
    // is already gone counts as deleted.
    rc = ::RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND
               ? S_OK
               : HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  }
};

}  // namespace

Registry& classes_root() {
  static SystemRegistry root;
  return root;
}

}  // namespace viz::registry
