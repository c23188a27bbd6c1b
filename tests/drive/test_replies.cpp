// The reply parsers: the fields they read, and that they never read past the
// bytes the drive returned.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drive/disc_types.h"
#include "replies.h"

namespace viz::drive {
namespace {

// A reply held in a buffer of exactly its size, so that a read past its end
// is caught by the address sanitizer.
struct Bytes {
  explicit Bytes(std::size_t n) : v(n, 0) {}
  std::vector<std::uint8_t> v;
  Reply reply() const { return Reply(std::span<const std::uint8_t>(v.data(), v.size())); }
  void be16(std::size_t at, std::uint16_t x) {
    v[at] = static_cast<std::uint8_t>(x >> 8);
    v[at + 1] = static_cast<std::uint8_t>(x);
  }
  void be32(std::size_t at, std::uint32_t x) {
    be16(at, static_cast<std::uint16_t>(x >> 16));
    be16(at + 2, static_cast<std::uint16_t>(x));
  }
};

TEST(ProfileList, ExampleGivesSortedUniqueTypes) {
  Bytes r(192);
  const std::uint16_t profiles[] = {0x001A, 0x0010, 0x0009, 0x0014, 0x0013, 0x000A};
  r.v[11] = sizeof profiles / sizeof profiles[0] * 4;
  for (std::size_t i = 0; i < 6; ++i) r.be16(12 + 4 * i, profiles[i]);
  std::vector<std::int32_t> types;
  merge_profile_list(r.reply(), types);
  EXPECT_EQ(types, (std::vector<std::int32_t>{2, 3, 4, 6, 8}));
}

TEST(ProfileList, ProfilesOutsideTheVocabularyAreLeftOut) {
  Bytes r(192);
  r.v[11] = 12;
  r.be16(12, 0x0002);  // removable disk: Unknown
  r.be16(16, 0x0015);  // DVD-R dual layer: Unknown
  r.be16(20, 0x0000);  // None
  std::vector<std::int32_t> types;
  merge_profile_list(r.reply(), types);
  EXPECT_TRUE(types.empty());
}

TEST(ProfileList, ClaimBeyondTheReplyReadsOnlyWhatItHolds) {
  // The additional length claims 63 descriptors; 45 fit in 192 bytes.
  Bytes r(192);
  r.v[11] = 252;
  for (std::size_t i = 0; i < 45; ++i) r.be16(12 + 4 * i, 0x0010);
  r.be16(12 + 4 * 44, 0x002B);  // the last one that fits
  std::vector<std::int32_t> types;
  merge_profile_list(r.reply(), types);
  EXPECT_EQ(types, (std::vector<std::int32_t>{4, 10}));
}

TEST(ProfileList, ShortReplyReadsOnlyReturnedDescriptors) {
  // 20 bytes returned: two descriptors, though four are claimed.
  Bytes r(20);
  r.v[11] = 16;
  r.be16(12, 0x0009);
  r.be16(16, 0x000A);
  std::vector<std::int32_t> types;
  merge_profile_list(r.reply(), types);
  EXPECT_EQ(types, (std::vector<std::int32_t>{2, 3}));
}

TEST(Capabilities, CdTypesWithoutGetConfiguration) {
  EXPECT_EQ(cd_types_from_capabilities(0x01, 0x03), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(cd_types_from_capabilities(0x00, 0x01), (std::vector<std::int32_t>{2}));
}

TEST(Capabilities, SpeedDescriptorsInDriveOrder) {
  Bytes r(192);
  r.be16(38, 2);
  r.v[41] = 0x03;  // rotation control in bits 1-0, other bits ignored
  r.v[41] |= 0xFC;
  r.be16(42, 7056);
  r.v[45] = 0x01;
  r.be16(46, 1764);
  std::vector<SpeedEntry> speeds = speed_descriptors(r.reply());
  ASSERT_EQ(speeds.size(), 2u);
  EXPECT_EQ(speeds[0].rotation_control, 3);
  EXPECT_EQ(speeds[0].write_speed, 7056u);
  EXPECT_EQ(speeds[1].rotation_control, 1);
  EXPECT_EQ(speeds[1].write_speed, 1764u);
}

TEST(Capabilities, SpeedCountBeyondTheReplyGives38) {
  Bytes r(192);
  r.be16(38, 0xFFFF);
  EXPECT_EQ(speed_descriptors(r.reply()).size(), 38u);
  Bytes shorter(48);
  shorter.be16(38, 10);
  EXPECT_EQ(speed_descriptors(shorter.reply()).size(), 2u);
}

TEST(Capabilities, MediaWordIsPageBytes4To7) {
  Bytes r(192);
  r.v[12] = 0x12;
  r.v[13] = 0x34;
  r.v[14] = 0x28;
  r.v[15] = 0x78;
  EXPECT_EQ(media_caps_word(r.reply()), 0x12342878u);
}

TEST(FormatCapacities, FirstFullFormatDescriptorGivesBlocks) {
  Bytes r(192);
  r.v[3] = 24;  // current descriptor and two formattable ones
  r.be32(4, 2295104);
  r.v[8] = 0x02;
  r.be32(12, 1111);
  r.v[16] = 0x00;  // format type 00h
  r.be32(20, 2295104);
  r.v[24] = 0x98;  // format type 26h
  EXPECT_EQ(plus_rw_full_format_blocks(r.reply()), 2295104u);
}

TEST(FormatCapacities, NoFullFormatOrEmptyListGivesZero) {
  Bytes none(192);
  none.v[3] = 16;
  none.be32(12, 1111);
  EXPECT_EQ(plus_rw_full_format_blocks(none.reply()), 0u);
  Bytes empty(192);
  empty.v[3] = 0;  // no current descriptor either: nothing to scan
  empty.v[16] = 0x98;
  EXPECT_EQ(plus_rw_full_format_blocks(empty.reply()), 0u);
}

TEST(FormatCapacities, ListLengthBeyondTheReplyScansOnly22) {
  Bytes r(192);
  r.v[3] = 0xF8;  // 31 descriptors claimed
  // The 22nd formattable descriptor (the last that fits) carries the type.
  r.be32(12 + 8 * 21, 4242);
  r.v[12 + 8 * 21 + 4] = 0x98;
  EXPECT_EQ(plus_rw_full_format_blocks(r.reply()), 4242u);
}

TEST(EventStatus, BusyAndTime) {
  Bytes idle(8);
  EXPECT_FALSE(busy_status(idle.reply()));
  Bytes busy(8);
  busy.v[5] = 1;
  busy.v[6] = 0x00;
  busy.v[7] = 0x32;
  EXPECT_TRUE(busy_status(busy.reply()));
  EXPECT_EQ(busy_time_ms(busy.reply()), 5000u);
  Bytes truncated(6);
  truncated.v[5] = 1;
  EXPECT_EQ(busy_time_ms(truncated.reply()), 0u);  // the time was not returned
}

TEST(WriteParameters, PageBytesPerProfile) {
  struct Case {
    std::uint32_t profile;
    bool test;
    std::uint8_t write_type;  // with BUFE, LS_V and test write
    std::uint8_t track_mode;  // with multi-session and fixed packet
  };
  const Case cases[] = {
      {0x0009, true, 0x51, 0x24},  {0x0009, false, 0x41, 0x24}, {0x000A, false, 0x41, 0x24},
      {0x0008, false, 0x41, 0x25}, {0x0011, false, 0x42, 0x25}, {0x0014, true, 0x52, 0x25},
      {0x001B, false, 0x41, 0x25}, {0x001A, false, 0x41, 0x25}, {0x002B, false, 0x41, 0x25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Bytes r(192);
    r.be16(0, 58);  // mode data length: 6 header bytes + 52 page bytes
    for (std::size_t i = 2; i < 60; ++i) r.v[i] = 0xEE;
    std::vector<std::uint8_t> before = r.v;
    auto length = set_write_parameters(r.v, 192, c.profile, c.test);
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(*length, 60u);
    EXPECT_EQ(r.v[10], c.write_type);
    EXPECT_EQ(r.v[11], c.track_mode);
    EXPECT_EQ(r.v[12], 0x08);
    EXPECT_EQ(r.v[16], 0x00);
    EXPECT_EQ(r.v[18], 0x00);
    EXPECT_EQ(r.v[19], 0x00);
    EXPECT_EQ(r.v[20], 0x00);
    EXPECT_EQ(r.v[21], 0x10);
    // The mode data length is reserved in MODE SELECT.
    EXPECT_EQ(r.v[0], 0x00);
    EXPECT_EQ(r.v[1], 0x00);
    for (std::size_t i : {2, 7, 8, 9, 13, 14, 15, 17, 22, 59}) EXPECT_EQ(r.v[i], before[i]) << i;
  }
}

TEST(WriteParameters, PageLongerThanTheReplyIsNotSentBack) {
  Bytes r(192);
  r.be16(0, 0xFFFF);  // would send 65537 bytes from a 192-byte area
  EXPECT_FALSE(set_write_parameters(r.v, 192, 0x0011, false).has_value());
  Bytes shorter(192);
  shorter.be16(0, 58);
  // The drive returned only 30 bytes of the 60 it claims.
  EXPECT_FALSE(set_write_parameters(shorter.v, 30, 0x0011, false).has_value());
  Bytes tiny(192);
  tiny.be16(0, 6);  // no room for the bytes to set
  EXPECT_FALSE(set_write_parameters(tiny.v, 192, 0x0011, false).has_value());
}

TEST(SpeedNames, FactorByProfile) {
  struct Case {
    std::uint32_t profile;
    std::uint32_t speed;
    const char* name;
  };
  const Case cases[] = {
      // CD: 1x is 176.4 kB/s (75 sectors of 2352 bytes), rounded to the nearest.
      {0x0009, 7056, "40x (7056 KB/s)"}, {0x0009, 5645, "32x (5645 KB/s)"},
      {0x000A, 4234, "24x (4234 KB/s)"}, {0x0009, 7000, "40x (7000 KB/s)"},
      {0x000A, 150, "1x (150 KB/s)"},    {0x0008, 264, "1x (264 KB/s)"},
      {0x0008, 265, "2x (265 KB/s)"},    {0x001B, 11080, "8x (11080 KB/s)"},
      {0x0011, 5540, "4x (5540 KB/s)"},  {0x0000, 7056, "7056 KB/s"},
      {0x0002, 1385, "1385 KB/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(speed_name(c.profile, c.speed), c.name);
}

TEST(DiscTypes, ProfileMapping) {
  struct Case {
    std::uint32_t profile;
    std::int32_t type;
  };
  const Case cases[] = {
      {0x0000, -1}, {0x0001, 0},  {0x0008, 1}, {0x0009, 2},  {0x000A, 3},  {0x000B, 0},
      {0x0010, 4},  {0x0011, 5},  {0x0012, 7}, {0x0013, 6},  {0x0014, 6},  {0x0015, 0},
      {0x001A, 8},  {0x001B, 9},  {0x001C, 0}, {0x002B, 10}, {0x0040, 11}, {0x0041, 12},
      {0x0042, 12}, {0x0043, 13}, {0x0044, 0}, {0x0050, 0},  {0x1000A, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_to_disc_type(c.profile), c.type) << c.profile;
}

// What the drive layer tells apart by profile: CD, DVD and BD speed
// factors, session-at-once recording, and which discs take a test write. A
// profile the vocabulary does not name (DVD-R DL 0015h, HD DVD-R 0051h) has
// none.
TEST(DiscTypes, ProfileTraits) {
  struct Case {
    std::uint32_t profile;
    bool cd, dvd, dash, test_write, no_test_write;
    bool bd = false, overwritable = false, unrecorded = false;
  };
  const Case cases[] = {
      {0x0000, false, false, false, false, false},
      {0x0008, true, false, false, false, false},
      {0x0009, true, false, false, true, false},
      {0x000A, true, false, false, true, false},
      {0x0010, false, true, false, false, false},
      {0x0011, false, true, true, true, false},
      {0x0012, false, true, false, false, true, false, true},
      {0x0013, false, true, false, false, true, false, true},
      {0x0014, false, true, true, true, false},
      {0x0015, false, false, false, false, false},
      {0x001A, false, true, false, false, true, false, true},
      {0x001B, false, true, false, false, true},
      {0x002B, false, true, false, false, true},
      {0x0040, false, false, false, false, true, true},
      {0x0041, false, false, false, false, true, true},
      {0x0042, false, false, false, false, true, true, false, true},
      {0x0043, false, false, false, false, true, true, true},
      {0x0051, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    EXPECT_EQ(is_cd_profile(c.profile), c.cd);
    EXPECT_EQ(is_dvd_profile(c.profile), c.dvd);
    EXPECT_EQ(is_bd_profile(c.profile), c.bd);
    EXPECT_EQ(overwritable_profile(c.profile), c.overwritable);
    EXPECT_EQ(unrecorded_profile(c.profile), c.unrecorded);
    EXPECT_EQ(is_sequential_dash_profile(c.profile), c.dash);
    EXPECT_EQ(test_writeable_profile(c.profile), c.test_write);
    EXPECT_EQ(refuses_test_write_profile(c.profile), c.no_test_write);
  }
}

TEST(DiscTypes, NamesAndWriteability) {
  EXPECT_EQ(disc_type_name(-1).value(), "None");
  EXPECT_EQ(disc_type_name(10).value(), "DVD+R DL");
  EXPECT_EQ(disc_type_name(8).value(), "DVD+RW");
  EXPECT_EQ(disc_type_name(11).value(), "BD-ROM");
  EXPECT_EQ(disc_type_name(12).value(), "BD-R");
  EXPECT_EQ(disc_type_name(13).value(), "BD-RE");
  EXPECT_FALSE(disc_type_name(14).has_value());
  EXPECT_FALSE(disc_type_name(-2).has_value());
  const bool writeable[] = {false, false, false, true, true,  false, true, true,
                            true,  true,  true,  true, false, true,  true};
  for (std::int32_t t = -1; t <= 13; ++t) EXPECT_EQ(disc_type_writeable(t), writeable[t + 1]) << t;
}

}  // namespace
}  // namespace viz::drive
