// The reader of the primary volume descriptor, on sectors laid out by hand
// at the offsets ECMA-119 8.4 and 9.1 give.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iso/reader.h"

namespace viz::iso {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& s, std::size_t at, std::string_view text) {
  std::memcpy(s.data() + at, text.data(), text.size());
}

// A primary volume descriptor: volume "DISC", 300 sectors, root at 20 of
// 2048 bytes, created 2024-03-05 06:07:08 at UTC+1.
Bytes hand_pvd() {
  Bytes s(2048, 0);
  s[0] = 1;
  put(s, 1, "CD001");
  s[6] = 1;
  put(s, 40, std::string(32, ' '));
  put(s, 40, "DISC");
  const std::uint8_t both300[] = {0x2C, 0x01, 0, 0, 0, 0, 0x01, 0x2C};
  std::memcpy(s.data() + 80, both300, 8);
  s[128] = 0x00;  // 2048, both-endian 16-bit
  s[129] = 0x08;
  s[130] = 0x08;
  s[131] = 0x00;
  s[132] = 10;  // path table size, little-endian half
  s[140] = 18;  // L table, little-endian
  s[151] = 19;  // M table, big-endian
  std::uint8_t* r = s.data() + 156;
  r[0] = 34;
  r[2] = 20;     // location, little-endian half
  r[11] = 0x08;  // data length 2048, little-endian half
  r[25] = 0x02;
  r[32] = 1;
  r[33] = 0;
  put(s, 813, "2024030506070800");
  s[829] = 4;  // UTC+1 in 15-minute steps
  return s;
}

TEST(IsoReader, ReadsThePrimaryVolumeDescriptor) {
  const Bytes s = hand_pvd();
  const std::optional<PrimaryVolume> v = read_primary_volume(s);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->volume_id, "DISC");
  EXPECT_EQ(v->volume_space_size, 300u);
  EXPECT_EQ(v->logical_block_size, 2048u);
  EXPECT_EQ(v->path_table_size, 10u);
  EXPECT_EQ(v->l_table, 18u);
  EXPECT_EQ(v->m_table, 19u);
  EXPECT_EQ(v->root.location, 20u);
  EXPECT_EQ(v->root.data_length, 2048u);
  EXPECT_TRUE(v->root.is_directory());
  EXPECT_EQ(v->root.identifier, std::string(1, '\0'));
  // 2024-03-05 05:07:08 UTC.
  EXPECT_EQ(v->creation_time, 1709615228);
}

TEST(IsoReader, RefusesWhatIsNoPrimaryVolumeDescriptor) {
  Bytes s = hand_pvd();
  EXPECT_FALSE(read_primary_volume(Bytes(s.begin(), s.begin() + 2047)));
  s[0] = 255;
  EXPECT_FALSE(read_primary_volume(s));
  s = hand_pvd();
  s[5] = '2';
  EXPECT_FALSE(read_primary_volume(s));
  s = hand_pvd();
  s[156] = 20;  // a root record shorter than its fixed part
  EXPECT_FALSE(read_primary_volume(s));
}

TEST(IsoReader, ACreationDateThatDoesNotReadIsNone) {
  Bytes s = hand_pvd();
  s[820] = 'x';
  const std::optional<PrimaryVolume> v = read_primary_volume(s);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->creation_time);
  s = hand_pvd();
  put(s, 817, "13");  // month 13
  EXPECT_FALSE(read_primary_volume(s)->creation_time);
}

TEST(IsoReader, DirectoryRecordFitsItsBytes) {
  Bytes r(40, 0);
  r[0] = 40;
  r[2] = 7;
  r[10] = 5;
  r[18] = 124;  // 2024
  r[25] = 0;
  r[32] = 6;
  put(r, 33, "A.TXT;");
  const std::optional<RecordFields> f = read_record(r);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->location, 7u);
  EXPECT_EQ(f->data_length, 5u);
  EXPECT_EQ(f->recording_date[0], 124);
  EXPECT_FALSE(f->is_directory());
  EXPECT_EQ(f->identifier, "A.TXT;");
  EXPECT_FALSE(read_record(Bytes(r.begin(), r.begin() + 39)));  // runs past the bytes
  r[32] = 8;                                                    // the name runs past the record
  EXPECT_FALSE(read_record(r));
}

// A 34-byte record of identifier `id` (one character), at `location`
// of `length` bytes with `flags`.
Bytes hand_record(char id, std::uint32_t location, std::uint32_t length, std::uint8_t flags) {
  Bytes r(34, 0);
  r[0] = 34;
  for (int i = 0; i < 4; ++i) {
    r[2 + i] = static_cast<std::uint8_t>(location >> (8 * i));
    r[10 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  r[25] = flags;
  r[32] = 1;
  r[33] = static_cast<std::uint8_t>(id);
  return r;
}

TEST(IsoReader, DirectoryJoinsTheSectionsOfAFile) {
  struct Case {
    std::string what;
    std::vector<Bytes> records;
    std::vector<std::size_t> sections;  // per entry; empty: does not read
  };
  const Case cases[] = {
      {"one record each", {hand_record('A', 30, 5, 0), hand_record('B', 31, 6, 0)}, {1, 1}},
      {"three sections, then a file",
       {hand_record('A', 30, 0xFFFFF800, 0x80), hand_record('A', 0x20001D, 0xFFFFF800, 0x80),
        hand_record('A', 0x40001C, 9, 0), hand_record('B', 0x40001D, 1, 0)},
       {3, 1}},
      {"the chain ends with the directory", {hand_record('A', 30, 0xFFFFF800, 0x80)}, {}},
      {"another identifier goes on the chain",
       {hand_record('A', 30, 0xFFFFF800, 0x80), hand_record('B', 0x20001D, 1, 0)},
       {}},
  };
  for (const Case& c : cases) {
    Bytes dir;
    for (const Bytes& r : c.records) dir.insert(dir.end(), r.begin(), r.end());
    const auto listed = read_directory(dir);
    if (c.sections.empty()) {
      EXPECT_FALSE(listed.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(listed.has_value()) << c.what;
    ASSERT_EQ(listed->size(), c.sections.size()) << c.what;
    for (std::size_t i = 0; i < c.sections.size(); ++i)
      EXPECT_EQ((*listed)[i].sections.size(), c.sections[i]) << c.what << " #" << i;
  }
  // Three sections of one file: the lengths add up past 32 bits.
  Bytes dir;
  for (const Bytes& r : cases[1].records) dir.insert(dir.end(), r.begin(), r.end());
  const auto listed = read_directory(dir);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ((*listed)[0].size(), 2 * 0xFFFFF800ull + 9);
  EXPECT_EQ((*listed)[0].sections[2].location, 0x40001Cu);
  EXPECT_TRUE((*listed)[0].record.more_sections());
}

TEST(IsoReader, DirectorySkipsTheZerosAtASectorEnd) {
  Bytes dir(2048 + 34, 0);
  const Bytes a = hand_record('A', 30, 5, 0), b = hand_record('B', 31, 6, 0);
  std::copy(a.begin(), a.end(), dir.begin());
  std::copy(b.begin(), b.end(), dir.begin() + 2048);
  const auto listed = read_directory(dir);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].record.identifier, "B");
}

}  // namespace
}  // namespace viz::iso
