/*
 * Keeps a registry in memory as one flat ordered map from lower-cased full path to key, with no
 * tree of nodes. Lookups lower-case paths and value names first, so case never matters, while each
 * key keeps the spelling it was first created with for the dump. Writing a value creates its key
 * and the parents on the way. Deleting a subtree relies on the map's order to find the keys below.
 */
#include <cctype>

#include "platform/registry.h"

namespace viz::registry {

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Rejects an empty path, a leading or trailing backslash and a doubled one, so no path component
// is ever empty.
bool valid_path(const std::string& key) {
  return !key.empty() && key.front() != '\\' && key.back() != '\\' &&
         key.find("\\\\") == std::string::npos;
}

}  // namespace

HRESULT MemoryRegistry::create_key(const std::string& key) {
  if (!valid_path(key)) return E_INVALIDARG;
  // Parents first, as the system creates them.
  for (std::size_t pos = key.find('\\');; pos = key.find('\\', pos + 1)) {
    const std::string part = key.substr(0, pos);
    // An existing key keeps its values and first spelling, since try_emplace does nothing then.
    // For A\B the loop adds A, then A\B.
    keys_.try_emplace(lower(part), Key{part, {}});
    if (pos == std::string::npos) break;
  }
  return S_OK;
}

HRESULT MemoryRegistry::set_value(const std::string& key, const std::string& name,
                                  const std::string& value) {
  if (HRESULT hr = create_key(key); FAILED(hr)) return hr;
  keys_[lower(key)].values[lower(name)] = value;
  return S_OK;
}

HRESULT MemoryRegistry::get_value(const std::string& key, const std::string& name,
                                  std::string& value) {
  const auto k = keys_.find(lower(key));
  if (k == keys_.end()) return kNotFound;
  const auto v = k->second.values.find(lower(name));
  if (v == k->second.values.end()) return kNotFound;
  // Written only on success; after kNotFound the caller's string is unchanged.
  value = v->second;
  return S_OK;
}

bool MemoryRegistry::key_exists(const std::string& key) {
  return keys_.count(lower(key)) != 0;
}

// Succeeds even when the key does not exist; parents stay.
HRESULT MemoryRegistry::delete_tree(const std::string& key) {
  if (!valid_path(key)) return E_INVALIDARG;
  const std::string k = lower(key);
  const std::string below = k + "\\";
  // Every key below sorts after the key itself and shares its text as prefix.
  for (auto it = keys_.lower_bound(k);
       it != keys_.end() && it->first.compare(0, k.size(), k) == 0;) {
    if (it->first == k || it->first.compare(0, below.size(), below) == 0) {
      it = keys_.erase(it);
    } else {
      // A sibling such as "a\b c" shares the prefix "a\b" and sorts before "a\b\x", because a
      // space sorts before a backslash. It must be stepped over, not end the loop.
      ++it;
    }
  }
  return S_OK;
}

std::string MemoryRegistry::dump() const {
  std::string out;
  for (const auto& [path, key] : keys_) {
    out += key.name + "\n";
    for (const auto& [name, value] : key.values) out += key.name + "\t" + name + "=" + value + "\n";
  }
  return out;
}

#ifndef _WIN32
Registry& classes_root() {
  // The system registry is one for the machine; its stand-in is one for the
  // process.
  static MemoryRegistry root;
  return root;
}
#endif

}  // namespace viz::registry
