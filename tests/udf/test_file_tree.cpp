/*
 * Builds small directory trees in memory, has the UDF writer turn them into sectors in a memory
 * sink, and checks the bytes at fixed offsets. Tests of single descriptors call the build
 * functions directly on a local buffer. Tests of whole trees go through a fixture whose writer is
 * bound to a root folder. There the tree must be complete before the sizing steps run, because
 * sizing fixes where each directory and file entry goes, and the write steps must then start at
 * those same sectors. The remaining tests cover how clashing names are told apart, how link counts
 * are held and how a folder's entries are ordered.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/check.h"
#include "support/tree_builder.h"
#include "tree/tree.h"
#include "udf/builder.h"
#include "udf/file_entries.h"
#include "udf/primitives.h"
#include "udf_test_support.h"

namespace viz::udf {
namespace {

using test::add_dir;
using test::add_file;
using test::kDate;
using test::kDateStamp;
using test::make_root;
using testing::all_zero;
using testing::bytes_text;
using testing::expect_tag;
using testing::le16;
using testing::le32;
using testing::le64;
using testing::MemorySink;

// Absolute sector where the fixture's partition begins. Descriptors hold block numbers counted
// from here, so a file whose data starts at sector 1000 is recorded at block 700, and the file
// entry at sector 302 has tag location 2. Unique IDs other than the root's 0 keep the absolute
// number.
constexpr std::uint32_t kPartitionStart = 300;

// Copies the 12 bytes of a timestamp, so that two stamps compare as whole vectors and a mismatch
// prints both. The caller must have 12 readable bytes at p.
std::vector<std::uint8_t> stamp_at(const std::uint8_t* p) {
  return {p, p + 12};
}
std::vector<std::uint8_t> expected_stamp() {
  return {kDateStamp.begin(), kDateStamp.end()};
}

// The fields every file entry shares, checked against ECMA-167 4/14.9 and
// the extended attributes of 4/14.10.
void expect_file_entry_frame(const std::uint8_t* d, std::uint32_t own_block, bool is_directory,
                             std::size_t descriptors) {
  // 176 fixed bytes, 132 bytes of extended attributes and 8 bytes for each short_ad, so one
  // descriptor gives 316. The tag check at the start and the zero check at the end both depend on
  // this length.
  const std::uint32_t total = static_cast<std::uint32_t>(308 + 8 * descriptors);
  expect_tag(d, kTagFileEntry, own_block, total);
  EXPECT_EQ(le32(d + 16), 0u);
  EXPECT_EQ(le16(d + 20), 4u) << "strategy 4";
  EXPECT_EQ(le16(d + 22), 0u);
  EXPECT_EQ(le16(d + 24), 1u);
  EXPECT_EQ(d[26], 0);
  EXPECT_EQ(d[27], is_directory ? 4 : 5);
  EXPECT_TRUE(all_zero(d + 28, 6)) << "parent ICB";
  EXPECT_EQ(le16(d + 34), 0x0230u);
  EXPECT_EQ(le32(d + 36), 0xFFFFFFFFu);
  EXPECT_EQ(le32(d + 40), 0xFFFFFFFFu);
  EXPECT_EQ(le32(d + 44), is_directory ? 0x14A5u : 0x1084u);
  EXPECT_TRUE(all_zero(d + 50, 6));
  EXPECT_EQ(stamp_at(d + 72), expected_stamp());
  EXPECT_EQ(stamp_at(d + 84), expected_stamp());
  EXPECT_EQ(stamp_at(d + 96), expected_stamp());
  EXPECT_EQ(le32(d + 108), 1u) << "checkpoint";
  EXPECT_TRUE(all_zero(d + 112, 16));
  EXPECT_EQ(bytes_text(d + 129, 5), "*ZELK");
  EXPECT_EQ(le32(d + 168), 132u);
  EXPECT_EQ(le32(d + 172), 8 * descriptors);

  // Extended attribute header descriptor and the two attributes.
  expect_tag(d + 176, kTagExtendedAttributeHeader, own_block, 24);
  // Offsets here count from the header at 176: 24 leads to the first attribute at 200, and 132 to
  // the end of the area at 308. Each attribute holds its own length 8 bytes in, so 52 at 208 puts
  // the second one at 252, and 56 at 260 ends that one at 308. Changing either attribute's size
  // moves everything behind it, including the allocation descriptors.
  EXPECT_EQ(le32(d + 192), 24u);
  EXPECT_EQ(le32(d + 196), 132u);
  EXPECT_EQ(le32(d + 200), 2048u);
  EXPECT_EQ(d[204], 1);
  EXPECT_TRUE(all_zero(d + 205, 3));
  EXPECT_EQ(le32(d + 208), 52u);
  EXPECT_EQ(le32(d + 212), 4u);
  EXPECT_EQ(d[216], 0);
  EXPECT_EQ(bytes_text(d + 217, 16), "*UDF FreeEASpace");
  EXPECT_TRUE(all_zero(d + 233, 19));
  EXPECT_EQ(le32(d + 252), 2048u);
  EXPECT_EQ(d[256], 1);
  EXPECT_EQ(le32(d + 260), 56u);
  EXPECT_EQ(le32(d + 264), 8u);
  EXPECT_EQ(bytes_text(d + 269, 18), "*UDF DVD CGMS Info");
  EXPECT_TRUE(all_zero(d + 287, 21));
  EXPECT_TRUE(all_zero(d + total, 2048 - total));
}

// One descriptor covers at most 0x3FFFF800 bytes, which is 1 GiB less one sector. Three full ones
// thus fall 3 x 2048 = 6144 bytes short of 3 GiB, and a fourth takes the rest. Lengths are exact
// byte counts while blocks are rounded up: 2049 bytes stay 2049 in the descriptor but count as 2
// blocks.
TEST(UdfFileEntry, AllocationDescriptorsBySize) {
  struct Case {
    std::uint64_t size;
    std::vector<std::uint32_t> lengths;
    std::uint64_t blocks;
  };
  const std::uint64_t gib = 1024ull * 1024 * 1024;
  const std::vector<Case> cases = {
      {0, {}, 0},
      {1, {1}, 1},
      {2047, {2047}, 1},
      {2048, {2048}, 1},
      {2049, {2049}, 2},
      {0x3FFFF800, {0x3FFFF800}, 0x7FFFF},
      {0x3FFFF801, {0x3FFFF800, 1}, 0x80000},
      {3 * gib, {0x3FFFF800, 0x3FFFF800, 0x3FFFF800, 6144}, 1572864},
      // Above 4 GiB the size is no longer a 32-bit number.
      {5 * gib, {0x3FFFF800, 0x3FFFF800, 0x3FFFF800, 0x3FFFF800, 0x3FFFF800, 5 * 2048}, 2621440},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 2048> s;
    // The filler shows up in any byte the builder leaves unwritten, so the zero checks also prove
    // that it clears the reserved fields and the tail of the sector.
    s.fill(0xEE);
    // The file entry's own block is 40, its data starts at block 1000, the link count is 1 and the
    // unique ID 340. The values differ so that swapped arguments would be noticed.
    const std::size_t used = build_file_entry(s, 40, 1000, c.size, kDate.data(), false, 1, 340);
    // Stops the test on a mismatch, since the checks below find descriptors by their expected
    // count.
    ASSERT_EQ(used, 308 + 8 * c.lengths.size()) << c.size;
    expect_file_entry_frame(s.data(), 40, false, c.lengths.size());
    EXPECT_EQ(le16(s.data() + 48), 1u);
    EXPECT_EQ(le64(s.data() + 56), c.size);
    EXPECT_EQ(le64(s.data() + 64), c.blocks);
    EXPECT_EQ(le64(s.data() + 160), 340u);
    // Extents follow each other without gaps, so each descriptor starts 0x7FFFF blocks after the
    // one before: 1000, then 525287. Only the last may be shorter, and nothing follows it.
    std::uint32_t block = 1000;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      EXPECT_EQ(le32(s.data() + 308 + 8 * i), c.lengths[i]) << c.size << " #" << i;
      EXPECT_EQ(le32(s.data() + 312 + 8 * i), block) << c.size << " #" << i;
      block += 0x7FFFF;  // 0x3FFFF800 / 2048
    }
  }
}

// Pins the limit from both sides. 217 full extents end at 308 + 217 x 8 = 2044, inside the sector.
// One more byte of data needs a 218th descriptor ending at 2052, and the builder reports that by
// returning 0.
TEST(UdfFileEntry, RefusesMoreDescriptorsThanTheSectorHolds) {
  std::array<std::uint8_t, 2048> s{};
  // (2048 - 308) / 8 = 217 short_ad fit; 218 do not.
  EXPECT_EQ(build_file_entry(s, 1, 2, 217ull * 0x3FFFF800, kDate.data(), false, 1, 9), 2044u);
  EXPECT_EQ(build_file_entry(s, 1, 2, 217ull * 0x3FFFF800 + 1, kDate.data(), false, 1, 9), 0u);
}

// An identifier takes 38 fixed bytes plus the recorded name, rounded up to a multiple of 4. "Read
// me.txt" is 11 characters and the compression byte, so (38 + 12 + 3) / 4 * 4 = 52. The parent
// entry has no name at all and takes 40; its characteristics add 0x08 to the directory's 0x02.
TEST(UdfFid, Layouts) {
  struct Case {
    const char* what;
    std::optional<std::string> name;
    bool is_directory;
    std::uint8_t characteristics;
    std::vector<std::uint8_t> identifier;
    std::size_t total;
  };
  // The expected bytes begin with compression identifier 8, one byte per character. The "wide"
  // case needs 16 and two bytes per character, high byte first.
  std::vector<std::uint8_t> readme = {8};
  for (char c : std::string("Read me.txt")) readme.push_back(static_cast<std::uint8_t>(c));
  const std::vector<Case> cases = {
      {"parent", std::nullopt, true, 0x0A, {}, 40},
      {"file", std::string("Read me.txt"), false, 0x00, readme, 52},
      {"directory",
       std::string("VIDEO_TS"),
       true,
       0x02,
       {8, 'V', 'I', 'D', 'E', 'O', '_', 'T', 'S'},
       48},
      {"wide",
       std::string("\xE6\x97\xA5\xE6\x9C\xAC"),
       false,
       0x00,
       {16, 0x65, 0xE5, 0x67, 0x2C},
       44},
      {"one char", std::string("a"), false, 0x00, {8, 'a'}, 40},
  };
  for (const auto& c : cases) {
    // Filled with a nonzero value, so that the padding after the name is seen to be written as
    // zeros and not just left alone.
    std::vector<std::uint8_t> b(kMaxFidSize + 8, 0xEE);
    // Tag location 77, file entry at block 12, unique ID 345 and a limit of 255 characters; the
    // checks below look for these at offsets 12, 24 and 32.
    const std::size_t n =
        build_fid(b, 77, c.name ? std::optional<std::string_view>(*c.name) : std::nullopt,
                  c.is_directory, 12, 345, 255);
    ASSERT_EQ(n, c.total) << c.what;
    expect_tag(b.data(), kTagFileIdentifier, 77, static_cast<std::uint32_t>(c.total));
    EXPECT_EQ(le16(b.data() + 16), 1u) << c.what;
    EXPECT_EQ(b[18], c.characteristics) << c.what;
    EXPECT_EQ(b[19], c.identifier.size()) << c.what;
    EXPECT_EQ(le32(b.data() + 20), 2048u);
    EXPECT_EQ(le32(b.data() + 24), 12u);
    EXPECT_EQ(le16(b.data() + 28), 0u);
    EXPECT_EQ(le16(b.data() + 30), 0u);
    EXPECT_EQ(le32(b.data() + 32), 345u);
    EXPECT_EQ(le16(b.data() + 36), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 38,
                                        b.begin() + 38 + static_cast<long>(c.identifier.size())),
              c.identifier)
        << c.what;
    EXPECT_TRUE(all_zero(b.data() + 38 + c.identifier.size(), c.total - 38 - c.identifier.size()));
    // Directory sizes are worked out before anything is written, so the size predicted for a name
    // has to equal what build_fid really produces.
    EXPECT_EQ(fid_size(c.name.value_or(""), 255), c.name ? c.total : 40u);
  }
}

// Gives '#' and four hex digits, the five characters that end a cut name. The CRC runs over all
// bytes of the source name as given, including those the cut removes, and not over the recorded
// form. Five characters and the terminator fit the 8-byte buffer.
std::string crc_tail(const std::string& name) {
  char t[8];
  std::snprintf(
      t, sizeof t, "#%04X",
      testing::reference_crc(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  return t;
}

// The length byte counts the compression identifier too, so 255 leaves room for 254 one-byte or
// 127 two-byte characters. The full size is (38 + 255 + 3) / 4 * 4 = 296.
TEST(UdfFid, LongNamesFitTheOneByteLengthFieldAndStayApart) {
  std::vector<std::uint8_t> b(kMaxFidSize);
  // 254 one-byte characters and the compression identifier make the
  // largest length the one-byte field can hold; such a name is kept whole.
  EXPECT_EQ(build_fid(b, 0, std::string(254, 'n'), false, 1, 1, 255), 296u);
  EXPECT_EQ(b[19], 255);
  EXPECT_EQ(bytes_text(b.data() + 39, 254), std::string(254, 'n'));

  // Longer names keep 249 characters and end in '#' and their CRC.
  const std::string x = std::string(254, 'n') + "x";
  const std::string y = std::string(254, 'n') + "y";
  for (const std::string& name : {x, y, std::string(300, 'n')}) {
    EXPECT_EQ(build_fid(b, 0, name, false, 1, 1, 255), 296u);
    EXPECT_EQ(b[19], 255);
    EXPECT_EQ(b[38], 8);
    EXPECT_EQ(bytes_text(b.data() + 39, 254), std::string(249, 'n') + crc_tail(name));
    expect_tag(b.data(), kTagFileIdentifier, 0, 296);
  }
  // Makes sure that the pair chosen above really has different CRCs; otherwise the loop would pass
  // without showing that the names stay apart.
  EXPECT_NE(crc_tail(x), crc_tail(y));

  // Two-byte characters: 127 of them, the last five the tail.
  std::string wide;
  // Each round adds U+0100, which does not fit in one byte and so forces the two-byte form. Of the
  // 127 characters that fit, 122 are kept: index 121 is the last U+0100, and index 122 is the '#'.
  for (int i = 0; i < 150; ++i) wide += "\xC4\x80";
  EXPECT_EQ(build_fid(b, 0, wide, false, 1, 1, 255), 296u);
  EXPECT_EQ(b[19], 255);
  EXPECT_EQ(b[38], 16);
  EXPECT_EQ(b[39 + 2 * 121], 0x01);
  EXPECT_EQ(b[40 + 2 * 121], 0x00);
  EXPECT_EQ(b[39 + 2 * 122], 0x00);
  EXPECT_EQ(b[40 + 2 * 122], '#');

  // The cut never splits a surrogate pair: 121 + 2 + 4 units fit, the tail
  // would start on the pair's second half, so the pair goes too, and what
  // is left needs one byte per character.
  const std::string pair = std::string(121, 'a') + "\xF0\x9F\x98\x80" + std::string(10, 'b');
  EXPECT_EQ(build_fid(b, 0, pair, false, 1, 1, 255), (38u + 127 + 3) / 4 * 4);
  EXPECT_EQ(b[19], 127);
  EXPECT_EQ(b[38], 8);
  EXPECT_EQ(bytes_text(b.data() + 39, 126), std::string(121, 'a') + crc_tail(pair));

  // A name of 100 characters is kept whole: (38 + 101 + 3) / 4 * 4.
  EXPECT_EQ(build_fid(b, 0, std::string(100, 'n'), false, 1, 1, 255), 140u);
  EXPECT_EQ(b[19], 101);
  // The build's character limit cuts too.
  const std::string hundred(100, 'n');
  // The tail counts against the limit: 59 kept characters + 5 = 64. The field is 65 long, and (38
  // + 65 + 3) / 4 * 4 = 104 leaves one byte of padding.
  EXPECT_EQ(build_fid(b, 0, hundred, false, 1, 1, 64), 104u);
  EXPECT_EQ(b[19], 65);
  EXPECT_EQ(bytes_text(b.data() + 39, 64), std::string(59, 'n') + crc_tail(hundred));
  EXPECT_TRUE(all_zero(b.data() + 38 + 65, 104 - 38 - 65));
}

// A partition from sector 300: file set at 300-301, directories from 302.
struct TreeFixture : ::testing::Test {
  // The writer is bound while the tree is still empty. Tests add files afterwards and the sizing
  // steps see them, so the root must stay the same object for the whole test.
  TreeFixture() : root(make_root()) {
    st.set_udf_max_name_chars(255);
    st.bind(*root, volume);
  }

  // Runs the three size steps; returns the sector after the file entries.
  std::uint32_t size_all() {
    // Each step takes the next free sector by reference and moves it past what it sized. The file
    // set takes 300 and 301, then come the directories, then the file entries. The end of the
    // directories is kept on the way, because the file entries must later be written from exactly
    // there.
    std::uint32_t next = kPartitionStart;
    st.size_file_set(next);
    st.size_udf_directories(next);
    directories_end = next;
    st.size_udf_file_entries(next);
    return next;
  }
  // Needs size_all() first. The start is the sector behind the two of the file set, and the count
  // has to match what the sizing step reserved. Sector k of the returned sink is therefore
  // absolute sector 302 + k.
  MemorySink write_directories() {
    MemorySink sink;
    const WriteResult r = st.write_udf_directories(sink, kPartitionStart + 2);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.sectors, directories_end - kPartitionStart - 2);
    EXPECT_EQ(sink.sectors(), r.sectors);
    return sink;
  }
  // Takes the value size_all() returned, so that the number of sectors written can be compared
  // with the number reserved. Sector 0 of this sink is the sector at directories_end.
  MemorySink write_file_entries(std::uint32_t end) {
    MemorySink sink;
    const WriteResult r = st.write_udf_file_entries(sink, directories_end);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.sectors, end - directories_end);
    return sink;
  }

  // Members are built in this order, so the time zone is in force before the root is made. They
  // are destroyed in reverse, so the writer goes before the tree and the volume it was bound to.
  testing::ScopedTimeZone tz{test::kTimeZone};
  std::unique_ptr<tree::Node> root;
  tree::VolumeIdentity volume{"Some Volume", 1700000000};
  UdfBuilder st;
  std::uint32_t directories_end = 0;
};

// The smallest tree: the root's file entry at 302 and one sector at 303 holding just the parent
// identifier. That makes 40 bytes, one block, and nothing to write in the file entry step.
TEST_F(TreeFixture, EmptyFolder) {
  const std::uint32_t end = size_all();
  const testing::WrittenFigures figures = testing::written_figures(st);
  EXPECT_EQ(figures.partition_start, 300u);
  EXPECT_EQ(figures.root_icb, 2u) << "the root's file entry at 302";
  EXPECT_EQ(directories_end, 304u);
  EXPECT_EQ(end, 304u);
  EXPECT_EQ(figures.directories, 1u);
  EXPECT_EQ(figures.files, 0u);
  EXPECT_EQ(figures.next_unique_id, 304u) << "after the root directory's last sector";
  EXPECT_EQ(udf_directory_size(*root, 255), 40u);
  EXPECT_EQ(udf_link_count(*root), 1u);

  const MemorySink sink = write_directories();
  const std::uint8_t* fe = sink.sector(0);
  expect_file_entry_frame(fe, 2, true, 1);
  EXPECT_EQ(le16(fe + 48), 1u) << "link count";
  EXPECT_EQ(le64(fe + 56), 40u);
  EXPECT_EQ(le64(fe + 64), 1u);
  EXPECT_EQ(le64(fe + 160), 0u) << "the root's unique ID";
  EXPECT_EQ(le32(fe + 308), 40u);
  EXPECT_EQ(le32(fe + 312), 3u);

  const std::uint8_t* fid = sink.sector(1);
  expect_tag(fid, kTagFileIdentifier, 3, 40);
  EXPECT_EQ(fid[18], 0x0A);
  EXPECT_EQ(fid[19], 0);
  EXPECT_EQ(le32(fid + 24), 2u) << "the parent of the root is the root";
  EXPECT_EQ(le32(fid + 32), 0u);
  EXPECT_TRUE(all_zero(fid + 40, 2048 - 40));

  EXPECT_TRUE(write_file_entries(end).data.empty());
}

// Each directory takes a file entry and one identifier sector: root 302, A 304, A1 306, B 308. The
// four file entries follow from 310. Apart from the root's 0, an object's unique ID is the
// absolute sector of its file entry.
TEST_F(TreeFixture, WalkOrderIndexesAndLinkCounts) {
  // root: 0.txt, A/ (x, A1/ (y)), B/ (z), which is also their UDF order.
  add_file(*root, "0.txt", 5000, 1000);
  tree::Node& A = add_dir(*root, "A");
  tree::Node& B = add_dir(*root, "B");
  add_file(A, "x", 0, 1003);
  tree::Node& A1 = add_dir(A, "A1");
  add_file(A1, "y", 2048, 1003);
  add_file(B, "z", 1, 1004);

  const std::uint32_t end = size_all();
  EXPECT_EQ(directories_end, 310u);
  EXPECT_EQ(end, 314u);
  const testing::WrittenFigures figures = testing::written_figures(st);
  EXPECT_EQ(figures.next_unique_id, 314u) << "after the last file entry, 313";
  EXPECT_EQ(figures.directories, 4u);
  EXPECT_EQ(figures.files, 4u);
  // A directory has one link of its own plus one for the parent entry of each direct subfolder.
  // The root has A and B, so 3; files add nothing.
  EXPECT_EQ(udf_link_count(*root), 3u);
  EXPECT_EQ(udf_link_count(A), 2u);
  EXPECT_EQ(udf_link_count(A1), 1u);
  // root: parent 40, "0.txt" 44, "A" 40, "B" 40.
  EXPECT_EQ(udf_directory_size(*root, 255), 164u);

  const MemorySink dirs = write_directories();
  ASSERT_EQ(dirs.sectors(), 8u);
  // Directories in pre-order: root, A, A1, B; a file entry and one
  // identifier sector each, from 302.
  for (std::uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(le16(dirs.sector(2 * k)), kTagFileEntry) << k;
    EXPECT_EQ(le32(dirs.sector(2 * k) + 12), 2 + 2 * k) << "tag location of directory " << k;
  }
  // The root's identifiers.
  const std::uint8_t* r = dirs.sector(1);
  EXPECT_EQ(le32(r + 24), 2u);  // parent: the root itself
  EXPECT_EQ(le32(r + 32), 0u);
  // Steps over the 40-byte parent entry. Identifiers are packed without gaps, so adding the 44
  // bytes of "0.txt" later reaches "A".
  const std::uint8_t* f = r + 40;
  EXPECT_EQ(f[18], 0);
  EXPECT_EQ(bytes_text(f + 38, 6), std::string("\x08"
                                               "0.txt"));
  EXPECT_EQ(le32(f + 24), 10u);
  EXPECT_EQ(le32(f + 32), 310u);
  f += 44;
  EXPECT_EQ(f[18], 0x02);
  EXPECT_EQ(le32(f + 24), 4u);
  EXPECT_EQ(le32(f + 32), 304u);
  // A1's file entry and its parent entry, which names A.
  const std::uint8_t* a1_fe = dirs.sector(4);
  expect_file_entry_frame(a1_fe, 6, true, 1);
  EXPECT_EQ(le16(a1_fe + 48), 1u);
  EXPECT_EQ(le64(a1_fe + 160), 306u);
  const std::uint8_t* a1_parent = dirs.sector(5);
  EXPECT_EQ(le32(a1_parent + 24), 4u);
  EXPECT_EQ(le32(a1_parent + 32), 304u);
  EXPECT_EQ(le16(dirs.sector(2) + 48), 2u) << "A: its own name and A1's parent entry";
  EXPECT_EQ(le16(dirs.sector(0) + 48), 3u);

  // Files in the same walk, from 310: root's, A's, A1's, B's.
  const MemorySink files = write_file_entries(end);
  ASSERT_EQ(files.sectors(), 4u);
  struct Expect {
    std::uint32_t own_block;
    std::uint64_t size;
    std::uint32_t data_block;
  };
  // Data blocks are the placed sectors less 300: 1000 becomes 700 and 1003 becomes 703. The empty
  // file "x" was also placed at 1003 but gets no allocation descriptor, so its data block is not
  // checked.
  const Expect expect[] = {{10, 5000, 700}, {11, 0, 0}, {12, 2048, 703}, {13, 1, 704}};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t* d = files.sector(i);
    const std::size_t n = expect[i].size ? 1 : 0;
    expect_file_entry_frame(d, expect[i].own_block, false, n);
    EXPECT_EQ(le64(d + 56), expect[i].size);
    EXPECT_EQ(le64(d + 160), 300u + expect[i].own_block);
    if (n) {
      EXPECT_EQ(le32(d + 308), expect[i].size);
      EXPECT_EQ(le32(d + 312), expect[i].data_block) << "the sectors of the ISO 9660 record";
    }
  }
}

TEST_F(TreeFixture, IdentifiersThatFillASectorExactlyAndOneMore) {
  // 40 + 48 x 40 + 2 x 44 = 2048 bytes.
  tree::Node& full = add_dir(*root, "full");
  tree::Node& over = add_dir(*root, "over");
  // 48 one-character names of 40 bytes each. Together with the parent entry they leave 88 bytes of
  // the sector, which no further 40-byte entries fill exactly but two 44-byte ones do, hence "W1"
  // and "W2".
  const std::string chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV";
  for (char c : chars) {
    add_file(full, std::string(1, c), 0, 0);
    add_file(over, std::string(1, c), 0, 0);
  }
  add_file(full, "W1", 0, 0);
  add_file(full, "W2", 0, 0);
  add_file(over, "W1", 0, 0);
  add_file(over, "W2", 0, 0);
  add_file(over, "X", 0, 0);  // 40 more bytes
  EXPECT_EQ(udf_directory_size(full, 255), 2048u);
  EXPECT_EQ(udf_directory_size(over, 255), 2088u);

  size_all();
  // Root 302 and 303, "full" 304 and 305, "over" 306 to 308. A directory that fills its sector
  // exactly must not reserve another one.
  EXPECT_EQ(directories_end, 309u);

  const MemorySink dirs = write_directories();
  // root: FE + 1; full: FE + 1 from 304; over: FE + 2 from 306.
  EXPECT_EQ(le16(dirs.sector(2)), kTagFileEntry);
  EXPECT_EQ(le32(dirs.sector(2) + 12), 4u);
  EXPECT_EQ(le16(dirs.sector(4)), kTagFileEntry);
  EXPECT_EQ(le32(dirs.sector(4) + 12), 6u);
  // The 51st identifier of "over" starts at byte 2048: the second sector,
  // tag location one block further.
  const std::uint8_t* second = dirs.sector(6);
  expect_tag(second, kTagFileIdentifier, 8, 40);
  // In UDF order (code units: upper case first) the 51st is "z".
  EXPECT_EQ(bytes_text(second + 38, 2), std::string("\x08z"));
  EXPECT_TRUE(all_zero(second + 40, 2048 - 40));
  const std::uint8_t* over_fe = dirs.sector(4);
  EXPECT_EQ(le64(over_fe + 56), 2088u);
  EXPECT_EQ(le64(over_fe + 64), 2u);
}

TEST_F(TreeFixture, IdentifierAcrossASectorBoundary) {
  // 40 + 50 x 40 = 2040: the 52nd identifier (44 bytes) runs from 2040 to
  // 2083 and keeps the tag location of the block holding its first byte.
  tree::Node& d = add_dir(*root, "d");
  // Fifty consecutive characters from 'A' to 'r', which all sort before "zz" and take 40 bytes
  // each.
  for (int i = 0; i < 50; ++i) add_file(d, std::string(1, static_cast<char>('A' + i)), 0, 0);
  add_file(d, "zz", 0, 0);
  const std::uint32_t end = size_all();
  const MemorySink dirs = write_directories();
  // "zz" comes last in UDF order, and its file entry last of all.
  const MemorySink files = write_file_entries(end);
  // Without a sector, the subtraction in the next line would wrap around.
  ASSERT_GT(files.sectors(), 0u);
  const std::uint32_t zz_block = le32(files.sector(files.sectors() - 1) + 12);
  // Joins the two identifier sectors of "d", 305 and 306, because the last identifier has only 8
  // bytes in the first and even its 16-byte tag runs over the boundary. This relies on the sink
  // holding its sectors one after another.
  std::vector<std::uint8_t> ids(dirs.sector(3), dirs.sector(3) + 2 * 2048);
  const std::uint8_t* f = ids.data() + 2040;
  expect_tag(f, kTagFileIdentifier, 5, 44);
  EXPECT_EQ(bytes_text(f + 38, 3), std::string("\x08zz"));
  EXPECT_EQ(le32(f + 24), zz_block);
  EXPECT_TRUE(all_zero(ids.data() + 2084, 2 * 2048 - 2084));
}

TEST_F(TreeFixture, FileOfFiveGiBKeepsItsWholeSize) {
  // The 32-bit record length holds only the low bits (1 GiB + 0); the file
  // entry must describe all of the data the placement gave the file.
  const std::uint64_t size = 5ull * 1024 * 1024 * 1024;
  add_file(*root, "big.vob", size, 1000);
  const std::uint32_t end = size_all();
  const MemorySink files = write_file_entries(end);
  const std::uint8_t* d = files.sector(0);
  EXPECT_EQ(le64(d + 56), size);
  EXPECT_EQ(le32(d + 172), 48u) << "six short_ad";
  // Five full extents leave 5 x 2048 = 10240 bytes for the sixth, which starts 5 x 0x7FFFF blocks
  // after the first at 700.
  EXPECT_EQ(le32(d + 308 + 5 * 8), 10240u);
  EXPECT_EQ(le32(d + 312 + 5 * 8), 700u + 5 * 0x7FFFF);
}

TEST_F(TreeFixture, FileSetDescriptor) {
  // Hides the fixture's member of the same name. Sizing and writing both run in this zone.
  testing::ScopedTimeZone tz("EST5");
  size_all();
  MemorySink sink;
  const WriteResult r = st.write_file_set(sink, 300);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.sectors, 2u);
  const std::uint8_t* d = sink.sector(0);
  expect_tag(d, kTagFileSet, 0, 512);
  EXPECT_EQ(stamp_at(d + 16), expected_stamp());
  EXPECT_EQ(le16(d + 28), 3u);
  EXPECT_EQ(le16(d + 30), 3u);
  EXPECT_EQ(le32(d + 32), 1u);
  EXPECT_EQ(le32(d + 36), 1u);
  EXPECT_TRUE(all_zero(d + 40, 8));
  EXPECT_EQ(bytes_text(d + 49, 23), "OSTA Compressed Unicode");
  EXPECT_EQ(bytes_text(d + 112, 12), std::string("\x08Some Volume"));
  // The last byte of each fixed-size name field holds the used length: 11 characters and the
  // compression identifier make 12. The first field runs from 112 to 239, the second from 304 to
  // 335.
  EXPECT_EQ(d[239], 12);
  EXPECT_EQ(bytes_text(d + 241, 23), "OSTA Compressed Unicode");
  EXPECT_EQ(bytes_text(d + 304, 12), std::string("\x08Some Volume"));
  EXPECT_EQ(d[335], 12);
  EXPECT_TRUE(all_zero(d + 336, 64));
  EXPECT_EQ(le32(d + 400), 2048u);
  EXPECT_EQ(le32(d + 404), 2u) << "the root's file entry";
  EXPECT_EQ(le16(d + 408), 0u);
  EXPECT_EQ(bytes_text(d + 417, 19), "*OSTA UDF Compliant");
  EXPECT_TRUE(all_zero(d + 448, 2048 - 448));
  const std::uint8_t* t = sink.sector(1);
  expect_tag(t, kTagTerminating, 1, 512);
  EXPECT_TRUE(all_zero(t + 16, 2048 - 16));
}

TEST_F(TreeFixture, SinkFailureStopsAndCountsTheSectorsThatWentOut) {
  tree::Node& a = add_dir(*root, "a");
  add_file(a, "f", 10, 1000);
  add_file(a, "g", 10, 1001);
  const std::uint32_t end = size_all();
  MemorySink dirs;
  // The tree needs four directory sectors, two for the root and two for "a". The sink accepts
  // three, so the failure comes at the identifiers of "a", and the result must carry the sink's
  // own code and a count of 3.
  dirs.fail_after(3 * 2048);
  const WriteResult r = st.write_udf_directories(dirs, 302);
  EXPECT_EQ(r.hr, dirs.fail_code);
  EXPECT_EQ(r.sectors, 3u);
  MemorySink files;
  files.fail_after(2048);
  const WriteResult f = st.write_udf_file_entries(files, directories_end);
  EXPECT_EQ(f.hr, files.fail_code);
  EXPECT_EQ(f.sectors, 1u);
  EXPECT_EQ(end, directories_end + 2);
}

TEST_F(TreeFixture, WritingElsewhereThanSizedFails) {
  tree::Node& a = add_dir(*root, "a");
  add_file(a, "f", 10, 1000);
  size_all();
  MemorySink sink;
  std::vector<std::string> reasons;
  // Collects the text of failed checks for the rest of the test. The vector is declared first
  // because the callback refers to it and must not outlive it.
  const CheckTraceScope trace([&](std::string_view r) { reasons.emplace_back(r); });
  // Written one sector later than sized: the identifiers would point at the
  // wrong sectors.
  EXPECT_EQ(st.write_udf_directories(sink, 303).hr, E_FAIL);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0], "udf: a directory written elsewhere than it was sized")
      << "the check names itself";
  EXPECT_EQ(st.write_udf_file_entries(sink, directories_end + 1).hr, E_FAIL);
}

}  // namespace
}  // namespace viz::udf

namespace viz::udf {
namespace {

// Turns the expected names into UTF-16 without using the code under test. The input must be
// well-formed UTF-8: the lead byte alone decides how many bytes are read, and continuation bytes
// are not checked.
std::u16string u16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = b;
    std::size_t len = 1;
    // Tested from the largest lead byte down, since 0xF0 and 0xE0 would also pass the test for
    // 0xC0. EF BF BD has length 3 and builds up 0xF, 0x3FF, 0xFFFD.
    if (b >= 0xF0)
      cp = b & 0x07, len = 4;
    else if (b >= 0xE0)
      cp = b & 0x0F, len = 3;
    else if (b >= 0xC0)
      cp = b & 0x1F, len = 2;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    if (cp >= 0x10000) {
      // Beyond 16 bits the character becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
      // upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// Two source names must never share a UDF identifier in one folder: a
// reader would serve one file for both. Names recorded exactly stay exact.
TEST(UdfIdentifiers, ClashesGetADistinguishingSuffixAndExactNamesStay) {
  const std::string replacement = "\xEF\xBF\xBD";  // a real U+FFFD
  const std::string long_name = std::string(254, 'L') + "a";
  const std::string cut = std::string(249, 'L') + crc_tail(long_name);
  struct Case {
    const char* what;
    std::vector<std::string> names;  // in UDF order
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"invalid bytes read as U+FFFD",
       {"x\xFF", "x\xFE"},
       {"x" + replacement, "x" + replacement + "~1"}},
      {"a real U+FFFD keeps its name whatever the order",
       {"x\xFF", "x" + replacement, "x\xFE"},
       {"x" + replacement + "~1", "x" + replacement, "x" + replacement + "~2"}},
      {"the suffix goes before a short extension",
       {"r\xFF.txt", "r\xFE.txt", "r" + replacement + "~1.txt"},
       {"r" + replacement + ".txt", "r" + replacement + "~2.txt", "r" + replacement + "~1.txt"}},
      {"a cut name's tail against a real name", {long_name, cut}, {cut.substr(0, 252) + "~1", cut}},
      {"valid unique names untouched", {"a", "b.txt", "c~1"}, {"a", "b.txt", "c~1"}},
  };
  for (const Case& c : cases) {
    auto root = make_root();
    for (const std::string& n : c.names) add_file(*root, n, 1, 1000);
    const std::vector<std::u16string> ids = directory_identifiers(test::as_added(*root), 255);
    ASSERT_EQ(ids.size(), c.expected.size()) << c.what;
    // Results are compared by position, so each expected list must follow the order of its names.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], u16(c.expected[i])) << c.what;
  }
}

TEST(UdfIdentifiers, SuffixedNamesFitTheFieldAndTheCharacterLimit) {
  // 127 two-byte characters fill the field; clashing ones must be cut to
  // make room for the suffix, never past the field.
  std::string wide;
  for (int i = 0; i < 127; ++i) wide += "\xC4\x80";
  auto root = make_root();
  // The byte added after the 127 wide characters is invalid alone and reads as U+FFFD, giving
  // twelve names of 128 characters, one more than the field holds.
  for (int i = 0; i < 12; ++i)
    add_file(*root, wide + std::string(1, static_cast<char>(0x80 + i)), 1, 1000);
  // 71 characters each, and both read the same after conversion. They fit under the limit of 255
  // and clash there, while the limit of 64 also forces a cut.
  add_file(*root, std::string(70, 'n') + "\xFF", 1, 1000);
  add_file(*root, std::string(70, 'n') + "\xFE", 1, 1000);
  for (const std::uint32_t limit : {255u, 64u}) {
    const std::vector<std::u16string> ids = directory_identifiers(*root, limit);
    std::set<std::u16string> seen(ids.begin(), ids.end());
    EXPECT_EQ(seen.size(), ids.size()) << "limit " << limit;
    for (const std::u16string& id : ids) {
      std::array<std::uint8_t, kMaxFileIdentifierBytes> out;
      // Encoding an identifier that is too long would silently shorten it, and two different ones
      // could become equal again on disc. Counting the characters in the encoded bytes shows that
      // none was lost.
      const std::size_t n = encode_cs0_utf16(out, id, limit);
      EXPECT_EQ(cs0_characters(std::span<const std::uint8_t>(out).first(n)), id.size())
          << "the identifier is recorded whole";
      EXPECT_LE(id.size(), limit);
    }
  }
}

TEST_F(TreeFixture, ClashingNamesAreWrittenApart) {
  add_file(*root, "x\xFF", 10, 1000);
  add_file(*root, "x\xFE", 10, 1001);
  size_all();
  // parent 40, then "x" U+FFFD in 16-bit CS0: (38 + 5 + 3) / 4 * 4 = 44,
  // and with "~1": (38 + 9 + 3) / 4 * 4 = 48.
  EXPECT_EQ(udf_directory_size(*root, 255), 40u + 44u + 48u);
  const MemorySink dirs = write_directories();
  // The first identifier follows the 40-byte parent entry and is 44 bytes long, which puts the
  // second at byte 84 of the sector.
  const std::uint8_t* first = dirs.sector(1) + 40;
  const std::uint8_t* second = first + 44;
  EXPECT_EQ(std::vector<std::uint8_t>(first + 38, first + 43),
            (std::vector<std::uint8_t>{16, 0, 'x', 0xFF, 0xFD}));
  EXPECT_EQ(std::vector<std::uint8_t>(second + 38, second + 47),
            (std::vector<std::uint8_t>{16, 0, 'x', 0xFF, 0xFD, 0, '~', 0, '1'}));
  expect_tag(second, kTagFileIdentifier, 3, 48);
}

TEST(UdfLinkCount, HeldAtTheLargest16BitValue) {
  auto root = make_root();
  // 65533 subfolders and the directory's own link make 65534, one below the largest value. The two
  // folders added next reach the limit and then pass it.
  for (int i = 0; i < 65533; ++i) add_dir(*root, "d" + std::to_string(i));
  EXPECT_EQ(udf_link_count(*root), 65534u);
  add_dir(*root, "one more");
  EXPECT_EQ(udf_link_count(*root), 65535u);
  add_dir(*root, "wraps to 0 unless held");
  EXPECT_EQ(udf_link_count(*root), 65535u);
  // Goes well past the limit: 66035 subfolders would come out as a link count of 500 if the value
  // were simply cut to 16 bits.
  for (int i = 0; i < 500; ++i) add_dir(*root, "e" + std::to_string(i));
  EXPECT_EQ(udf_link_count(*root), 65535u);
  std::array<std::uint8_t, 2048> fe{};
  ASSERT_NE(build_file_entry(fe, 0, 1, 40, kDate.data(), true, udf_link_count(*root), 0), 0u);
  EXPECT_EQ(le16(fe.data() + 48), 0xFFFFu);
}

}  // namespace
}  // namespace viz::udf

namespace viz::udf {
namespace {

// Plain code unit order would put VIDEO_TS.BUP before VIDEO_TS.IFO, so the IFO file is a special
// case directly after the two dot entries. Names that differ only behind the ';' compare as equal.
TEST(UdfOrder, DotsThenVideoTsIfoThenCodeUnits) {
  UdfNameOrder order;
  EXPECT_LT(order.compare(".", ".."), 0);
  EXPECT_LT(order.compare("..", "VIDEO_TS.IFO"), 0);
  EXPECT_LT(order.compare("VIDEO_TS.IFO", "VIDEO_TS.BUP"), 0);
  EXPECT_LT(order.compare("VIDEO_TS.BUP", "VIDEO_TS.VOB"), 0);
  EXPECT_LT(order.compare("B", "a"), 0);  // by code unit, not case-folded
  EXPECT_LT(order.compare("ab", "abc"), 0);
  EXPECT_EQ(order.compare("x;1", "x;2"), 0);
}

TEST(UdfOrder, OfADirectorysEntries) {
  struct Case {
    const char* what;
    std::vector<std::string> added;
    std::vector<std::string> udf;
  };
  // A byte of 0x80 or above is no character on its own in a UTF-8 code page
  // and converts to U+FFFD, above every ASCII letter.
  const Case cases[] = {
      {"VIDEO_TS.IFO third",
       {"VIDEO_TS.VOB", "VIDEO_TS.BUP", "VIDEO_TS.IFO", "VTS_01_0.IFO"},
       {".", "..", "VIDEO_TS.IFO", "VIDEO_TS.BUP", "VIDEO_TS.VOB", "VTS_01_0.IFO"}},
      {"code units of single bytes",
       {"\xc3\xa9t\xc3\xa9", "zeta", "Alpha", "alpha"},
       {".", "..", "Alpha", "alpha", "zeta", "\xc3\xa9t\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    auto root = test::make_root();
    for (const std::string& n : c.added) test::add_file(*root, n, 1, 1000);
    std::vector<std::string> got;
    // The order includes the folder's own "." and ".." entries, which is why the expected lists
    // hold two names more than were added.
    for (const tree::Entry* e : udf_order(*root)) got.push_back(std::string(e->source_name()));
    EXPECT_EQ(got, c.udf) << c.what;
  }
}

}  // namespace
}  // namespace viz::udf
