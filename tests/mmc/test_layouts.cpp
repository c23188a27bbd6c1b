// The field machinery every layout goes through: a number's encoding must
// fill its field exactly (checked when compiling), stores follow the byte
// orders of ECMA-119 and SCSI, and reads stay within the bytes received.
// Also the one table of additional sense codes both ends share.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "base/layout.h"
#include "mmc/replies.h"
#include "mmc/sense.h"

namespace viz {
namespace {

// Whether put_field<F, E> may be called at all.
template <Field F, class E>
constexpr bool storable = requires(std::uint8_t* p) {
  put_field<F, E>(p, 0u);
};

constexpr Field kEight{0, 8};
constexpr Field kFour{0, 4};
constexpr Field kTwo{0, 2};

// A both-endian 32-bit number takes 8 bytes (ECMA-119 7.3.3), a both-endian
// 16-bit one 4 (7.2.3): any other width does not compile.
static_assert(storable<kEight, enc::Both32>);
static_assert(!storable<kFour, enc::Both32>);
static_assert(storable<kFour, enc::Both16>);
static_assert(!storable<kTwo, enc::Both16>);
static_assert(storable<kFour, enc::Be32> && storable<kFour, enc::Le32>);
static_assert(!storable<kTwo, enc::Be32> && !storable<kEight, enc::Le32>);
static_assert(storable<Field{0, 3}, enc::Be24> && !storable<kFour, enc::Be24>);
static_assert(!storable<kTwo, enc::U8>);
// The reply fields the drive layer reads take the widths MMC gives them.
static_assert(storable<mmc::feature_header::kCurrentProfile, enc::Be16>);
static_assert(!storable<mmc::feature_header::kCurrentProfile, enc::Be32>);
static_assert(storable<mmc::capacity_descriptor::kParameter, enc::Be24>);
static_assert(storable<mmc::write_parameters_page::kPacketSize, enc::Be32>);

TEST(LayoutFields, StoresFollowTheByteOrders) {
  struct Case {
    void (*put)(std::uint8_t*);
    std::vector<std::uint8_t> expected;
  };
  constexpr Field kAt2{2, 8};
  const Case cases[] = {
      {[](std::uint8_t* p) { put_field<kAt2, enc::Both32>(p, 0x12345678); },
       {0, 0, 0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78}},
      {[](std::uint8_t* p) {
         put_field<Field{2, 4}, enc::Both16>(p, 0x0102);
       },
       {0, 0, 0x02, 0x01, 0x01, 0x02, 0, 0, 0, 0}},
      {[](std::uint8_t* p) {
         put_field<Field{1, 3}, enc::Be24>(p, 0x0A0B0C);
       },
       {0, 0x0A, 0x0B, 0x0C, 0, 0, 0, 0, 0, 0}},
      {[](std::uint8_t* p) {
         put_field<Field{6, 4}, enc::Le32>(p, 0x0A0B0C0D);
       },
       {0, 0, 0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(10, 0);
    c.put(bytes.data());
    EXPECT_EQ(bytes, c.expected);
  }
}

TEST(LayoutFields, AReadOutsideTheBytesReceivedIsZero) {
  const std::uint8_t reply[] = {0, 0, 0, 0, 0, 0, 0x00, 0x1A, 0xFF};
  const BoundedReader whole(reply);
  EXPECT_EQ((read_field<mmc::feature_header::kCurrentProfile, enc::Be16>(whole)), 0x001Au);
  // Cut one byte into the field: nothing of it is read.
  const BoundedReader cut(std::span<const std::uint8_t>(reply, 7));
  EXPECT_EQ((read_field<mmc::feature_header::kCurrentProfile, enc::Be16>(cut)), 0u);
  // Records: the second 4-byte record's last two bytes, then one past the end.
  EXPECT_EQ((read_record_field<Field{2, 2}, enc::Be16>(whole, 0, 4, 1)), 0x001Au);
  EXPECT_EQ((read_record_field<Field{0, 2}, enc::Be16>(whole, 0, 4, 2)), 0u);
}

TEST(SenseCodes, EachPairIsListedOnceWithTheStandardsWords) {
  std::set<std::pair<int, int>> seen;
  for (const mmc::sense::AdditionalSense& a : mmc::sense::kAdditionalSenses)
    EXPECT_TRUE(seen.insert({a.asc, a.ascq}).second)
        << std::hex << int(a.asc) << "/" << int(a.ascq) << " twice";
  struct Case {
    std::uint8_t asc, ascq;
    const char* words;
  };
  const Case cases[] = {
      {0x3A, 0x02, "MEDIUM NOT PRESENT, TRAY OPEN"},
      {0x3A, 0x01, "MEDIUM NOT PRESENT, TRAY CLOSED"},
      {0x21, 0x02, "INVALID ADDRESS FOR WRITE"},
      {0x04, 0x08, "LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS"},
      {0x30, 0x05, "CANNOT WRITE MEDIUM, INCOMPATIBLE FORMAT"},
      {0x39, 0x00, "SAVING PARAMETERS NOT SUPPORTED"},
  };
  for (const Case& c : cases) {
    const char* words = mmc::sense::additional_sense_words(c.asc, c.ascq);
    ASSERT_NE(words, nullptr) << std::hex << int(c.asc) << "/" << int(c.ascq);
    EXPECT_STREQ(words, c.words);
  }
  EXPECT_EQ(mmc::sense::additional_sense_words(0x3A, 0x7F), nullptr);
}

}  // namespace
}  // namespace viz
