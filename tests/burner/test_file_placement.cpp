#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dvd_test_support.h"
#include "image_composer.h"
#include "iso/builder.h"
#include "tree/image_sink.h"

namespace viz::burner {
namespace {

using dvd::testing::TempFolder;
using iso::testing::directory_of;
using iso::testing::find_child;
using iso::testing::find_source;
using iso::testing::record_of;
using tree::PendingFile;
using tree::PendingFiles;

// Scans and lays out the folder as the composition does, then places the
// files from the first free sector after the directories.
struct Placed {
  iso::IsoBuilder builder;
  PendingFiles pending;
  std::uint32_t first_file_sector = 0;
  std::uint32_t next_free_extent = 0;
  HRESULT hr = E_FAIL;

  Placed(const std::string& folder, bool dvd_mode) {
    builder.set_dvd_video_mode(dvd_mode);
    if (FAILED(builder.build_tree(folder))) return;
    next_free_extent = 257;
    builder.size_path_tables(next_free_extent);
    builder.assign_directory_extents(next_free_extent);
    first_file_sector = next_free_extent;
    hr = place_files(*builder.root(), dvd_mode, next_free_extent, pending);
    // As the composition does: the records take the places given.
    if (SUCCEEDED(hr)) hr = builder.record_locations();
  }

  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const PendingFile& f : pending) out.push_back(std::string(f.entry->source_name()));
    return out;
  }
  const PendingFile* find(const std::string& name) const {
    for (const PendingFile& f : pending)
      if (f.entry->source_name() == name) return &f;
    return nullptr;
  }
};

TEST(Placement, DvdFilesFirstInPlayerOrderWithTheirEmptySectors) {
  TempFolder t;
  dvd::testing::write_sample_disc(t, "");
  t.file("aaa/inner.txt", 2049);
  t.file("other.txt", 5000);
  t.file("zero.txt", 0);
  Placed p(t.path(), true);
  ASSERT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.order(),
            (std::vector<std::string>{"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP",
                                      "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB",
                                      "VTS_01_2.VOB", "VTS_01_0.BUP", "other.txt", "inner.txt"}));
  // Sectors relative to the first file sector: the manager's room is 30,
  // the menu at 5, the title set at 30, its menu at 33, its titles at 40.
  const std::uint32_t s = p.first_file_sector;
  struct Want {
    const char* name;
    std::uint32_t at;
    std::int32_t pad;
  };
  const Want want[] = {
      {"VIDEO_TS.IFO", 0, 2},    {"VIDEO_TS.VOB", 5, 12},  {"VIDEO_TS.BUP", 27, 0},
      {"VTS_01_0.IFO", 30, 1},   {"VTS_01_0.VOB", 33, 3},  {"VTS_01_1.VOB", 40, 0},
      {"VTS_01_2.VOB", 140, 38}, {"VTS_01_0.BUP", 229, 0}, {"other.txt", 231, 0},
      {"inner.txt", 234, 0},
  };
  for (const Want& w : want) {
    const PendingFile* f = p.find(w.name);
    ASSERT_NE(f, nullptr) << w.name;
    EXPECT_EQ(f->extent, s + w.at) << w.name;
    EXPECT_EQ(f->entry->start_sector, s + w.at) << w.name;
    EXPECT_EQ(record_of(p.builder, *f->entry).location(), s + w.at) << w.name;
    EXPECT_EQ(f->pad, w.pad) << w.name;
    EXPECT_FALSE(f->entry->source_path.empty()) << w.name;
    EXPECT_EQ(f->path().data(), f->entry->source_path.view().data()) << w.name;
  }
  // Before the entries go, the records take their paths over: each path
  // moves once, none is copied, and no record points into the tree.
  std::vector<std::string> paths;
  std::vector<const char*> blocks;
  for (const PendingFile& f : p.pending) {
    paths.push_back(f.entry->source_path.str());
    blocks.push_back(f.entry->source_path.view().data());
  }
  take_source_paths(p.pending);
  for (std::size_t i = 0; i < p.pending.size(); ++i) {
    EXPECT_EQ(p.pending[i].entry, nullptr);
    if (!p.pending[i].contents) {
      EXPECT_EQ(p.pending[i].path().data(), blocks[i]);
    }
    EXPECT_EQ(p.pending[i].path(), p.pending[i].contents ? std::string() : paths[i]);
  }
  // inner.txt takes 2 sectors; the end of the data is where the first pass ended.
  EXPECT_EQ(p.next_free_extent, s + 236);
  const tree::Entry* zero = find_source(*p.builder.root(), "zero.txt");
  ASSERT_NE(zero, nullptr);
  // An empty file holds no sectors: it is recorded where it was met.
  EXPECT_NE(record_of(p.builder, *zero).location(), 0u);
  EXPECT_EQ(zero->start_sector, record_of(p.builder, *zero).location());
}

TEST(Placement, DirectoryEntriesNameTheirDirectories) {
  TempFolder t;
  t.file("sub/a.txt", 1);
  Placed p(t.path(), true);
  ASSERT_EQ(p.hr, S_OK);
  const tree::Node& root_node = *p.builder.root();
  const tree::Node& sub_node = *find_child(root_node, "sub");
  const iso::IsoDirectory& root = directory_of(p.builder, root_node);
  const iso::IsoDirectory& sub = directory_of(p.builder, sub_node);
  const tree::Entry& dot = *root_node.entries[0];
  const tree::Entry& dotdot = *root_node.entries[1];
  EXPECT_EQ(record_of(p.builder, dot).location(), root.extent);
  EXPECT_EQ(record_of(p.builder, dotdot).location(), root.extent);  // the root's parent is itself
  EXPECT_EQ(record_of(p.builder, dot).data_length(), 2048u);
  EXPECT_EQ(dot.data_size, 2048u);
  EXPECT_EQ(record_of(p.builder, *find_source(root_node, "sub")).location(), sub.extent);
  EXPECT_EQ(record_of(p.builder, *sub_node.entries[1]).location(), root.extent);
  EXPECT_EQ(sub_node.entries[0]->start_sector, sub.extent);
}

TEST(Placement, WithoutVideoTsTheTreeOrderStays) {
  TempFolder t;
  t.file("b.txt", 4096);
  t.file("a.txt", 10);
  t.file("c/d.txt", 3000);
  Placed p(t.path(), true);
  ASSERT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.order(), (std::vector<std::string>{"a.txt", "b.txt", "d.txt"}));
  EXPECT_EQ(p.pending[0].extent, p.first_file_sector);
  EXPECT_EQ(p.pending[1].extent, p.first_file_sector + 1);
  EXPECT_EQ(p.pending[2].extent, p.first_file_sector + 3);
  for (const PendingFile& f : p.pending) EXPECT_EQ(f.pad, 0);
}

TEST(Placement, VideoTsNotUnderTheRootGetsPadsButNoWeights) {
  TempFolder t;
  dvd::testing::write_sample_disc(t, "disc");
  Placed p(t.path(), true);
  ASSERT_EQ(p.hr, S_OK);
  // ISO order of the folder, each with its empty sectors.
  EXPECT_EQ(p.order(), (std::vector<std::string>{"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VIDEO_TS.VOB",
                                                 "VTS_01_0.BUP", "VTS_01_0.IFO", "VTS_01_0.VOB",
                                                 "VTS_01_1.VOB", "VTS_01_2.VOB"}));
  EXPECT_EQ(p.find("VIDEO_TS.IFO")->pad, 2);
  EXPECT_EQ(p.find("VTS_01_2.VOB")->pad, 38);
  EXPECT_EQ(p.find("VIDEO_TS.IFO")->extent, p.first_file_sector + 3);
  EXPECT_EQ(p.find("VIDEO_TS.VOB")->extent, p.first_file_sector + 3 + 3 + 2);
}

TEST(Placement, SourceFolderThatIsItselfVideoTsGetsNeitherWeightsNorPads) {
  TempFolder t;
  dvd::testing::write_sample_disc(t, "");
  Placed p(t.sub("VIDEO_TS"), true);
  ASSERT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.order().front(), "VIDEO_TS.BUP");
  std::uint32_t at = p.first_file_sector;
  for (const PendingFile& f : p.pending) {
    EXPECT_EQ(f.pad, 0) << f.entry->source_name();
    EXPECT_EQ(f.extent, at) << f.entry->source_name();
    at += static_cast<std::uint32_t>((f.size + 2047) / 2048);
  }
}

TEST(Placement, PadsOnlyInDvdVideoMode) {
  TempFolder t;
  dvd::testing::write_sample_disc(t, "");
  Placed p(t.path(), false);
  ASSERT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.order().front(), "VIDEO_TS.BUP");  // no weights either
  for (const PendingFile& f : p.pending) EXPECT_EQ(f.pad, 0);
}

// A file larger than its room keeps the layout: the files after it move
// back by what it passes its room, until empty sectors after a file take
// that up; the first file that moved is said, with the distance. Sectors
// relative to the first file sector, as in the sample above (its
// VTS_01_2.VOB ends in a partial sector, so VTS_01_0.BUP lies 1 after).
TEST(Placement, FilesLargerThanTheirRoomPushTheNextOnesUntilEmptySectorsTakeItUp) {
  struct At {
    const char* name;
    std::uint32_t at;
    std::int32_t pad;
  };
  struct Case {
    const char* what;
    void (*spoil)(const TempFolder&);
    std::vector<At> want;
    std::uint32_t end;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      // 189 sectors of titles in 188: the backup lies 1 further back.
      {"title files a sector past their room",
       [](const TempFolder& t) { t.file("VIDEO_TS/VTS_01_2.VOB", 89 * 2048); },
       {{"VTS_01_2.VOB", 140, 0}, {"VTS_01_0.BUP", 229, 0}},
       231,
       {"VIDEO_TS/VTS_01_0.BUP: lies 1 sector after"}},
      // 6 sectors in the manager's 5: the menu lies 1 back, its 9 empty
      // sectors become 8, and the backup and title set 1 keep their places;
      // the sector taken up follows the last file, where the data ended.
      {"manager information file a sector past its room",
       [](const TempFolder& t) {
         dvd::testing::ManagerFields m;
         m.ifo_sectors = 6;
         t.bytes("VIDEO_TS/VIDEO_TS.IFO", dvd::testing::manager_ifo(m));
         t.file("VIDEO_TS/VIDEO_TS.BUP", 6 * 2048);
       },
       {{"VIDEO_TS.IFO", 0, 0},
        {"VIDEO_TS.VOB", 6, 8},
        {"VIDEO_TS.BUP", 24, 0},
        {"VTS_01_0.IFO", 30, 1},
        {"VTS_01_0.BUP", 229, 1}},
       232,
       {"VIDEO_TS/VIDEO_TS.VOB: lies 1 sector after",
        "VIDEO_TS/VTS_01_0.BUP: lies 1 sector after"}},
  };
  for (const Case& c : cases) {
    TempFolder t;
    dvd::testing::write_sample_disc(t, "");
    c.spoil(t);
    iso::IsoBuilder b;
    b.set_dvd_video_mode(true);
    ASSERT_EQ(b.build_tree(t.path()), S_OK) << c.what;
    std::uint32_t next = 300;
    b.size_path_tables(next);
    b.assign_directory_extents(next);
    const std::uint32_t s = next;
    PendingFiles pending;
    ASSERT_EQ(place_files(*b.root(), true, next, pending, &b.omission_list()), S_OK) << c.what;
    ASSERT_EQ(b.record_locations(), S_OK) << c.what;
    for (const At& w : c.want) {
      const auto f = std::find_if(pending.begin(), pending.end(), [&](const PendingFile& p) {
        return p.entry->source_name() == w.name;
      });
      ASSERT_NE(f, pending.end()) << w.name;
      EXPECT_EQ(f->extent, s + w.at) << c.what << ": " << w.name;
      EXPECT_EQ(f->pad, w.pad) << c.what << ": " << w.name;
    }
    // The data ends right after the last file and its empty sectors, where
    // the first pass ended it.
    EXPECT_EQ(next, s + c.end) << c.what;
    const PendingFile& last = pending.back();
    EXPECT_EQ(next, last.extent + sectors_for(last.size) + static_cast<std::uint32_t>(last.pad));
    std::vector<std::string> said;
    for (const tree::Omission& o : b.omissions()) said.push_back(o.text());
    ASSERT_EQ(said.size(), c.said.size()) << c.what;
    for (std::size_t i = 0; i < said.size(); ++i)
      EXPECT_EQ(said[i].rfind(c.said[i], 0), 0u) << c.what << ": " << said[i];
  }
}

// A title set whose title files pass 4 GiB (a dual-layer disc's) lies
// where its information files place it, and nothing is said of it but the
// sample's partial sector.
TEST(Placement, TitleFilesOfMoreThan4GiBAreNotSaidToHaveMoved) {
  constexpr std::uint32_t kMore = 2'100'000;  // sectors: 4.3 GB
  TempFolder t;
  dvd::testing::write_sample_disc(t, "");
  dvd::testing::TitleSetFields s;
  s.last_sector += kMore;
  t.bytes("VIDEO_TS/VTS_01_0.IFO", dvd::testing::title_set_ifo(s));
  t.file("VIDEO_TS/VTS_01_1.VOB", std::uint64_t{100 + kMore} * 2048);  // sparse
  iso::IsoBuilder b;
  b.set_dvd_video_mode(true);
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  std::uint32_t next = 300;
  b.assign_directory_extents(next);
  PendingFiles pending;
  ASSERT_EQ(place_files(*b.root(), true, next, pending, &b.omission_list()), S_OK);
  ASSERT_EQ(b.omissions().size(), 1u);
  EXPECT_EQ(b.omissions()[0].text(),
            "VIDEO_TS/VTS_01_0.BUP: lies 1 sector after where the information files place it: "
            "DVD players that seek by them may fail");
}

TEST(Placement, VideoTsWithoutUsableTablesIsLaidOutPlainAndSaidAloud) {
  struct Case {
    const char* what;
    bool spoil;
    std::size_t omissions;
  };
  for (const Case& c :
       {Case{"a well-formed sample", false, 0}, Case{"a spoiled manager", true, 1}}) {
    TempFolder t;
    dvd::testing::write_sample_disc(t, "");
    if (c.spoil) t.file("VIDEO_TS/VIDEO_TS.IFO", 4096);  // no "DVDVIDEO-VMG"
    iso::IsoBuilder b;
    b.set_dvd_video_mode(true);
    ASSERT_EQ(b.build_tree(t.path()), S_OK);
    std::uint32_t next = 300;
    b.assign_directory_extents(next);
    PendingFiles pending;
    ASSERT_EQ(place_files(*b.root(), true, next, pending, &b.omission_list()), S_OK) << c.what;
    // The tables' own omission; files that moved are said besides (the
    // sample's VTS_01_2.VOB ends in a partial sector).
    std::vector<tree::Omission> tables;
    for (const tree::Omission& o : b.omissions()) {
      if (o.kind == tree::OmissionKind::kDvdTables) tables.push_back(o);
    }
    ASSERT_EQ(tables.size(), c.omissions) << c.what;
    if (c.omissions) {
      EXPECT_EQ(tables[0].text(),
                "VIDEO_TS/VIDEO_TS.IFO could not be used: DVD players may not play this image");
      for (const PendingFile& f : pending) EXPECT_EQ(f.pad, 0) << f.entry->source_name();
    }
  }
}

TEST(Placement, DirectoryEntryWithoutItsNodeFailsThePlacement) {
  // A subdirectory whose path leaves no room for any name keeps its node
  // (an empty folder), so its tree places; one whose node is gone cannot.
  TempFolder t;
  std::string rel;
  while (t.path().size() + 1 + rel.size() + 200 < 1022) rel += std::string(199, 'p') + "/";
  rel += std::string(1022 - (t.path().size() + 1 + rel.size()), 'q');
  t.file(rel + "/x", 1);
  for (const bool drop_node : {false, true}) {
    iso::IsoBuilder b;
    ASSERT_EQ(b.build_tree(t.path()), S_OK);
    tree::Node* n = b.root();
    while (!n->children.empty() && !n->children[0]->children.empty()) n = n->children[0].get();
    ASSERT_EQ(n->children.size(), 1u);
    if (drop_node) n->children.clear();
    std::uint32_t next = 300;
    b.assign_directory_extents(next);
    PendingFiles pending;
    ASSERT_EQ(assign_file_extents(*b.root(), true, next, pending), S_OK);
    EXPECT_EQ(b.record_locations(), drop_node ? E_FAIL : S_OK);
  }
}

TEST(Placement, NoTwoFilesShareAnExtent) {
  TempFolder t;
  for (int i = 0; i < 20; ++i) t.file("same" + std::to_string(i) + ".bin", 3000);
  Placed p(t.path(), true);
  ASSERT_EQ(p.hr, S_OK);
  for (std::size_t i = 1; i < p.pending.size(); ++i)
    EXPECT_EQ(p.pending[i].extent, p.pending[i - 1].extent + 2);
}

// A root holding files of the given sizes, finished by hand (no source
// folder: sizes of terabytes cost nothing here).
std::unique_ptr<tree::Node> root_with_files(const std::vector<std::uint64_t>& sizes) {
  auto root = std::make_unique<tree::Node>();
  root->parent = root.get();
  for (const char* dot : {".", ".."}) {
    auto e = std::make_unique<tree::Entry>();
    e->set_source_name(dot);
    e->dir = root.get();
    e->directory = true;
    root->entries.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto e = std::make_unique<tree::Entry>();
    const std::string name = "f" + std::to_string(i);
    e->set_source("/nowhere/" + name, name.size());
    e->dir = root.get();
    e->data_size = sizes[i];
    root->entries.push_back(std::move(e));
  }
  return root;
}

TEST(Placement, FilesThatWouldPassTheLastSectorNumberFailTheSizing) {
  // 2^32 - 1 is the largest sector number; a file just under 4 GiB takes
  // 2^21 sectors, and 2,050 of them (8.8 TB) would wrap the counter.
  constexpr std::uint64_t kJustUnder4GiB = 0xFFFFFFFFu;
  constexpr std::uint32_t kFileSectors = 1u << 21;
  constexpr std::uint32_t kLast = 0xFFFFFFFFu;
  struct Case {
    const char* what;
    std::uint32_t first_sector;
    std::vector<std::uint64_t> sizes;
    HRESULT hr;
  };
  const Case cases[] = {
      {"ends exactly at the last sector number",
       kLast - 2 * kFileSectors,
       {kJustUnder4GiB, kJustUnder4GiB},
       S_OK},
      {"one sector more",
       kLast - 2 * kFileSectors,
       {kJustUnder4GiB, kJustUnder4GiB, 1},
       tree::kImageTooLarge},
      {"2,050 files just under 4 GiB", 300, std::vector<std::uint64_t>(2050, kJustUnder4GiB),
       tree::kImageTooLarge},
  };
  for (const Case& c : cases) {
    auto root = root_with_files(c.sizes);
    std::uint32_t next = c.first_sector;
    PendingFiles pending;
    EXPECT_EQ(place_files(*root, false, next, pending), c.hr) << c.what;
    if (c.hr == S_OK) {
      EXPECT_EQ(next, kLast) << c.what;
    } else {
      // Nothing placed wraps: every record made ends within the range.
      for (const PendingFile& f : pending)
        EXPECT_LE(std::uint64_t{f.extent} + (f.size + 2047) / 2048, std::uint64_t{kLast}) << c.what;
    }
  }
}

}  // namespace
}  // namespace viz::burner
