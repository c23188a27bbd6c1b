/*
 * Writes and removes the registry entries of an in-process COM class through the registry root and
 * module object passed in. Both entry points first read the server path already registered and
 * return S_OK without changes when another copy has precedence: registering yields to a newer one,
 * unregistering to any that still exists. Otherwise they work through their keys in order, stop at
 * the first failure without undoing earlier steps, and leave the type library for last.
 */
#include "registration.h"

#include "burner/zkvizividev.h"

namespace viz::burner {

namespace {

constexpr const char* kProgId = "VIZIvidev.ZKVIZIvidev.2";
constexpr const char* kIndependentProgId = "VIZIvidev.ZKVIZIvidev";
constexpr const char* kClassName = "ZKVIZIvidev Class";

struct ScriptEntry {
  std::string key;
  std::string name;  // "" for the default value
  std::string value;
  // Deleted with everything below it before it is written again.
  bool recreate;
  bool has_value;
};

std::string class_key() {
  return "CLSID\\" + guid_to_registry_text(CLSID_ZKVIZIvidev);
}

}  // namespace

bool ServerModule::same_file(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // With this folding "C:/Bin/A.dll" equals "c:\bin\a.dll". Letters outside A to Z must match
    // exactly, and relative or short paths are not resolved.
    auto fold = [](char c) {
      if (c == '/') return '\\';
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string inproc_server_key() {
  return class_key() + "\\InprocServer32";
}

HRESULT register_server(registry::Registry& root, ServerModule& module) {
  const std::string self = module.path();
  // A newer registered copy elsewhere is never replaced.
  std::string registered;
  if (SUCCEEDED(root.get_value(inproc_server_key(), "", registered)) &&
      !module.same_file(registered, self) && module.file_exists(registered)) {
    std::uint64_t theirs = 0;
    std::uint64_t ours = 0;
    if (module.file_version(registered, theirs) && module.file_version(self, ours) &&
        theirs > ours) {
      return S_OK;
    }
  }

  const std::string cls = class_key();
  const std::string clsid = guid_to_registry_text(CLSID_ZKVIZIvidev);
  // The values are the texts the class has always carried; CurVer and the
  // ProgID values name "ZKVIZIvidev.*", unlike the key names.
  const ScriptEntry script[] = {
      {kProgId, "", kClassName, false, true},
      {std::string(kProgId) + "\\CLSID", "", clsid, false, true},
      {kIndependentProgId, "", kClassName, false, true},
      {std::string(kIndependentProgId) + "\\CLSID", "", clsid, false, true},
      {std::string(kIndependentProgId) + "\\CurVer", "", "ZKVIZIvidev.ZKVIZIvidev.2", false, true},
      {"CLSID", "", "", false, false},
      {cls, "", kClassName, true, true},
      {cls + "\\ProgID", "", "ZKVIZIvidev.ZKVIZIvidev.2", false, true},
      {cls + "\\VersionIndependentProgID", "", "ZKVIZIvidev.ZKVIZIvidev", false, true},
      {cls + "\\Programmable", "", "", true, false},
      {cls + "\\InprocServer32", "", self, false, true},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment", false, true},
      {cls + "\\TypeLib", "", guid_to_registry_text(LIBID_ZKVIZIvidevLib), false, true},
  };
  for (const ScriptEntry& e : script) {
    // The class key is the parent of later rows, so it must be deleted before they are written;
    // placed further down, it would take them with it.
    if (e.recreate) {
      if (HRESULT hr = root.delete_tree(e.key); FAILED(hr)) return hr;
    }
    const HRESULT hr =
        e.has_value ? root.set_value(e.key, e.name, e.value) : root.create_key(e.key);
    if (FAILED(hr)) return hr;
  }
  return module.register_type_library();
}

HRESULT unregister_server(registry::Registry& root, ServerModule& module) {
  // A registration that names another existing copy belongs to that copy.
  std::string registered;
  if (SUCCEEDED(root.get_value(inproc_server_key(), "", registered)) &&
      !module.same_file(registered, module.path()) && module.file_exists(registered)) {
    return S_OK;
  }
  // The class key goes last: if deleting a ProgID key fails, the server path is still there for
  // the ownership check of a later attempt.
  for (const std::string& key :
       {std::string(kProgId), std::string(kIndependentProgId), class_key()}) {
    if (HRESULT hr = root.delete_tree(key); FAILED(hr)) return hr;
  }
  return module.unregister_type_library();
}

}  // namespace viz::burner
