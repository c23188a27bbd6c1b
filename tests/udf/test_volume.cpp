/*
 * Checks the fixed structures of a UDF volume from two sides: the sector counter that the sizing
 * calls advance, and the bytes that the writing calls put into a memory sink. Where a descriptor
 * carries sector numbers, sizing comes first and in disc order, because it settles those numbers.
 * The sequence tests share a fixture with one sized partition, one volume identity and a set time
 * zone, so the expected bytes, time stamps included, are the same on each run. The last test
 * resets a used builder and compares it with a fresh one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/threads.h"
#include "support/tree_builder.h"
#include "tree/image_sink.h"
#include "tree/tree.h"
#include "udf/builder.h"
#include "udf/primitives.h"
#include "udf_test_support.h"

namespace viz::udf {
namespace {

using testing::all_zero;
using testing::bytes_text;
using testing::expect_tag;
using testing::le16;
using testing::le32;
using testing::le64;
using testing::MemorySink;
using testing::ScopedTimeZone;
using testing::written_figures;

// The sizing of the fixed area, as the fragment list runs it from sector 16
// (after the system area) up to the first anchor.
UdfBuilder sized_fixed_area(std::uint32_t& next) {
  // Each sizing call starts at next and moves it past what it sized, so the calls must keep the
  // disc order. The three recognition sectors, for example, take 18 to 21.
  UdfBuilder st;
  next = 16 + 2;  // primary volume descriptor and set terminator
  st.size_recognition_area(next);
  EXPECT_EQ(next, 21u);
  st.size_pad_to_32(next);
  EXPECT_EQ(next, 32u);
  // The main and reserve sequences take 16 sectors each, 32 to 47 and 48 to 63, and the integrity
  // sequence takes 64 and 65, which leaves the counter at 66.
  st.size_main_seq(next);
  st.size_reserve_seq(next);
  st.size_integrity_seq(next);
  EXPECT_EQ(next, 66u);
  st.size_pad_to_256(next);
  EXPECT_EQ(next, 256u);
  st.size_anchor(next);
  EXPECT_EQ(next, 257u);
  return st;
}

TEST(UdfVolumeSizing, FixedAreaSectors) {
  std::uint32_t next = 0;
  const UdfBuilder st = sized_fixed_area(next);
  const testing::WrittenFigures f = written_figures(st);
  EXPECT_EQ(f.main_seq, 32u);
  EXPECT_EQ(f.reserve_seq, 48u);
  EXPECT_EQ(f.integrity_seq, 64u);
}

// A pad moves the counter forward or not at all. At 40 the boundary of 32 is already passed, and
// an unsigned 32 - 40 would wrap to a huge count.
TEST(UdfVolumeSizing, PadsLeaveALaterCounterAlone) {
  UdfBuilder st;
  std::uint32_t next = 40;
  st.size_pad_to_32(next);
  EXPECT_EQ(next, 40u);
  next = 300;
  st.size_pad_to_256(next);
  EXPECT_EQ(next, 300u);
}

TEST(UdfVolumeSizing, EndAnchorAndPadEnd) {
  struct Case {
    std::uint32_t last_file_sector;
    std::uint32_t partition_end;
    std::uint32_t volume_end;
    std::uint32_t image_sectors;
  };
  // The end anchor takes the sector after the last file and closes the partition. The volume end
  // is that point rounded up to a multiple of 16, and the image runs 256 sectors further. With 999
  // the anchor is at 1000, the partition ends at 1001, the volume at 1008 and the image at 1264.
  // With 1006 the partition ends on 1008 and nothing is added; with 1007 it ends at 1009 and the
  // volume goes on to 1024.
  for (const Case c : {Case{999, 1001, 1008, 1264}, Case{1006, 1008, 1008, 1264},
                       Case{1007, 1009, 1024, 1280}, Case{1022, 1024, 1024, 1280}}) {
    UdfBuilder st;
    std::uint32_t next = c.last_file_sector + 1;
    st.size_anchor(next);  // "UDF Anchor end volume"
    EXPECT_EQ(next, c.last_file_sector + 2);
    // The call gives two results: it returns the volume end and moves next to the end of the
    // image.
    EXPECT_EQ(st.size_pad_end(next), c.volume_end);
    const testing::WrittenFigures f = written_figures(st);
    EXPECT_EQ(f.partition_start + f.partition_length, c.partition_end);
    EXPECT_EQ(st.iso_volume_end(), c.volume_end);
    EXPECT_EQ(next, c.image_sectors);
    EXPECT_EQ(next % 16, 0u);
  }
}

TEST(UdfVolumeWrite, RecognitionSequence) {
  UdfBuilder st;
  MemorySink sink;
  const WriteResult r = st.write_recognition_area(sink, 18);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.sectors, 3u);
  // These checks are fatal because the loop below reads three sectors out of the sink.
  ASSERT_EQ(sink.sectors(), 3u);
  const char* ids[] = {"BEA01", "NSR02", "TEA01"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint8_t* s = sink.sector(i);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(bytes_text(s + 1, 5), ids[i]);
    EXPECT_EQ(s[6], 1);
    EXPECT_TRUE(all_zero(s + 7, 2048 - 7));
  }
}

TEST(UdfVolumeWrite, ZeroPadsRunUpToTheirSector) {
  UdfBuilder st;
  MemorySink a;
  // A pad writes the sectors from its start up to the boundary: 32 - 21 = 11 and 256 - 66 = 190.
  // Starting on the boundary, it writes nothing and the sink stays empty.
  const WriteResult r32 = st.write_pad_to_32(a, 21);
  EXPECT_EQ(r32.sectors, 11u);
  EXPECT_EQ(a.sectors(), 11u);
  EXPECT_TRUE(all_zero(a.data.data(), a.data.size()));
  MemorySink b;
  EXPECT_EQ(st.write_pad_to_256(b, 66).sectors, 190u);
  EXPECT_TRUE(all_zero(b.data.data(), b.data.size()));
  MemorySink c;
  EXPECT_EQ(st.write_pad_to_256(c, 256).sectors, 0u);
  EXPECT_TRUE(c.data.empty());
}

// The extents are those of sized_fixed_area: 16 sectors of 2048 bytes, 32768 in all, at 32 and at
// 48. Among the anchors of one image only the tag differs, since it carries the anchor's own
// sector.
void expect_anchor(const std::uint8_t* s, std::uint32_t location) {
  expect_tag(s, kTagAnchor, location, 512);
  EXPECT_EQ(le32(s + 16), 32768u);
  EXPECT_EQ(le32(s + 20), 32u);
  EXPECT_EQ(le32(s + 24), 32768u);
  EXPECT_EQ(le32(s + 28), 48u);
  EXPECT_TRUE(all_zero(s + 32, 2048 - 32));
}

TEST(UdfVolumeWrite, AnchorAt256) {
  std::uint32_t next = 0;
  const UdfBuilder st = sized_fixed_area(next);
  MemorySink sink;
  const WriteResult r = st.write_anchor(sink, 256);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.sectors, 1u);
  expect_anchor(sink.sector(0), 256);
}

TEST(UdfVolumeWrite, PadEndFillsTheTailWithAnchors) {
  std::uint32_t next = 0;
  UdfBuilder st = sized_fixed_area(next);
  // The jump stands in for file data. The anchor takes 1000, the volume end rounds up to 1008, and
  // 256 more sectors make 1263 the last one.
  next = 1000;
  st.size_anchor(next);
  st.size_pad_end(next);
  MemorySink sink;
  const WriteResult r = st.write_pad_end(sink, 1001);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.sectors, 263u);  // 1001 to 1263
  for (std::uint32_t i = 0; i < r.sectors; ++i) expect_anchor(sink.sector(i), 1001 + i);
}

struct SequenceFixture : ::testing::Test {
  SequenceFixture() : tz("EST5") {
    std::uint32_t next = 0;
    st = sized_fixed_area(next);
    // A partition from 300 to 1001.
    next = 300;
    // The file set marks the start of the partition, so it is sized at 300, before the end anchor
    // and the tail close it.
    st.size_file_set(next);
    next = 1000;
    st.size_anchor(next);
    st.size_pad_end(next);
    st.set_udf_max_name_chars(255);
    root.parent = &root;
    st.bind(root, identity);
  }
  std::vector<std::uint8_t> write_sequence(std::uint32_t first, std::string_view volume,
                                           std::uint32_t ms) {
    st.set_volume_set_ticks(ms, ms);
    MemorySink sink;
    // The identity is changed after bind, and the tests expect the new name in the output, so the
    // builder has to see the bound object itself and not an earlier copy.
    identity.identifier = std::string(volume);
    const WriteResult r = st.write_main_sequence(sink, first);
    // These are EXPECT checks because a fatal ASSERT needs a function that returns void.
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.sectors, 16u);
    EXPECT_EQ(sink.sectors(), 16u);
    return sink.data;
  }
  // 2023-11-14 17:13:20 in UTC-5.
  static constexpr std::int64_t kTime = 1700000000;
  // The first two bytes, low byte first, are 0x1ED4. The low twelve bits, 0xED4, are -300 as a
  // signed number: the zone's offset in minutes.
  static constexpr std::uint8_t kStamp[12] = {0xD4, 0x1E, 0xE7, 0x07, 11, 14, 17, 13, 20, 0, 0, 0};
  // Members are built in this order and destroyed in reverse, so the zone is set before the
  // builder exists, and the root and identity bound to the builder outlive it.
  ScopedTimeZone tz;
  tree::Node root;
  tree::VolumeIdentity identity{"X", kTime};
  UdfBuilder st;
};

TEST_F(SequenceFixture, DescriptorsInOrderWithTheirFields) {
  const auto d = write_sequence(32, "MY_VOLUME", 0x00ABCDEF);
  const std::uint8_t* s = d.data();

  // Primary volume descriptor.
  expect_tag(s, kTagPrimaryVolume, 32, 512);
  EXPECT_EQ(le32(s + 16), 0u);
  EXPECT_EQ(le32(s + 20), 0u);
  EXPECT_EQ(bytes_text(s + 24, 10), std::string("\x08MY_VOLUME"));
  // The last byte of the 32-byte field counts the bytes used, compression byte included: 1 + 9 =
  // 10.
  EXPECT_EQ(s[24 + 31], 10);
  EXPECT_EQ(le16(s + 56), 1u);
  EXPECT_EQ(le16(s + 58), 1u);
  EXPECT_EQ(le16(s + 60), 2u);
  EXPECT_EQ(le16(s + 62), 2u);
  EXPECT_EQ(le32(s + 64), 1u);
  EXPECT_EQ(le32(s + 68), 1u);
  // 1700000000 = 0x6553F100.
  EXPECT_EQ(bytes_text(s + 72, 17), std::string("\x08"
                                                "6553F10000ABCDEF"));
  EXPECT_EQ(s[72 + 127], 17);
  EXPECT_EQ(bytes_text(s + 201, 23), "OSTA Compressed Unicode");
  EXPECT_EQ(bytes_text(s + 265, 23), "OSTA Compressed Unicode");
  EXPECT_TRUE(all_zero(s + 328, 48));
  EXPECT_EQ(std::vector<std::uint8_t>(s + 376, s + 388),
            std::vector<std::uint8_t>(kStamp, kStamp + 12));
  // An entity identifier opens with a flags byte, here at 388, so its text starts one byte later.
  // The other identifiers below are read the same way.
  EXPECT_EQ(bytes_text(s + 389, 5), "*ZELK");
  EXPECT_TRUE(all_zero(s + 420, 2048 - 420));

  // Implementation use volume descriptor.
  s = d.data() + 2048;
  expect_tag(s, kTagImplementationUse, 33, 512);
  EXPECT_EQ(le32(s + 16), 1u);
  EXPECT_EQ(bytes_text(s + 21, 12), "*UDF LV Info");
  // The two bytes are the revision 0x0102, low byte first.
  EXPECT_EQ(s[44], 0x02);
  EXPECT_EQ(s[45], 0x01);
  EXPECT_EQ(bytes_text(s + 53, 23), "OSTA Compressed Unicode");
  EXPECT_EQ(bytes_text(s + 116, 10), std::string("\x08MY_VOLUME"));
  EXPECT_EQ(s[116 + 127], 10);
  EXPECT_TRUE(all_zero(s + 244, 108));
  EXPECT_EQ(bytes_text(s + 353, 5), "*ZELK");

  // Partition descriptor.
  s = d.data() + 2 * 2048;
  expect_tag(s, kTagPartition, 34, 512);
  EXPECT_EQ(le32(s + 16), 2u);
  EXPECT_EQ(le16(s + 20), 1u);
  EXPECT_EQ(le16(s + 22), 0u);
  EXPECT_EQ(s[24], 2);
  EXPECT_EQ(bytes_text(s + 25, 6), "+NSR02");
  EXPECT_EQ(le32(s + 184), 1u);
  EXPECT_EQ(le32(s + 188), 300u);
  // 1001 - 300 = 701: the end anchor at 1000 still counts as part of the partition.
  EXPECT_EQ(le32(s + 192), 701u);
  EXPECT_EQ(bytes_text(s + 197, 5), "*ZELK");

  // Logical volume descriptor.
  s = d.data() + 3 * 2048;
  // The length is 440 bytes of fixed fields and one partition map of 6 bytes. The map table length
  // at 264, the map count at 268 and the map's own length at 441 must agree with it.
  expect_tag(s, kTagLogicalVolume, 35, 446);
  EXPECT_EQ(le32(s + 16), 3u);
  EXPECT_EQ(bytes_text(s + 21, 23), "OSTA Compressed Unicode");
  EXPECT_EQ(bytes_text(s + 84, 10), std::string("\x08MY_VOLUME"));
  EXPECT_EQ(le32(s + 212), 2048u);
  EXPECT_EQ(bytes_text(s + 217, 19), "*OSTA UDF Compliant");
  EXPECT_EQ(le32(s + 248), 4096u);
  EXPECT_EQ(le32(s + 252), 0u);
  EXPECT_EQ(le16(s + 256), 0u);
  EXPECT_EQ(le32(s + 264), 6u);
  EXPECT_EQ(le32(s + 268), 1u);
  EXPECT_EQ(bytes_text(s + 273, 5), "*ZELK");
  // This extent points at the integrity sequence: two sectors, 4096 bytes, from sector 64 as
  // sized.
  EXPECT_EQ(le32(s + 432), 4096u);
  EXPECT_EQ(le32(s + 436), 64u);
  EXPECT_EQ(s[440], 1);
  EXPECT_EQ(s[441], 6);
  EXPECT_EQ(le16(s + 442), 1u);
  EXPECT_EQ(le16(s + 444), 0u);
  EXPECT_TRUE(all_zero(s + 446, 2048 - 446));

  // Unallocated space descriptor and terminator.
  s = d.data() + 4 * 2048;
  expect_tag(s, kTagUnallocatedSpace, 36, 24);
  EXPECT_EQ(le32(s + 16), 4u);
  EXPECT_EQ(le32(s + 20), 0u);
  s = d.data() + 5 * 2048;
  expect_tag(s, kTagTerminating, 37, 512);
  EXPECT_TRUE(all_zero(s + 16, 2048 - 16));

  // Six of the sequence's sixteen sectors hold descriptors; the other ten are zero.
  EXPECT_TRUE(all_zero(d.data() + 6 * 2048, 10 * 2048));
}

TEST_F(SequenceFixture, CopiesDifferOnlyInTagsAndClockReading) {
  const auto main_seq = write_sequence(32, "DISC", 100);
  const auto reserve_same_clock = write_sequence(48, "DISC", 100);
  const auto reserve_later = write_sequence(48, "DISC", 101);
  for (std::size_t sector = 0; sector < 16; ++sector) {
    const std::size_t base = sector * 2048;
    // The first 16 bytes of a sector are the tag, which differs between copies because it holds
    // the sector number. Comparison starts after it.
    for (std::size_t i = 16; i < 2048; ++i) {
      ASSERT_EQ(main_seq[base + i], reserve_same_clock[base + i]) << sector << ":" << i;
      // The last eight characters of the volume set identifier: bytes 81-88.
      const bool clock_chars = sector == 0 && i >= 72 + 1 + 8 && i < 72 + 1 + 16;
      if (!clock_chars) {
        ASSERT_EQ(main_seq[base + i], reserve_later[base + i]) << sector << ":" << i;
      }
    }
  }
  // The tick 101 is 0x65, padded to eight digits.
  EXPECT_EQ(bytes_text(reserve_later.data() + 81, 8), "00000065");
  expect_tag(reserve_same_clock.data() + 3 * 2048, kTagLogicalVolume, 51, 446);
}

TEST_F(SequenceFixture, LongVolumeNameIsCutOnlyInThe32ByteField) {
  const std::string name(40, 'N');
  // The short field holds the compression byte, 30 characters and the count byte, so the count is
  // 31. The 128-byte fields have room for all 40 characters and count 41.
  const auto d = write_sequence(32, name, 0);
  EXPECT_EQ(d[24 + 31], 31) << "30 characters in the 32-byte field";
  EXPECT_EQ(bytes_text(d.data() + 25, 30), std::string(30, 'N'));
  EXPECT_EQ(d[2048 + 116 + 127], 41) << "whole in the 128-byte fields";
  EXPECT_EQ(d[3 * 2048 + 84 + 127], 41);
}

// An image composed again as it was recorded carries the recorded volume
// set identifiers, each sequence its own; any other length is ignored.
TEST_F(SequenceFixture, GivenVolumeSetsStandInForTheClock) {
  // Ticks are set as well, so that the last part of the test has something to fall back on.
  st.set_volume_set_ticks(0x00ABCDEF, 0x00ABCDEF);
  st.set_volume_sets("0123456789ABCDEF", "FEDCBA9876543210");
  MemorySink main;
  ASSERT_EQ(st.write_main_sequence(main, 32).hr, S_OK);
  // The literal is split because a hex escape takes in every hex digit that follows it, and the
  // identifier begins with digits.
  EXPECT_EQ(bytes_text(main.data.data() + 72, 17), std::string("\x08"
                                                               "0123456789ABCDEF"));
  MemorySink reserve;
  ASSERT_EQ(st.write_reserve_sequence(reserve, 48).hr, S_OK);
  EXPECT_EQ(bytes_text(reserve.data.data() + 72, 17), std::string("\x08"
                                                                  "FEDCBA9876543210"));
  // Five characters are not sixteen, so the identifier is made from the volume time and tick
  // again, and the one given earlier does not stay.
  st.set_volume_sets("short", "");
  MemorySink made;
  ASSERT_EQ(st.write_main_sequence(made, 32).hr, S_OK);
  EXPECT_EQ(bytes_text(made.data.data() + 72, 17), std::string("\x08"
                                                               "6553F10000ABCDEF"));
}

// The made identifier is the volume time and then the tick given for that
// sequence, each as eight upper-case hexadecimal digits; no clock is read.
TEST_F(SequenceFixture, MadeVolumeSetsEndInTheTickGivenForEachSequence) {
  // Two different ticks show which sequence uses which; the small one also shows the zero padding.
  st.set_volume_set_ticks(0x0000002A, 0xFEDCBA98);
  MemorySink main;
  ASSERT_EQ(st.write_main_sequence(main, 32).hr, S_OK);
  std::string expected_main = "6553F100";  // 1700000000
  expected_main += "0000002A";
  EXPECT_EQ(bytes_text(main.data.data() + 72, 17), "\x08" + expected_main);
  MemorySink reserve;
  ASSERT_EQ(st.write_reserve_sequence(reserve, 48).hr, S_OK);
  EXPECT_EQ(bytes_text(reserve.data.data() + 72, 17), std::string("\x08"
                                                                  "6553F100FEDCBA98"));
  // The same ticks give the same sequence.
  MemorySink again;
  ASSERT_EQ(st.write_main_sequence(again, 32).hr, S_OK);
  EXPECT_EQ(again.data, main.data);
}

TEST_F(SequenceFixture, IntegritySequence) {
  MemorySink sink;
  const WriteResult r = st.write_integrity_seq(sink, 64);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.sectors, 2u);
  const std::uint8_t* s = sink.sector(0);
  // 134 is 80 bytes of fixed fields, 4 + 4 for one partition's free space and size, and the 46
  // bytes of implementation use counted at 76.
  expect_tag(s, kTagIntegrity, 64, 134);
  EXPECT_EQ(std::vector<std::uint8_t>(s + 16, s + 28),
            std::vector<std::uint8_t>(kStamp, kStamp + 12));
  EXPECT_EQ(le32(s + 28), 1u);
  EXPECT_TRUE(all_zero(s + 32, 8));
  // No file entry sized: the next unique ID is the one after sector 0.
  EXPECT_EQ(le64(s + 40), 1u);
  EXPECT_TRUE(all_zero(s + 48, 24));
  EXPECT_EQ(le32(s + 72), 1u);
  EXPECT_EQ(le32(s + 76), 46u);
  EXPECT_EQ(le32(s + 80), 0u);
  EXPECT_EQ(le32(s + 84), 701u);
  EXPECT_EQ(bytes_text(s + 89, 5), "*ZELK");
  EXPECT_EQ(le32(s + 120), 0u) << "files";
  EXPECT_EQ(le32(s + 124), 0u) << "directories";
  EXPECT_EQ(le16(s + 128), 0x0102u);
  EXPECT_EQ(le16(s + 130), 0x0102u);
  EXPECT_EQ(le16(s + 132), 0x0102u);
  EXPECT_TRUE(all_zero(s + 134, 2048 - 134));
  expect_tag(sink.sector(1), kTagTerminating, 65, 512);
}

TEST_F(SequenceFixture, SinkFailureEndsTheWriteAndCountsWhatWentOut) {
  MemorySink sink;
  // The sink takes three whole sectors, so the write stops partway through the sixteen and returns
  // the sink's own code.
  sink.fail_after(3 * 2048);
  st.set_volume_set_ticks(1, 1);
  const WriteResult r = st.write_main_sequence(sink, 32);
  EXPECT_EQ(r.hr, sink.fail_code);
  EXPECT_EQ(r.sectors, 3u);
  EXPECT_EQ(sink.calls, 3u) << "nothing tried after the failure";

  MemorySink tail;
  // Five of the 263 tail sectors go out, 1001 to 1005.
  tail.fail_after(5 * 2048);
  const WriteResult p = st.write_pad_end(tail, 1001);
  EXPECT_EQ(p.hr, tail.fail_code);
  EXPECT_EQ(p.sectors, 5u);
}

// The directory sectors a builder writes for a root holding one file of a
// 100-character name, which the character limit cuts or keeps.
std::vector<std::uint8_t> directory_of_long_name(UdfBuilder& st) {
  const std::unique_ptr<tree::Node> root = test::make_root();
  test::add_file(*root, std::string(100, 'n'), 1, 0);
  const tree::VolumeIdentity volume{"V", 0};
  st.bind(*root, volume);
  std::uint32_t next = 300;
  st.size_file_set(next);
  st.size_udf_directories(next);
  // Directory records point to file entries, so the entries get their sectors before a directory
  // is written. The file set takes 300 and 301, which puts the directories at 302.
  st.size_udf_file_entries(next);
  MemorySink sink;
  EXPECT_EQ(st.write_udf_directories(sink, 302).hr, S_OK);
  // The root and volume bound above end with this function while the builder lives on in the
  // caller, so it is reset first. This also drops the name limit, which a caller must set again.
  st.reset();
  return sink.data;
}

TEST(UdfBuilder, ResetForgetsTheLastBuild) {
  std::uint32_t next = 0;
  UdfBuilder st = sized_fixed_area(next);
  st.set_udf_max_name_chars(UdfBuilder::kImageMaxNameChars);
  next = 300;
  st.size_file_set(next);
  next = 999;
  st.size_pad_end(next);
  const testing::WrittenFigures sized = written_figures(st);
  // Guards the comparison below: the builder must hold figures before the reset for their loss to
  // mean anything.
  ASSERT_NE(sized.main_seq, 0u);
  st.reset();
  // Written as a fresh builder writes them: no sequence, partition or
  // count of the last build stays.
  const testing::WrittenFigures fresh = written_figures(UdfBuilder{});
  const testing::WrittenFigures after = written_figures(st);
  EXPECT_EQ(after.main_seq, fresh.main_seq);
  EXPECT_EQ(after.reserve_seq, fresh.reserve_seq);
  EXPECT_EQ(after.integrity_seq, fresh.integrity_seq);
  EXPECT_EQ(after.partition_start, fresh.partition_start);
  EXPECT_EQ(after.partition_length, fresh.partition_length);
  EXPECT_EQ(after.next_unique_id, fresh.next_unique_id);
  EXPECT_EQ(after.files, fresh.files);
  EXPECT_EQ(after.directories, fresh.directories);
  EXPECT_EQ(st.iso_volume_end(), 0u);
  // And the character limit is the reset one (64), not the image's.
  UdfBuilder fresh_builder;
  UdfBuilder image_builder;
  image_builder.set_udf_max_name_chars(UdfBuilder::kImageMaxNameChars);
  // The reset above has already dropped the limit, so it is set again to give the next reset
  // something to undo.
  st.set_udf_max_name_chars(UdfBuilder::kImageMaxNameChars);
  st.reset();
  const std::vector<std::uint8_t> reset_dir = directory_of_long_name(st);
  EXPECT_EQ(reset_dir, directory_of_long_name(fresh_builder));
  // Shows that the 100-character name does tell the two limits apart; without this the equality
  // above could hold for any limit.
  EXPECT_NE(reset_dir, directory_of_long_name(image_builder));
}

}  // namespace
}  // namespace viz::udf
