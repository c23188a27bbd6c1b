// The readers of the tag, the anchor and the primary volume descriptor, on
// sectors laid out by hand at the offsets ECMA-167 3/7.2, 3/10.1 and
// 3/10.2 give.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "udf/file_entries.h"
#include "udf/reader.h"
#include "udf_test_support.h"

namespace viz::udf {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::reference_crc;

// Tags a 512-byte descriptor by hand: identifier, version 2, CRC over the
// body, location, and the checksum of the other tag bytes.
void hand_tag(Bytes& d, std::uint16_t id, std::uint32_t location) {
  d[0] = static_cast<std::uint8_t>(id);
  d[1] = static_cast<std::uint8_t>(id >> 8);
  d[2] = 2;
  const std::uint16_t crc = reference_crc(d.data() + 16, 512 - 16);
  d[8] = static_cast<std::uint8_t>(crc);
  d[9] = static_cast<std::uint8_t>(crc >> 8);
  d[10] = static_cast<std::uint8_t>(496 & 0xFF);
  d[11] = static_cast<std::uint8_t>(496 >> 8);
  for (int i = 0; i < 4; ++i) d[12 + i] = static_cast<std::uint8_t>(location >> (8 * i));
  std::uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) {
    if (i != 4) sum = static_cast<std::uint8_t>(sum + d[i]);
  }
  d[4] = sum;
}

TEST(UdfReader, ReadsTheAnchorsExtents) {
  Bytes s(2048, 0);
  s[16] = 0x00;  // main: 32768 bytes at 32
  s[17] = 0x80;
  s[20] = 32;
  s[24] = 0x00;  // reserve: 32768 bytes at 48
  s[25] = 0x80;
  s[28] = 48;
  hand_tag(s, 2, 256);
  const std::optional<TagFields> t = read_tag(s);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->identifier, 2);
  EXPECT_EQ(t->version, 2);
  EXPECT_EQ(t->crc_length, 496);
  EXPECT_EQ(t->location, 256u);
  EXPECT_TRUE(tag_sums_match(s));
  const std::optional<AnchorFields> a = read_anchor(s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->main.length, 32768u);
  EXPECT_EQ(a->main.location, 32u);
  EXPECT_EQ(a->reserve.length, 32768u);
  EXPECT_EQ(a->reserve.location, 48u);
  EXPECT_FALSE(read_primary_volume(s)) << "an anchor is no primary volume descriptor";
  s[100] = 1;  // the body changes under the CRC
  EXPECT_FALSE(tag_sums_match(s));
}

TEST(UdfReader, ReadsThePrimaryVolumeDescriptorsIdentifiers) {
  Bytes s(2048, 0);
  s[16] = 5;  // sequence number
  s[24] = 8;  // volume identifier: compression 8, "DISC", 5 bytes recorded
  std::memcpy(s.data() + 25, "DISC", 4);
  s[24 + 31] = 5;
  s[72] = 8;  // volume set identifier: 16 characters, 17 bytes recorded
  std::memcpy(s.data() + 73, "0123456789ABCDEF", 16);
  s[72 + 127] = 17;
  hand_tag(s, 1, 32);
  const std::optional<PrimaryVolumeFields> v = read_primary_volume(s);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->sequence_number, 5u);
  EXPECT_EQ(v->volume_identifier, "DISC");
  EXPECT_EQ(v->volume_set_identifier, "0123456789ABCDEF");
  s[72] = 16;  // two bytes a character: not read as one-byte text
  EXPECT_FALSE(read_primary_volume(s)->volume_set_identifier);
  EXPECT_FALSE(read_anchor(s));
  EXPECT_FALSE(read_primary_volume(Bytes(s.begin(), s.begin() + 511)));
}

TEST(UdfReader, DstringLengthMustFitItsField) {
  Bytes f(8, 0);
  f[0] = 8;
  f[7] = 8;  // one more than the field holds before its length byte
  EXPECT_FALSE(read_dstring8(f));
  f[7] = 1;
  EXPECT_EQ(read_dstring8(f), "");
  f[7] = 0;
  EXPECT_FALSE(read_dstring8(f));
}

TEST(UdfReader, FileEntryGivesEveryAllocationExtent) {
  // ECMA-167 4/14.14.1 and OSTA UDF 1.02 2.3.10: short allocation
  // descriptors, each extent at most 2^30 - 2048 bytes (0x7FFFF blocks), the
  // type 0 in the top two bits, each extent after the one before; the
  // information length and blocks recorded 64-bit.
  constexpr std::uint32_t kFull = 0x3FFFF800;
  constexpr std::uint64_t k4_5GiB = 0x120000000ull;
  struct Case {
    std::uint64_t size;
    std::vector<std::uint32_t> lengths;
    std::uint64_t blocks;
  };
  const Case cases[] = {
      {kFull, {kFull}, 0x7FFFF},
      {kFull + 1ull, {kFull, 1}, 0x80000},
      {k4_5GiB,
       {kFull, kFull, kFull, kFull, static_cast<std::uint32_t>(k4_5GiB - 4ull * kFull)},
       k4_5GiB / 2048},
  };
  for (const Case& c : cases) {
    Bytes s(2048, 0);
    const std::uint8_t date[12] = {};
    ASSERT_NE(build_file_entry(s, 40, 1000, c.size, date, false, 1, 340), 0u) << c.size;
    EXPECT_TRUE(tag_sums_match(s));
    const std::optional<FileEntryFields> f = read_file_entry(s);
    ASSERT_TRUE(f) << c.size;
    EXPECT_EQ(f->file_type, 5);
    EXPECT_EQ(f->information_length, c.size);
    EXPECT_EQ(f->blocks_recorded, c.blocks);
    EXPECT_EQ(f->ad_length, 8 * c.lengths.size());
    ASSERT_EQ(f->allocations.size(), c.lengths.size()) << c.size;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      EXPECT_EQ(f->allocations[i].length, c.lengths[i]) << c.size << " #" << i;
      EXPECT_EQ(f->allocations[i].type, 0) << c.size << " #" << i;
      EXPECT_EQ(f->allocations[i].position, 1000 + 0x7FFFF * i) << c.size << " #" << i;
      total += f->allocations[i].length;
    }
    EXPECT_EQ(total, c.size);
  }
}

TEST(UdfReader, FileEntryDescriptorsMustFitTheSector) {
  Bytes s(2048, 0);
  const std::uint8_t date[12] = {};
  ASSERT_NE(build_file_entry(s, 40, 1000, 5000, date, false, 1, 340), 0u);
  ASSERT_TRUE(read_file_entry(s));
  // A descriptors' length past the sector, or not a whole number of
  // descriptors, does not read.
  const auto with_ad_length = [&](std::uint32_t n) {
    Bytes t = s;
    for (int i = 0; i < 4; ++i) t[172 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return read_file_entry(t);
  };
  EXPECT_FALSE(with_ad_length(8 * 218));
  EXPECT_FALSE(with_ad_length(12));
  EXPECT_TRUE(with_ad_length(8 * 217));
  // The type bits are kept apart from the length.
  Bytes t = s;
  t[308 + 3] |= 0x40;  // "allocated, not recorded"
  const std::optional<FileEntryFields> f = read_file_entry(t);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->allocations[0].type, 1);
  EXPECT_EQ(f->allocations[0].length, 5000u);
}

}  // namespace
}  // namespace viz::udf
