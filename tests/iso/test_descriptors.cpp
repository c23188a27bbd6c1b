/*
 * Checks the bytes of the ISO 9660 primary volume descriptor and the terminator that the builder
 * writes into a memory sink. Two tests first run the shared layout helper, which scans an empty
 * temporary folder and fixes the sectors of the path tables and the root, because the descriptor
 * records both. They then set the volume size or name on the builder, write, and compare fixed
 * byte offsets of the 2048-byte sector. The time zone is pinned wherever an expected value holds a
 * UTC offset.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ctime>

#include "iso/encoding.h"
#include "iso_test_support.h"

namespace viz::iso {
namespace {

using testing::MemorySink;
using testing::ScopedTimeZone;
using testing::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// Iterators are not bounds-checked, so at + n must not exceed s.size().
std::string text(const std::vector<std::uint8_t>& s, std::size_t at, std::size_t n) {
  return std::string(s.begin() + static_cast<std::ptrdiff_t>(at),
                     s.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Lays out an empty folder as the composition would, with the path tables
// at 257 and the root at 259.
void lay_out_empty(IsoBuilder& b, const TempFolder& t) {
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  std::uint32_t next = 257;
  // next is advanced past the tables: two of one sector each take 257 and 258, which leaves 259
  // for the root. The root record comes last because it copies that extent.
  b.size_path_tables(next);
  b.assign_directory_extents(next);
  b.build_root_record();
}

TEST(VolumeDescriptor, FieldsOfAnEmptyFolder) {
  // POSIX zone strings count westward, so XXX-1 is UTC+1. Offsets are stored in quarter hours,
  // hence the 4 expected at byte 829.
  ScopedTimeZone tz("XXX-1");
  TempFolder t;
  IsoBuilder b;
  lay_out_empty(b, t);
  fs::FileStatus folder;
  ASSERT_EQ(fs::stat64(t.path(), folder), 0);
  MemorySink sink;
  b.set_volume_space_size(528);
  // The creation time comes from the clock during the write, so it can only be bracketed by
  // readings on either side.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const WriteResult w = b.write_primary_volume_descriptor(sink, 16);
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(w.hr, S_OK);
  EXPECT_EQ(w.sectors, 1u);
  const auto& s = sink.data;
  ASSERT_EQ(s.size(), 2048u);
  EXPECT_EQ(Bytes(s.begin(), s.begin() + 8), (Bytes{1, 'C', 'D', '0', '0', '1', 1, 0}));
  EXPECT_EQ(text(s, 8, 32), std::string(32, ' '));
  EXPECT_EQ(text(s, 40, 32), "CDROM" + std::string(27, ' '));
  EXPECT_EQ(Bytes(s.begin() + 72, s.begin() + 80), Bytes(8, 0));
  // Numbers are stored little-endian and then big-endian: 528 is 0x0210, giving 10 02 00 00 and 00
  // 00 02 10.
  EXPECT_EQ(Bytes(s.begin() + 80, s.begin() + 88), (Bytes{0x10, 2, 0, 0, 0, 0, 2, 0x10}));
  EXPECT_EQ(Bytes(s.begin() + 120, s.begin() + 132), (Bytes{1, 0, 0, 1, 1, 0, 0, 1, 0, 8, 8, 0}));
  // The path table holds just the root: 8 fixed bytes, a one-byte identifier and a pad byte make
  // 10.
  EXPECT_EQ(Bytes(s.begin() + 132, s.begin() + 140), (Bytes{10, 0, 0, 0, 0, 0, 0, 10}));
  // The little-endian table's sector, 257, is stored low byte first and the big-endian table's,
  // 258, high byte first; the zeros after each are the optional copies.
  EXPECT_EQ(Bytes(s.begin() + 140, s.begin() + 156),
            (Bytes{0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0}));
  // Root record: 34 bytes, extent 259, one sector, directory, identifier 0.
  EXPECT_EQ(s[156], 34);
  EXPECT_EQ(Bytes(s.begin() + 158, s.begin() + 166), (Bytes{0x03, 1, 0, 0, 0, 0, 1, 0x03}));
  EXPECT_EQ(Bytes(s.begin() + 166, s.begin() + 174), (Bytes{0, 8, 0, 0, 0, 0, 8, 0}));
  std::uint8_t root_date[7];
  make_date7(root_date, folder.mtime);
  EXPECT_EQ(Bytes(s.begin() + 174, s.begin() + 181), Bytes(root_date, root_date + 7));
  EXPECT_EQ(s[181], 0x02);
  EXPECT_EQ(Bytes(s.begin() + 184, s.begin() + 190), (Bytes{1, 0, 0, 1, 1, 0}));
  EXPECT_EQ(text(s, 190, 384), std::string(384, ' '));
  EXPECT_EQ(text(s, 574, 128), "ZELK ISO FILESYSTEM BUILDER" + std::string(101, ' '));
  EXPECT_EQ(text(s, 702, 111), std::string(111, ' '));
  // Dates: creation = modification = effective; expiration unset.
  EXPECT_EQ(text(s, 813, 17), text(s, 830, 17));
  EXPECT_EQ(text(s, 813, 17), text(s, 864, 17));
  // An unset date is sixteen '0' characters followed by a binary zero offset, not seventeen of
  // either.
  EXPECT_EQ(text(s, 847, 16), std::string(16, '0'));
  EXPECT_EQ(s[863], 0);
  EXPECT_EQ(s[829], 4);
  // The clock when the descriptor was written.
  const std::optional<std::int64_t> created = read_date17(&s[813]);
  ASSERT_TRUE(created.has_value());
  EXPECT_GE(*created, before);
  EXPECT_LE(*created, after);
  std::uint8_t want17[17];
  make_date17(want17, *created);
  EXPECT_EQ(text(s, 813, 17), std::string(want17, want17 + 17));
  EXPECT_EQ(s[881], 1);
  EXPECT_EQ(s[882], 0);
  EXPECT_EQ(text(s, 883, 512), std::string(512, ' '));
  EXPECT_EQ(Bytes(s.begin() + 1395, s.end()), Bytes(653, 0));
}

TEST(VolumeDescriptor, VolumeNameAndSpaceSize) {
  TempFolder t;
  IsoBuilder b;
  lay_out_empty(b, t);
  b.set_volume_identifier("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  MemorySink sink;
  b.set_volume_space_size(300);
  ASSERT_EQ(b.write_primary_volume_descriptor(sink, 16).hr, S_OK);
  // Exactly 32 characters fill the field with no padding, and the next byte stays 0.
  EXPECT_EQ(text(sink.data, 40, 32), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(sink.data[72], 0);
  EXPECT_EQ(get_le32(&sink.data[80]), 300u);
  b.set_volume_identifier("mixed Case!");
  MemorySink again;
  b.set_volume_space_size(512);
  ASSERT_EQ(b.write_primary_volume_descriptor(again, 16).hr, S_OK);
  EXPECT_EQ(text(again.data, 40, 32), "mixed Case!" + std::string(21, ' '));
  EXPECT_EQ(get_le32(&again.data[80]), 512u);
  b.set_volume_identifier("");
  MemorySink blank;
  ASSERT_EQ(b.write_primary_volume_descriptor(blank, 16).hr, S_OK);
  // An empty name is written as blanks; only a reset brings back CDROM.
  EXPECT_EQ(text(blank.data, 40, 32), std::string(32, ' '));
  b.reset_builder();
  EXPECT_EQ(testing::written_primary_volume(b).volume_id, "CDROM");
}

TEST(VolumeDescriptor, RootRecordOfTimeZeroWithoutTheRootsDot) {
  ScopedTimeZone tz("XXX+5");
  IsoBuilder b;
  b.adopt_tree(testing::hand_directory({}));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  b.build_root_record();
  // 1970-01-01 00:00 UTC is 1969-12-31 19:00 at UTC-5.
  const auto date = testing::written_primary_volume(b).root.recording_date;
  // The year counts from 1900, and 0xEC is -20 as a signed byte: twenty quarter hours west.
  EXPECT_EQ(Bytes(date.begin(), date.end()), (Bytes{69, 12, 31, 19, 0, 0, 0xEC}));
}

TEST(VolumeDescriptor, TerminatorBytes) {
  IsoBuilder b;
  MemorySink sink;
  const WriteResult w = b.write_end_volume_descriptor(sink, 17);
  EXPECT_EQ(w.hr, S_OK);
  EXPECT_EQ(w.sectors, 1u);
  const Bytes& s = sink.data;
  ASSERT_EQ(s.size(), 2048u);
  EXPECT_EQ(Bytes(s.begin(), s.begin() + 7), (Bytes{255, 'C', 'D', '0', '0', '1', 1}));
  EXPECT_EQ(Bytes(s.begin() + 7, s.end()), Bytes(2041, 0));
  // The sink now refuses before storing anything, so the error must come back unchanged with no
  // sector counted.
  sink.fail_with = E_FAIL;
  const WriteResult f = b.write_end_volume_descriptor(sink, 17);
  EXPECT_EQ(f.hr, E_FAIL);
  EXPECT_EQ(f.sectors, 0u);
}

}  // namespace
}  // namespace viz::iso
