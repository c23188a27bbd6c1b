// The type library's source and the member table are one: the IDL that the
// Windows build compiles is the text the table writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "burner/member_table.h"

namespace viz::test {
namespace {

TEST(TypeLibrary, IdlIsTheOneTheMemberTableWrites) {
  const char* root = std::getenv("VIZ_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::ifstream in(std::string(root) + "/burner/win/zkvizividev.idl", std::ios::binary);
  ASSERT_TRUE(in) << "burner/win/zkvizividev.idl";
  std::stringstream text;
  text << in.rdbuf();
  // On a difference: vizburn-idl > burner/win/zkvizividev.idl
  EXPECT_EQ(text.str(), burner::type_library_idl());
}

TEST(TypeLibrary, EveryParameterHasItsName) {
  for (const burner::MemberRow& row : burner::member_table()) {
    std::size_t names = 0;
    for (std::string_view list = row.params; !list.empty();) {
      ++names;
      const std::size_t comma = list.find(',');
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    EXPECT_EQ(names, burner::member_params(row).size()) << row.name;
  }
}

TEST(TypeLibrary, DeclaresWhatClientsSee) {
  const std::string idl = burner::type_library_idl();
  for (const char* want : {
           "library ZKVIZIvidevLib",
           "version(1.0)",
           "helpstring(\"ZELK DVD Burner (2.0) Library\")",
           "interface IZKVIZIvidev2 : IZKVIZIvidev1",
           "interface IZKVIZIvidev : IZKVIZIvidev2",
           "helpstring(\"ZELK DVD Burner (2.0)\")",
           "[default] interface IZKVIZIvidev;",
           "[propget, id(5), helpstring(\"property DriveCount\")] HRESULT DriveCount([out, retval] "
           "long* pVal);",
           "[id(12), helpstring(\"method GetProgress\")] HRESULT GetProgress([out] long* pState, "
           "[out] long* pProgress, [out] long* pComplete, [out] BSTR* pDescription);",
           "[id(36), helpstring(\"method GetDriveDiscType\")] HRESULT GetDriveDiscType([in] long "
           "Drive, [in] long Index, [out, retval] long* pVal);",
           "ZKVIZIvidev_DiscType_None = -1",
       }) {
    EXPECT_NE(idl.find(want), std::string::npos) << want;
  }
  // The enumerations first, then the three interfaces, then the class.
  EXPECT_LT(idl.find("ZKVIZIvidev_State {"), idl.find("ZKVIZIvidev_Progress {"));
  EXPECT_LT(idl.find("ZKVIZIvidev_DiscType {"), idl.find("interface IZKVIZIvidev1"));
  EXPECT_LT(idl.find("interface IZKVIZIvidev :"), idl.find("coclass ZKVIZIvidev"));
}

}  // namespace
}  // namespace viz::test
