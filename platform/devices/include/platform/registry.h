// HKEY_CLASSES_ROOT: keys named by backslash-separated paths, each with a
// default value (name "") and named string values. On Windows the system
// registry; on Linux an in-memory stand-in behind the same interface, so the
// registration steps and their precedence rules run, and are tested, on both.
#pragma once

#include <map>
#include <string>

#include "platform/com.h"

namespace viz::registry {

// Failure results: a key or value that is not there is
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
class Registry {
 public:
  virtual ~Registry() = default;
  // Creates the key and any missing parent. Existing keys stay as they are.
  virtual HRESULT create_key(const std::string& key) = 0;
  // Sets a string value, creating the key first when it is missing.
  virtual HRESULT set_value(const std::string& key, const std::string& name,
                            const std::string& value) = 0;
  virtual HRESULT get_value(const std::string& key, const std::string& name,
                            std::string& value) = 0;
  virtual bool key_exists(const std::string& key) = 0;
  // Deletes the key with everything below it. A missing key is S_OK.
  virtual HRESULT delete_tree(const std::string& key) = 0;
};

// Keys compare without regard to ASCII case, as the registry's do.
class MemoryRegistry final : public Registry {
 public:
  HRESULT create_key(const std::string& key) override;
  HRESULT set_value(const std::string& key, const std::string& name,
                    const std::string& value) override;
  HRESULT get_value(const std::string& key, const std::string& name, std::string& value) override;
  bool key_exists(const std::string& key) override;
  HRESULT delete_tree(const std::string& key) override;

  // Every key, with its values, in order: "key" then "key\tname=value" lines.
  std::string dump() const;

 private:
  struct Key {
    std::string name;  // as first written
    std::map<std::string, std::string> values;
  };
  std::map<std::string, Key> keys_;  // by lower-case path
};

// The machine's HKEY_CLASSES_ROOT: the system's on Windows, one for the
// process on Linux.
Registry& classes_root();

}  // namespace viz::registry
