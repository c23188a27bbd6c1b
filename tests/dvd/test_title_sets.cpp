#include <gtest/gtest.h>

#include <filesystem>

#include "dvd/title_sets.h"
#include "dvd_test_support.h"

namespace viz::dvd {
namespace {

using testing::ManagerFields;
using testing::TempFolder;
using testing::TitleSetFields;

TEST(TitleSets, SampleDiscWithMenus) {
  TempFolder t;
  testing::write_sample_disc(t, "");
  const auto table = read_title_set_files(t.path());
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->title_sets, 1u);
  ASSERT_EQ(table->rows.size(), 2u);
  const TitleSetRow& m = table->rows[0];
  // A = max(2 + 1, 5) = 5; B = 30 - 5 - 3 = 22; C = 30 - 22 - 5 = 3.
  EXPECT_EQ(m.ifo_size, 5u * 2048);
  EXPECT_EQ(m.menu_size, 22u * 2048);
  EXPECT_EQ(m.title_size, 0u);
  EXPECT_EQ(m.bup_size, 3u * 2048);
  // A pad is room minus file: 5 - 3 = 2 here, and 22 - 10 = 12 for the menu below.
  EXPECT_EQ(m.ifo_pad, 2);
  EXPECT_EQ(m.menu_pad, 12);
  EXPECT_EQ(m.title_pad, 0);
  EXPECT_EQ(m.bup_pad, 0);
  EXPECT_EQ(m.title_parts, 0);
  const TitleSetRow& v = table->rows[1];
  // A = max(1 + 1, 3) = 3; B = 10 - 3 = 7; T = 200 - 7 - 3 - 2 = 188; C = 200 - 188 - 7 - 3.
  EXPECT_EQ(v.ifo_size, 3u * 2048);
  EXPECT_EQ(v.menu_size, 7u * 2048);
  EXPECT_EQ(v.title_size, 188u * 2048);
  EXPECT_EQ(v.bup_size, 2u * 2048);
  EXPECT_EQ(v.ifo_pad, 1);
  EXPECT_EQ(v.menu_pad, 3);
  // The title files share one room and so one pad: 188 - (100 + 50) = 38.
  EXPECT_EQ(v.title_pad, 38);
  EXPECT_EQ(v.bup_pad, 0);
  EXPECT_EQ(v.title_parts, 2);
}

// One manager variant per row: what the manager's room comes out as.
TEST(TitleSets, ManagerWithoutMenuFile) {
  struct Case {
    std::uint32_t last_sector, first_title;
    std::uint32_t ifo_room, bup_room;
  };
  const Case cases[] = {
      {19, 20, 17, 3},  // L + 1 > 2I: the information file takes L + 1 - I
      {5, 6, 3, 3},     // L + 1 = 2I: Li + 1
  };
  for (const Case& c : cases) {
    TempFolder t;
    ManagerFields m;
    // The title set starts right after the manager's last sector, so the backup gets what the
    // information file leaves: 20 - 17 = 3 in the first case, 6 - 3 = 3 in the second.
    m.last_sector = c.last_sector;
    m.title_starts = {c.first_title};
    t.bytes("VIDEO_TS/VIDEO_TS.IFO", testing::manager_ifo(m));
    t.bytes("VIDEO_TS/VTS_01_0.IFO", testing::title_set_ifo(TitleSetFields{}));
    t.file("VIDEO_TS/VTS_01_1.VOB", 100 * 2048);
    const auto table = read_title_set_files(t.path());
    ASSERT_TRUE(table.has_value()) << c.last_sector;
    EXPECT_EQ(table->rows[0].ifo_size, c.ifo_room * 2048) << c.last_sector;
    EXPECT_EQ(table->rows[0].menu_size, 0u);
    EXPECT_EQ(table->rows[0].bup_size, c.bup_room * 2048);
    // The information file fills 3 sectors, so the pads are 14 and 0. The cast comes before the
    // subtraction to keep it signed.
    EXPECT_EQ(table->rows[0].ifo_pad, static_cast<std::int32_t>(c.ifo_room) - 3);
    EXPECT_EQ(table->rows[0].menu_pad, 0);
    // No menu in title set 1 either: B = 0; T = 200 - 0 - 3 - 2 = 195.
    EXPECT_EQ(table->rows[1].menu_size, 0u);
    EXPECT_EQ(table->rows[1].title_pad, 95);
  }
}

TEST(TitleSets, SharedTitleSetsAndTheBackupRoomBetweenThem) {
  TempFolder t;
  ManagerFields m;
  m.title_sets = 2;
  // The starts are unsorted and one repeats. They must come down to 30 and 230 before the distance
  // between neighbours, 200 sectors, means anything.
  m.title_starts = {230, 30, 30};  // three titles, two title sets
  t.bytes("VIDEO_TS/VIDEO_TS.IFO", testing::manager_ifo(m));
  t.file("VIDEO_TS/VIDEO_TS.VOB", 10 * 2048);
  TitleSetFields s1;
  s1.last_sector = 189;  // room 190; the next set starts 200 sectors on
  t.bytes("VIDEO_TS/VTS_01_0.IFO", testing::title_set_ifo(s1));
  t.file("VIDEO_TS/VTS_01_1.VOB", 100 * 2048);
  t.bytes("VIDEO_TS/VTS_02_0.IFO", testing::title_set_ifo(TitleSetFields{}));
  t.file("VIDEO_TS/VTS_02_1.VOB", 20 * 2048);
  const auto table = read_title_set_files(t.path());
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->rows.size(), 3u);
  // Set 1 without menu file: A = 3, B = 0, T = 190 - 3 - 2 = 185,
  // C = 230 - 30 - 185 - 0 - 3 = 12.
  EXPECT_EQ(table->rows[1].title_size, 185u * 2048);
  EXPECT_EQ(table->rows[1].bup_size, 12u * 2048);
  // The 10 sectors between the end of set 1's own room (190) and the next set's start (200) go to
  // the backup: 12 - 2 = 10.
  EXPECT_EQ(table->rows[1].bup_pad, 10);
  EXPECT_EQ(table->rows[1].title_pad, 85);
  // The last set: C = 200 - T - B - A with T = 195.
  EXPECT_EQ(table->rows[2].bup_size, 2u * 2048);
  EXPECT_EQ(table->rows[2].title_pad, 175);
}

TEST(TitleSets, GapInTheTitleFilesEndsThem) {
  TempFolder t;
  testing::write_sample_disc(t, "");
  std::filesystem::remove(t.sub("VIDEO_TS/VTS_01_2.VOB"));
  // Parts 1 and 2 now hold 100 + 30 = 130 sectors. The 40 sectors of part 4 must not enter that
  // sum, since counting stops at the first missing number.
  t.file("VIDEO_TS/VTS_01_2.VOB", 30 * 2048);
  t.file("VIDEO_TS/VTS_01_4.VOB", 40 * 2048);  // after the missing VTS_01_3
  const auto table = read_title_set_files(t.path());
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->rows[1].title_parts, 2);
  EXPECT_EQ(table->rows[1].title_pad, 188 - 130);
  // The pad belongs to the last counted part, so part 2 gets 188 - 130 = 58 and the uncounted part
  // 4 gets none.
  EXPECT_EQ(title_set_file_pad(*table, "VTS_01_2.VOB"), 58);
  EXPECT_EQ(title_set_file_pad(*table, "VTS_01_4.VOB"), 0);
}

TEST(TitleSets, TitleFilesLargerThanTheirRoomGiveANegativePad) {
  TempFolder t;
  testing::write_sample_disc(t, "");
  // Only the title room overflows. The set's files together, 2 + 4 + 189 + 2 = 197 sectors, still
  // fit its 200, and the table is expected with a pad of 188 - 189 = -1.
  t.file("VIDEO_TS/VTS_01_2.VOB", 89 * 2048);  // 189 sectors of titles in 188
  const auto table = read_title_set_files(t.path());
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->rows[1].title_pad, -1);
}

// Files larger than the rooms the headers give them keep the table: the
// rooms come from the headers as ever, and the pad after the file that
// passes its room is negative (the menu's stays 0), for the placement to
// carry on. Only rooms that the headers themselves leave negative end the
// reading (below).
TEST(TitleSets, FilesLargerThanTheirRoomsKeepTheTable) {
  struct Want {
    std::uint64_t ifo_room, menu_room, title_room, bup_room;
    std::int32_t ifo_pad, menu_pad, title_pad, bup_pad;
    bool operator==(const Want&) const = default;
  };
  struct Case {
    const char* what;
    void (*spoil)(const TempFolder&);
    std::size_t row;
    Want want;
  };
  const Case cases[] = {
      // L + 1 = 15 < 10 + 2 * 3: A = 5, B = 15 - 5 - 3 = 7, C = 30 - 7 - 5 = 18.
      {"manager menu in a room too small",
       [](const TempFolder& t) {
         ManagerFields m;
         m.last_sector = 14;
         t.bytes("VIDEO_TS/VIDEO_TS.IFO", testing::manager_ifo(m));
       },
       0,
       {5, 7, 0, 18, 2, 0, 0, 15}},
      // I = 6 > A = 5: B = 30 - 5 - 6 = 19, C = 30 - 19 - 5 = 6.
      {"manager information file a sector past its room",
       [](const TempFolder& t) {
         ManagerFields m;
         m.ifo_sectors = 6;
         t.bytes("VIDEO_TS/VIDEO_TS.IFO", testing::manager_ifo(m));
       },
       0,
       {5, 19, 0, 6, -1, 9, 0, 0}},
      // Lt + 1 = 151 < 2 * 2 + 150 + 4: T = 151 - 7 - 3 - 2 = 139.
      {"title files in a title set too small",
       [](const TempFolder& t) {
         TitleSetFields s;
         s.last_sector = 150;
         t.bytes("VIDEO_TS/VTS_01_0.IFO", testing::title_set_ifo(s));
       },
       1,
       {3, 7, 139, 2, 1, 3, -11, 0}},
      // It = 4 > A = 3: T = 200 - 7 - 3 - 4 = 186, C = 200 - 186 - 7 - 3 = 4.
      {"title set information file a sector past its room",
       [](const TempFolder& t) {
         TitleSetFields s;
         s.ifo_sectors = 4;
         t.bytes("VIDEO_TS/VTS_01_0.IFO", testing::title_set_ifo(s));
       },
       1,
       {3, 7, 186, 4, -1, 3, 36, 0}},
      // 197 sectors of titles: 200 < 2 * 2 + 197 + 4.
      {"title files past the title set's last sector",
       [](const TempFolder& t) { t.file("VIDEO_TS/VTS_01_1.VOB", 147 * 2048); },
       1,
       {3, 7, 188, 2, 1, 3, -9, 0}},
  };
  for (const Case& c : cases) {
    TempFolder t;
    testing::write_sample_disc(t, "");
    c.spoil(t);
    const auto table = read_title_set_files(t.path());
    ASSERT_TRUE(table.has_value()) << c.what;
    const TitleSetRow& r = table->rows[c.row];
    const Want got{r.ifo_size / 2048, r.menu_size / 2048, r.title_size / 2048, r.bup_size / 2048,
                   r.ifo_pad,         r.menu_pad,         r.title_pad,         r.bup_pad};
    EXPECT_TRUE(got == c.want) << c.what << ": rooms " << got.ifo_room << " " << got.menu_room
                               << " " << got.title_room << " " << got.bup_room << ", pads "
                               << got.ifo_pad << " " << got.menu_pad << " " << got.title_pad << " "
                               << got.bup_pad;
  }
}

TEST(TitleSets, MalformedFoldersYieldNoTable) {
  struct Case {
    const char* what;
    void (*spoil)(const TempFolder&);
  };
  const Case cases[] = {
      {"manager says VTS",
       [](const TempFolder& t) {
         ManagerFields m;
         m.id = "DVDVIDEO-VTS";
         t.bytes("VIDEO_TS/VIDEO_TS.IFO", testing::manager_ifo(m));
       }},
      {"title set says VMG",
       [](const TempFolder& t) {
         TitleSetFields s;
         s.id = "DVDVIDEO-VMG";
         t.bytes("VIDEO_TS/VTS_01_0.IFO", testing::title_set_ifo(s));
       }},
      {"more distinct title starts than title sets",
       [](const TempFolder& t) {
         ManagerFields m;
         m.title_starts = {30, 130};
         t.bytes("VIDEO_TS/VIDEO_TS.IFO", testing::manager_ifo(m));
       }},
      {"fewer distinct title starts than title sets",
       [](const TempFolder& t) {
         ManagerFields m;
         m.title_sets = 2;
         m.title_starts = {30, 30};
         t.bytes("VIDEO_TS/VIDEO_TS.IFO", testing::manager_ifo(m));
         t.bytes("VIDEO_TS/VTS_02_0.IFO", testing::title_set_ifo(TitleSetFields{}));
       }},
      {"search table past the end",
       [](const TempFolder& t) {
         ManagerFields m;
         m.search_table_sector = 9;
         t.bytes("VIDEO_TS/VIDEO_TS.IFO", testing::manager_ifo(m));
       }},
      {"short header",
       [](const TempFolder& t) {
         t.bytes("VIDEO_TS/VTS_01_0.IFO",
                 {'D', 'V', 'D', 'V', 'I', 'D', 'E', 'O', '-', 'V', 'T', 'S', 0, 0});
       }},
      {"manager menu room negative",
       [](const TempFolder& t) {
         ManagerFields m;
         m.last_sector = 6;  // B = 7 - 5 - 3
         t.bytes("VIDEO_TS/VIDEO_TS.IFO", testing::manager_ifo(m));
       }},
      {"title set menu after its title files",
       [](const TempFolder& t) {
         TitleSetFields s;
         s.menu_sector = 12;  // B = 10 - 12
         t.bytes("VIDEO_TS/VTS_01_0.IFO", testing::title_set_ifo(s));
       }},
      {"title set ends inside its menu",
       [](const TempFolder& t) {
         TitleSetFields s;
         s.last_sector = 5;  // T = 6 - 7 - 3 - 2
         t.bytes("VIDEO_TS/VTS_01_0.IFO", testing::title_set_ifo(s));
       }},
      {"no menu in the header but a menu file with data",
       [](const TempFolder& t) {
         TitleSetFields s;
         s.menu_sector = 0;
         t.bytes("VIDEO_TS/VTS_01_0.IFO", testing::title_set_ifo(s));
       }},
      {"title set information file missing",
       [](const TempFolder& t) { std::filesystem::remove(t.sub("VIDEO_TS/VTS_01_0.IFO")); }},
      {"manager information file missing",
       [](const TempFolder& t) { std::filesystem::remove(t.sub("VIDEO_TS/VIDEO_TS.IFO")); }},
  };
  for (const Case& c : cases) {
    TempFolder t;
    testing::write_sample_disc(t, "");
    c.spoil(t);
    EXPECT_FALSE(read_title_set_files(t.path()).has_value()) << c.what;
  }
  TempFolder t;
  EXPECT_FALSE(read_title_set_files(t.sub("absent")).has_value());
  t.file("plain", 10);
  EXPECT_FALSE(read_title_set_files(t.sub("plain")).has_value());
}

TEST(TitleSets, PathsThatNoLongerFitYieldNoTable) {
  TempFolder t;
  // Each step adds 101 characters, keeping every folder name short enough to create while the
  // whole path grows. The disc at the end is the valid sample, so only its depth can cause the
  // failure.
  std::string rel;
  while (t.path().size() + rel.size() < 1010) rel += std::string(100, 'p') + "/";
  rel += "disc";
  testing::write_sample_disc(t, rel);
  EXPECT_FALSE(read_title_set_files(t.sub(rel)).has_value());
}

TEST(TitleSetFilePad, ByNameAndRow) {
  // Rows are indexed by title set number, so five sets need six rows. The nonzero pads all differ,
  // which shows from the answer alone which row and field were used.
  TitleSetFiles table;
  table.title_sets = 5;
  table.rows.resize(6);
  table.rows[0] = {0, 0, 0, 0, 1, 2, 0, 3, 0};
  table.rows[3] = {0, 0, 0, 0, 11, 12, 13, 14, 2};
  table.rows[5] = {0, 0, 0, 0, 21, 22, 23, 24, 0};
  struct Case {
    const char* name;
    std::int32_t pad;
  };
  // Set 3 has two parts, so only VTS_03_2.VOB carries the title pad and VTS_03_1.VOB gets 0. Set 7
  // is beyond the table and also gets 0. Names that begin with VTS_ but have no number after it
  // get the manager's menu pad, 2.
  const Case cases[] = {
      {"VIDEO_TS.IFO", 1},  {"VIDEO_TS.VOB", 2},  {"VIDEO_TS.BUP", 3},  {"VIDEO_TS.TXT", 0},
      {"video_ts.ifo", 0},  {"VTS_03_0.IFO", 11}, {"VTS_03_0.VOB", 12}, {"VTS_03_1.VOB", 0},
      {"VTS_03_2.VOB", 13}, {"VTS_03_0.BUP", 14}, {"VTS_07_0.IFO", 0},  {"VTS_05_0.VOB", 22},
      {"README", 0},        {"VTS_", 2},          {"VTS_x", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(title_set_file_pad(table, c.name), c.pad) << c.name;
}

}  // namespace
}  // namespace viz::dvd
