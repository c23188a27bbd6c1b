// DllRegisterServer and DllUnregisterServer over the in-memory registry, with
// module files, versions and type library steps a test decides.
#include <gtest/gtest.h>

#include <map>

#include "burner/zkvizividev.h"
#include "platform/registry.h"
#include "registration.h"

namespace viz::test {
namespace {

using registry::MemoryRegistry;

// Registers and unregisters a fake module in an in-memory registry and checks which keys are left,
// which status comes back and how often the type library steps ran. A test seeds the registry and
// the fake's table of files, calls register_server or unregister_server with both, then reads
// single values or compares whole dumps taken before and after. The class key below is where the
// tests plant a competing server path or a stale entry, and where they look for the outcome.
const std::string kClassKey = "CLSID\\{5B0C6E21-8D4A-4F3E-9A61-2C7E14D803B5}";

// Stands in for the module being registered and for the machine's file system. The module's own
// file is entered in the table on construction; tests add other copies through the public map.
// Lookups are exact, so a path in other case is a separate file here.
class FakeModule : public burner::ServerModule {
 public:
  FakeModule(std::string path, std::uint64_t version) : path_(std::move(path)) {
    files[path_] = version;
  }
  std::string path() override { return path_; }
  bool file_exists(const std::string& p) override { return files.count(p) != 0; }
  bool file_version(const std::string& p, std::uint64_t& v) override {
    const auto it = files.find(p);
    // A file listed with version 0 exists for file_exists but fails here, which lets a test tell
    // an unreadable version from a missing file. On failure v is left as it was.
    if (it == files.end() || it->second == 0) return false;  // 0: no version resource
    v = it->second;
    return true;
  }
  HRESULT register_type_library() override {
    // Counted before the result is returned, so a call made to fail is counted as well.
    ++typelib_registered;
    return typelib_result;
  }
  HRESULT unregister_type_library() override {
    ++typelib_unregistered;
    return S_OK;
  }

  std::map<std::string, std::uint64_t> files;  // the machine's files and their versions
  int typelib_registered = 0;
  int typelib_unregistered = 0;
  HRESULT typelib_result = S_OK;

 private:
  std::string path_;
};

constexpr std::uint64_t version(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                std::uint16_t d) {
  return (std::uint64_t{a} << 48) | (std::uint64_t{b} << 32) | (std::uint64_t{c} << 16) | d;
}

// A failed read gives a marker that no expected entry uses, so a missing key cannot pass for an
// empty value and shows plainly in the failure text.
std::string value(MemoryRegistry& r, const std::string& key, const std::string& name = "") {
  std::string v;
  return SUCCEEDED(r.get_value(key, name, v)) ? v : "<missing>";
}

TEST(Registration, WritesEveryEntryOfTheScript) {
  MemoryRegistry r;
  FakeModule m("C:\\Program Files\\viz\\vizburn.dll", version(1, 0, 0, 0));
  ASSERT_EQ(burner::register_server(r, m), S_OK);
  struct Entry {
    std::string key, name, value;
  } expected[] = {
      {"VIZIvidev.ZKVIZIvidev.2", "", "ZKVIZIvidev Class"},
      {"VIZIvidev.ZKVIZIvidev.2\\CLSID", "", "{5B0C6E21-8D4A-4F3E-9A61-2C7E14D803B5}"},
      {"VIZIvidev.ZKVIZIvidev", "", "ZKVIZIvidev Class"},
      {"VIZIvidev.ZKVIZIvidev\\CLSID", "", "{5B0C6E21-8D4A-4F3E-9A61-2C7E14D803B5}"},
      {"VIZIvidev.ZKVIZIvidev\\CurVer", "", "ZKVIZIvidev.ZKVIZIvidev.2"},
      {kClassKey, "", "ZKVIZIvidev Class"},
      {kClassKey + "\\ProgID", "", "ZKVIZIvidev.ZKVIZIvidev.2"},
      {kClassKey + "\\VersionIndependentProgID", "", "ZKVIZIvidev.ZKVIZIvidev"},
      {kClassKey + "\\InprocServer32", "", "C:\\Program Files\\viz\\vizburn.dll"},
      {kClassKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {kClassKey + "\\TypeLib", "", "{5B0C6E20-8D4A-4F3E-9A61-2C7E14D803B5}"},
  };
  for (const Entry& e : expected) EXPECT_EQ(value(r, e.key, e.name), e.value) << e.key;
  // This key is checked for existence only, as no value is expected in it.
  EXPECT_TRUE(r.key_exists(kClassKey + "\\Programmable"));
  EXPECT_EQ(m.typelib_registered, 1);
}

TEST(Registration, TwiceLeavesOneSetAndRecreatesTheClassKey) {
  MemoryRegistry r;
  FakeModule m("C:\\a\\vizburn.dll", version(1, 0, 0, 0));
  ASSERT_EQ(burner::register_server(r, m), S_OK);
  // The dump after the first run is the reference: the second run must reproduce it exactly, so it
  // may neither add entries nor keep the stale key planted below.
  const std::string once = r.dump();
  // Something left below the class key by an earlier build goes.
  ASSERT_EQ(r.set_value(kClassKey + "\\Stale", "", "x"), S_OK);
  ASSERT_EQ(burner::register_server(r, m), S_OK);
  EXPECT_EQ(r.dump(), once);
}

// The version precedence between this module and the registered copy.
TEST(Registration, VersionPrecedence) {
  struct Case {
    const char* what;
    const char* registered;       // the server value found, or null
    std::uint64_t their_version;  // 0: the file has no readable version
    bool their_file_exists;
    bool replaced;
  } cases[] = {
      {"newer copy elsewhere stays", "C:\\b\\vizburn.dll", version(2, 0, 0, 0), true, false},
      {"older copy elsewhere is replaced", "C:\\b\\vizburn.dll", version(0, 9, 0, 0), true, true},
      {"equal version is replaced", "C:\\b\\vizburn.dll", version(1, 0, 0, 0), true, true},
      {"least significant half counts", "C:\\b\\vizburn.dll", version(1, 0, 0, 1), true, false},
      {"missing file is replaced", "C:\\b\\vizburn.dll", version(2, 0, 0, 0), false, true},
      {"unreadable version is replaced", "C:\\b\\vizburn.dll", 0, true, true},
      {"this module in other case", "C:\\A\\VIZBURN.DLL", version(2, 0, 0, 0), true, true},
      {"no registration yet", nullptr, 0, false, true},
  };
  for (const Case& c : cases) {
    MemoryRegistry r;
    FakeModule m("C:\\a\\vizburn.dll", version(1, 0, 0, 0));
    if (c.registered) {
      ASSERT_EQ(r.set_value(kClassKey + "\\InprocServer32", "", c.registered), S_OK);
      if (c.their_file_exists) m.files[c.registered] = c.their_version;
    }
    // Taken after the seeding, so an unchanged dump means that the other copy's entry is still
    // there.
    const std::string before = r.dump();
    // Giving way to a newer copy is a success too: S_OK is expected in either case.
    ASSERT_EQ(burner::register_server(r, m), S_OK) << c.what;
    if (c.replaced) {
      EXPECT_EQ(value(r, kClassKey + "\\InprocServer32"), "C:\\a\\vizburn.dll") << c.what;
      EXPECT_EQ(m.typelib_registered, 1) << c.what;
    } else {
      EXPECT_EQ(r.dump(), before) << c.what;
      EXPECT_EQ(m.typelib_registered, 0) << c.what;
    }
  }
}

TEST(Registration, UnregisterRemovesTheScriptsKeysButNotAnotherCopysOnes) {
  MemoryRegistry r;
  FakeModule m("C:\\a\\vizburn.dll", version(1, 0, 0, 0));
  // An unrelated class gives the CLSID key something that must outlive the unregistration.
  ASSERT_EQ(r.set_value("CLSID\\{00000000-0000-0000-0000-000000000001}", "", "other"), S_OK);
  ASSERT_EQ(burner::register_server(r, m), S_OK);

  // Pointing to another copy that exists: nothing changes.
  FakeModule other("C:\\b\\vizburn.dll", version(1, 0, 0, 0));
  // The registered path must exist in this module's view of the disk for the other copy to be
  // respected. Both versions are equal, so it is the path and not the version that keeps the keys.
  other.files["C:\\a\\vizburn.dll"] = version(1, 0, 0, 0);
  const std::string before = r.dump();
  ASSERT_EQ(burner::unregister_server(r, other), S_OK);
  EXPECT_EQ(r.dump(), before);
  EXPECT_EQ(other.typelib_unregistered, 0);

  // The registered path is now the caller's own, so the same call removes the keys and unregisters
  // the type library once.
  ASSERT_EQ(burner::unregister_server(r, m), S_OK);
  EXPECT_FALSE(r.key_exists("VIZIvidev.ZKVIZIvidev.2"));
  EXPECT_FALSE(r.key_exists("VIZIvidev.ZKVIZIvidev"));
  EXPECT_FALSE(r.key_exists(kClassKey));
  EXPECT_TRUE(r.key_exists("CLSID"));  // never removed, nor other classes
  EXPECT_TRUE(r.key_exists("CLSID\\{00000000-0000-0000-0000-000000000001}"));
  EXPECT_EQ(m.typelib_unregistered, 1);
}

TEST(Registration, AFailingStepIsReturned) {
  MemoryRegistry r;
  FakeModule m("C:\\a\\vizburn.dll", version(1, 0, 0, 0));
  // The failure is set in the type library step, and its exact code must come back from
  // register_server, not a general one.
  m.typelib_result = hr_code(0x80029C4A);  // TYPE_E_CANTLOADLIBRARY
  EXPECT_EQ(burner::register_server(r, m), hr_code(0x80029C4A));
}

}  // namespace
}  // namespace viz::test
