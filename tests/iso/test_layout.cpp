#include <gtest/gtest.h>

#include <string>

#include "iso/encoding.h"
#include "iso/reader.h"
#include "iso/records.h"
#include "iso_test_support.h"

namespace viz::iso {
namespace {

using testing::hand_directory;
using testing::hand_entry;
using testing::MemorySink;
using Bytes = std::vector<std::uint8_t>;

tree::Node& add_subdir(tree::Node& parent, const std::string& name) {
  parent.entries.push_back(hand_entry(name, true, &parent));
  auto node = std::make_unique<tree::Node>();
  node->parent = &parent;
  node->name = name;
  node->source_path = parent.source_path + "/" + name;
  node->depth = parent.depth + 1;
  node->self_entry = parent.entries.back().get();
  parent.children.push_back(std::move(node));
  return *parent.children.back();
}

// For example 14 + 39 = 53 becomes 54, while 1 + 39 = 40 is even already and stays.
TEST(RecordLength, NameLengthPlus39RoundedUpToEven) {
  EXPECT_EQ(record_length_for(1), 40u);   // "." and ".."
  EXPECT_EQ(record_length_for(14), 54u);  // VIDEO_TS.IFO;1
  EXPECT_EQ(record_length_for(12), 52u);
  EXPECT_EQ(record_length_for(8), 48u);
}

TEST(DirectorySize, OnlyDotsGive80) {
  IsoBuilder b;
  b.adopt_tree(hand_directory({}));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  EXPECT_EQ(testing::directory_of(b, *b.root()).size, 80u);
  EXPECT_EQ(testing::directory_of(b, *b.root()).sectors(), 1u);
  EXPECT_EQ(testing::written_primary_volume(b).path_table_size, 10u);
  EXPECT_EQ(testing::path_table_sectors(b), 1u);
}

// A root holding `count` subdirectories named by `width` characters, all
// distinct: their records are width + 39 bytes, rounded up to even.
std::uint32_t size_with_dirs(int count, int width) {
  std::vector<std::string> dirs;
  const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < count; ++i) {
    std::string name(static_cast<std::size_t>(width), 'D');
    for (int k = width - 1, v = i; k >= 0; --k, v /= 36)
      name[static_cast<std::size_t>(k)] = chars[static_cast<std::size_t>(v % 36)];
    if (width == 1) name = std::string(1, chars[static_cast<std::size_t>(i)]);
    dirs.push_back(name);
  }
  IsoBuilder b;
  b.adopt_tree(hand_directory({}, dirs));
  EXPECT_EQ(b.finish_scanned_tree(), S_OK);
  return testing::directory_of(b, *b.root()).size;
}

// A record stays in a sector only if it ends before byte 2048; ending exactly there already moves
// it. The size is the end of the last record and is not rounded up to sectors, but it does include
// the tail left empty by a move: with 41 names of 8 characters, bytes 2000 to 2047 are skipped and
// the total is 2096, not 2048.
TEST(DirectorySize, RecordsArePackedWithoutReachingASectorEnd) {
  struct Case {
    int count, width;
    std::uint32_t size;
  };
  const Case cases[] = {
      {36, 1, 38 * 40},       // 40-byte records, dots included
      {40, 8, 80 + 40 * 48},  // 48-byte records up to offset 2000
      {41, 8, 2048 + 48},     // the next one would end at 2048: it moves
      {46, 2, 80 + 46 * 42},  // 42-byte records up to 2012
      {47, 2, 2048 + 42},     // 2012 + 42 passes the boundary
      {0, 1, 80},
  };
  for (const Case& c : cases) EXPECT_EQ(size_with_dirs(c.count, c.width), c.size) << c.count;
}

TEST(DirectorySize, FiftyOneFortyByteRecordsFillTheFirstSector) {
  // The placement rule on 40-byte records: 51 fit (2040 bytes), the 52nd
  // starts the second sector.
  std::uint32_t offset = 0;
  std::vector<std::uint32_t> starts;
  for (int i = 0; i < 52; ++i) {
    offset = place_record(offset, 40);
    starts.push_back(offset);
    offset += 40;
  }
  EXPECT_EQ(starts[50], 2000u);
  EXPECT_EQ(starts[51], 2048u);
  // 2000 + 48 ends exactly at the boundary and moves, whereas 2000 + 46 ends at 2046 and stays.
  EXPECT_EQ(place_record(2000, 48), 2048u);
  EXPECT_EQ(place_record(2000, 46), 2000u);
}

TEST(PathTables, EmptyRootGivesOneTenByteRecordPerTable) {
  IsoBuilder b;
  b.adopt_tree(hand_directory({}));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  std::uint32_t next = 257;
  b.size_path_tables(next);
  EXPECT_EQ(next, 259u);
  b.assign_directory_extents(next);
  EXPECT_EQ(testing::directory_of(b, *b.root()).extent, 259u);
  EXPECT_EQ(testing::directory_of(b, *b.root()).path_number, 1u);
  EXPECT_EQ(next, 260u);
  ASSERT_EQ(b.build_path_tables(), S_OK);
  // The descriptor points at both tables.
  const PrimaryVolume pv = testing::written_primary_volume(b);
  EXPECT_EQ(pv.l_table, 257u);
  EXPECT_EQ(pv.m_table, 258u);
  MemorySink sink;
  const WriteResult w = b.write_path_tables(sink, 257);
  EXPECT_EQ(w.hr, S_OK);
  EXPECT_EQ(w.sectors, 2u);
  ASSERT_EQ(sink.data.size(), 4096u);
  EXPECT_EQ(Bytes(sink.data.begin(), sink.data.begin() + 11),
            (Bytes{1, 0, 0x03, 0x01, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(sink.data.begin() + 2048, sink.data.begin() + 2048 + 11),
            (Bytes{1, 0, 0, 0, 0x01, 0x03, 0, 1, 0, 0, 0}));
  // The tables are freed once sent: a second write has none to send.
  MemorySink again;
  EXPECT_TRUE(FAILED(b.write_path_tables(again, 257).hr));
  EXPECT_TRUE(again.data.empty());
}

TEST(PathTables, RenumberingRepeatsUntilParentsAreStable) {
  // Created in the order B (holding Z), A (holding Y): the preorder numbers
  // are root 1, B 2, Z 3, A 4, Y 5; the path table order is root, A, B, Y, Z.
  auto root = hand_directory({});
  tree::Node& bdir = add_subdir(*root, "b");
  add_subdir(bdir, "z");
  tree::Node& adir = add_subdir(*root, "a");
  add_subdir(adir, "y");
  IsoBuilder b;
  b.adopt_tree(std::move(root));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  EXPECT_EQ(testing::written_primary_volume(b).path_table_size, 10u + 4 * 10u);
  std::uint32_t next = 300;
  b.size_path_tables(next);
  b.assign_directory_extents(next);
  const tree::Node& top = *b.root();
  const IsoDirectory& r = testing::directory_of(b, top);
  const IsoDirectory& B = testing::directory_of(b, *top.children[0]);
  const IsoDirectory& Z = testing::directory_of(b, *top.children[0]->children[0]);
  const IsoDirectory& A = testing::directory_of(b, *top.children[1]);
  const IsoDirectory& Y = testing::directory_of(b, *top.children[1]->children[0]);
  EXPECT_EQ(B.path_number, 2u);
  EXPECT_EQ(Z.path_number, 3u);
  EXPECT_EQ(A.path_number, 4u);
  // Directories lie back to back in preorder.
  EXPECT_EQ(r.extent, 302u);
  EXPECT_EQ(B.extent, 303u);
  EXPECT_EQ(Z.extent, 304u);
  EXPECT_EQ(A.extent, 305u);
  EXPECT_EQ(Y.extent, 306u);
  ASSERT_EQ(b.build_path_tables(), S_OK);
  EXPECT_EQ(r.path_number, 1u);
  EXPECT_EQ(A.path_number, 2u);
  EXPECT_EQ(B.path_number, 3u);
  EXPECT_EQ(Y.path_number, 4u);
  EXPECT_EQ(Z.path_number, 5u);
  MemorySink tables;
  ASSERT_EQ(b.write_path_tables(tables, 300).hr, S_OK);
  const auto& l = tables.data;
  // Records of 10 bytes each; record 4 (Y) has parent A = 2.
  EXPECT_EQ(Bytes(l.begin() + 30, l.begin() + 40), (Bytes{1, 0, 50, 1, 0, 0, 2, 0, 'Y', 0}));
  EXPECT_EQ(Bytes(l.begin() + 40, l.begin() + 50), (Bytes{1, 0, 48, 1, 0, 0, 3, 0, 'Z', 0}));
  EXPECT_EQ(l[50], 0);
}

TEST(PathTables, ParentNumberAbove65535Fails) {
  auto root = hand_directory({});
  const std::string hex = "0123456789ABCDEF";
  tree::Node* last = nullptr;
  for (int i = 0; i < 65536; ++i) {
    std::string name = "D";
    for (int s = 12; s >= 0; s -= 4) name += hex[(i >> s) & 15];
    last = &add_subdir(*root, name);
  }
  add_subdir(*last, "x");  // its parent sorts last: number 65537
  IsoBuilder b;
  b.adopt_tree(std::move(root));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  std::uint32_t next = 300;
  b.size_path_tables(next);
  b.assign_directory_extents(next);
  EXPECT_EQ(b.build_path_tables(), E_FAIL);
}

// Building the tables before the directories have been numbered is reported as a failure, so the
// placing step is a precondition.
TEST(PathTables, WithoutNumberingFails) {
  IsoBuilder b;
  b.adopt_tree(hand_directory({}));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  EXPECT_EQ(b.build_path_tables(), E_FAIL);
}

TEST(WriteDirectories, RecordsAtTheirOffsetsWithZeroTails) {
  auto root = hand_directory({"video_ts.ifo"});
  const tree::Entry& file = *root->entries.back();
  IsoBuilder b;
  b.adopt_tree(std::move(root));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  testing::record_of(b, file).set_location(400);
  testing::record_of(b, file).set_data_length(5000);
  EXPECT_EQ(testing::directory_of(b, *b.root()).size, 40u + 40u + 54u);
  std::uint32_t next = 260;
  b.assign_directory_extents(next);
  MemorySink sink;
  const WriteResult w = b.write_directories(sink, testing::directory_of(b, *b.root()).extent);
  ASSERT_EQ(w.hr, S_OK);
  EXPECT_EQ(w.sectors, 1u);
  ASSERT_EQ(sink.data.size(), 2048u);
  const std::uint8_t* rec = sink.data.data() + 80;
  EXPECT_EQ(rec[0], 54);
  EXPECT_EQ(get_le32(rec + 2), 400u);
  EXPECT_EQ(Bytes(rec + 2, rec + 10), (Bytes{0x90, 1, 0, 0, 0, 0, 1, 0x90}));
  EXPECT_EQ(get_le32(rec + 10), 5000u);
  EXPECT_EQ(rec[25], 0);
  EXPECT_EQ(Bytes(rec + 28, rec + 32), (Bytes{1, 0, 0, 1}));
  EXPECT_EQ(rec[32], 14);
  EXPECT_EQ(std::string(rec + 33, rec + 47), "VIDEO_TS.IFO;1");
  for (int i = 47; i < 54; ++i) EXPECT_EQ(rec[i], 0) << i;
  EXPECT_EQ(sink.data[0], 40);
  EXPECT_EQ(sink.data[25], 0x02);
  EXPECT_EQ(sink.data[32], 1);
  EXPECT_EQ(sink.data[33], 0);
  EXPECT_EQ(sink.data[40 + 33], 1);
  for (std::size_t i = 134; i < 2048; ++i) ASSERT_EQ(sink.data[i], 0) << i;
}

TEST(WriteDirectories, AFileOfMoreThanOneSectionTakesARecordPerSection) {
  // ECMA-119 6.5.1 and 9.1.6: a data length of 32 bits holds a file of up to
  // 2^32 - 1 bytes in one record; a larger one takes sections of 2^32 - 2048
  // bytes (2,097,151 sectors, a whole number of them) but the last, the
  // multi-extent bit on all but the last, each extent following the one
  // before.
  constexpr std::uint64_t kFull = 0xFFFFF800;
  constexpr std::uint32_t kFullSectors = 2097151;
  struct Expected {
    std::uint32_t location, length;
    std::uint8_t flags;
  };
  struct Case {
    std::uint64_t size;
    std::vector<Expected> sections;
  };
  const Case cases[] = {
      {kFull, {{400, 0xFFFFF800, 0}}},
      {kFull + 1, {{400, 0xFFFFF801, 0}}},
      {0xFFFFFFFFull, {{400, 0xFFFFFFFF, 0}}},
      {0x100000000ull, {{400, 0xFFFFF800, 0x80}, {400 + kFullSectors, 2048, 0}}},
      {0x120000000ull, {{400, 0xFFFFF800, 0x80}, {400 + kFullSectors, 0x20000800, 0}}},  // 4.5 GiB
  };
  for (const Case& c : cases) {
    auto root = hand_directory({"big.bin"});
    tree::Entry& e = *root->entries.back();
    e.data_size = c.size;
    e.start_sector = 400;
    IsoBuilder b;
    b.adopt_tree(std::move(root));
    ASSERT_EQ(b.finish_scanned_tree(), S_OK);
    ASSERT_EQ(b.record_locations(), S_OK);
    // "BIG.BIN;1": 48-byte records after the two dots.
    EXPECT_EQ(testing::directory_of(b, *b.root()).size, 80u + 48u * c.sections.size()) << c.size;
    std::uint32_t next = 260;
    b.assign_directory_extents(next);
    MemorySink sink;
    ASSERT_EQ(b.write_directories(sink, testing::directory_of(b, *b.root()).extent).hr, S_OK);
    ASSERT_EQ(sink.data.size(), 2048u);
    for (std::size_t k = 0; k < c.sections.size(); ++k) {
      const std::uint8_t* rec = sink.data.data() + 80 + 48 * k;
      const Expected& x = c.sections[k];
      EXPECT_EQ(rec[0], 48);
      EXPECT_EQ(get_le32(rec + 2), x.location) << c.size << " #" << k;
      EXPECT_EQ(get_be32(rec + 6), x.location) << c.size << " #" << k;
      EXPECT_EQ(get_le32(rec + 10), x.length) << c.size << " #" << k;
      EXPECT_EQ(get_be32(rec + 14), x.length) << c.size << " #" << k;
      EXPECT_EQ(rec[25], x.flags) << c.size << " #" << k;
      EXPECT_EQ(std::string(rec + 33, rec + 42), "BIG.BIN;1");
    }
    // Read back, the sections make one file of the whole size.
    const auto listed = read_directory(
        std::span<const std::uint8_t>(sink.data).first(testing::directory_of(b, *b.root()).size));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[2].record.identifier, "BIG.BIN;1");
    EXPECT_EQ((*listed)[2].size(), c.size);
    ASSERT_EQ((*listed)[2].sections.size(), c.sections.size());
    EXPECT_EQ((*listed)[2].sections.back().location, c.sections.back().location);
  }
}

TEST(WriteDirectories, TheSectionsOfAFileMoveToTheNextSectorTogether) {
  // 40 records of 48 bytes after the dots end at 2000; the two 46-byte
  // records of "Z.BIN;1" would fit one by one (2046, then the next sector)
  // but are kept together: both start the second sector.
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) files.push_back("a" + std::to_string(10 + i) + ".bin");
  files.push_back("z.bin");
  auto root = hand_directory(files);
  tree::Entry& z = *root->entries.back();
  z.data_size = 0x100000000ull;
  z.start_sector = 900;
  IsoBuilder b;
  b.adopt_tree(std::move(root));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  ASSERT_EQ(b.record_locations(), S_OK);
  EXPECT_EQ(testing::directory_of(b, *b.root()).size, 2048u + 2 * 46u);
  std::uint32_t next = 260;
  b.assign_directory_extents(next);
  MemorySink sink;
  ASSERT_EQ(b.write_directories(sink, testing::directory_of(b, *b.root()).extent).hr, S_OK);
  ASSERT_EQ(sink.data.size(), 4096u);
  EXPECT_EQ(sink.data[2000], 0);
  EXPECT_EQ(std::string(sink.data.begin() + 2048 + 33, sink.data.begin() + 2048 + 40), "Z.BIN;1");
  EXPECT_EQ(sink.data[2048 + 25], 0x80);
  EXPECT_EQ(std::string(sink.data.begin() + 2094 + 33, sink.data.begin() + 2094 + 40), "Z.BIN;1");
  EXPECT_EQ(sink.data[2094 + 25], 0);
  const auto listed = read_directory(
      std::span<const std::uint8_t>(sink.data).first(testing::directory_of(b, *b.root()).size));
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 43u);
  EXPECT_EQ(listed->back().size(), 0x100000000ull);
}

TEST(DirectorySize, TheSectionsOfAFileShareASectorWhereTheyFit) {
  // The arguments are the offset, the length of one record and the number of records that must
  // stay together.
  EXPECT_EQ(place_records(2000, 42, 1), 2000u);  // ends at 2042
  EXPECT_EQ(place_records(2000, 42, 2), 2048u);  // 2084 would cross
  EXPECT_EQ(place_records(1900, 42, 3), 1900u);  // ends at 2026
  // More than a sector of records starts a sector of its own.
  EXPECT_EQ(place_records(100, 255, 9), 2048u);
  // An offset already on a boundary stays there, so no empty sector is left before the 9 * 255 =
  // 2295 bytes.
  EXPECT_EQ(place_records(2048, 255, 9), 2048u);
}

TEST(WriteDirectories, SinkFailureIsPassedOn) {
  IsoBuilder b;
  b.adopt_tree(hand_directory({}));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  std::uint32_t next = 260;
  b.assign_directory_extents(next);
  MemorySink sink;
  sink.fail_with = E_ABORT;
  EXPECT_EQ(b.write_directories(sink, testing::directory_of(b, *b.root()).extent).hr, E_ABORT);
}

}  // namespace
}  // namespace viz::iso
