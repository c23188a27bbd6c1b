// The type library's source and the member table are one: the IDL that the
// Windows build compiles is the text the table writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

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

// The type library's dispatch calls members through the interface's table
// of operations in the order it declares them: the C++ interface must have
// them in the same slots. A pointer to a virtual member holds 1 + the slot's
// byte offset in the ABI of GCC and Clang.
TEST(TypeLibrary, VtableSlotsFollowTheTableOrder) {
#if defined(__GNUC__)
  constexpr std::size_t kDispatchSlots = 7;  // IUnknown's three, IDispatch's four
  std::size_t row_index = 0;
  for (const burner::MemberRow& row : burner::member_table()) {
    const std::uintptr_t word = std::visit(
        [](auto member) {
          std::uintptr_t first = 0;
          static_assert(sizeof member >= sizeof first);
          std::memcpy(&first, &member, sizeof first);
          return first;
        },
        row.member);
    EXPECT_EQ(word, 1 + (kDispatchSlots + row_index) * sizeof(void*)) << row.name;
    ++row_index;
  }
#else
  GTEST_SKIP() << "member pointers of this compiler's ABI are not read here";
#endif
}

TEST(TypeLibrary, DeclaresWhatClientsSee) {
  const std::string idl = burner::type_library_idl();
  for (const char* want : {
           "library ZKVIZIvidevLib",
           "version(1.1)",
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
           "ZKVIZIvidev_DiscType_DVDPLUSRDL = 10,\n    ZKVIZIvidev_DiscType_BDROM = 11,\n"
           "    ZKVIZIvidev_DiscType_BDR = 12,\n    ZKVIZIvidev_DiscType_BDRE = 13\n",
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
