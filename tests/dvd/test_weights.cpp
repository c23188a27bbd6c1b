/*
 * Checks the sort weights of DVD file names, which count down through the manager's files and then
 * title set by title set. A name gets such a weight only in a VIDEO_TS folder directly under the
 * root; otherwise the caller's default comes back.
 */
#include <gtest/gtest.h>

#include "dvd/placement.h"

namespace viz::dvd {
namespace {

// The root is its own parent. The nodes point at each other inside the struct, so a copied Tree
// would still point into the original.
struct Tree {
  tree::Node root;
  tree::Node video_ts;
  tree::Node deep_video_ts;
  tree::Node other;
  Tree() {
    root.parent = &root;
    video_ts.parent = &root;
    video_ts.name = "VIDEO_TS";
    other.parent = &root;
    other.name = "video_ts";
    deep_video_ts.parent = &other;
    deep_video_ts.name = "VIDEO_TS";
  }
};

TEST(DvdSortWeight, WeightsTable) {
  Tree t;
  struct Case {
    const char* name;
    std::int32_t weight;
  };
  // Each title set takes 12 weights: one information file, ten numbered files, one backup.
  // VTS_01_9.VOB is 11198 - 12 - 9 = 11177. The digit is ignored for information files, and audio
  // names lie 10000 higher.
  const Case cases[] = {
      {"VIDEO_TS.IFO", 11199},
      {"VIDEO_TS.VOB", 11198},
      {"VIDEO_TS.BUP", 11188},
      {"VTS_01_0.IFO", 11187},
      {"VTS_01_0.VOB", 11186},
      {"VTS_01_1.VOB", 11185},
      {"VTS_01_9.VOB", 11177},
      {"VTS_01_0.BUP", 11176},
      {"VTS_02_0.IFO", 11175},
      {"VTS_01_3.IFO", 11187},
      {"VTS_99_9.VOB", 11198 - 12 * 99 - 9},
      {"AUDIO_TS.IFO", 21199},
      {"AUDIO_TS.AOB", 21198},
      {"AUDIO_TS.BUP", 21188},
      {"ATS_01_0.IFO", 21187},
      {"ATS_02_3.AOB", 21198 - 24 - 3},
      {"ATS_01_0.BUP", 21176},
      {"video_ts.ifo", -5},
      {"VIDEO_TS.AOB", -5},
      {"AUDIO_TS.VOB", -5},
      {"VTS_1_0.IFO", -5},
      {"VTS_01-0.IFO", -5},
      {"VTS_01_0.IFO.bak", -5},
      {"VTS_", -5},
      {"README.TXT", -5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dvd_sort_weight(c.name, t.video_ts, -5), c.weight) << c.name;
}

TEST(DvdSortWeight, OnlyInVideoTsDirectlyUnderTheRoot) {
  Tree t;
  // The first folder has the right name but the wrong parent, the second the right parent but
  // lower case.
  EXPECT_EQ(dvd_sort_weight("VIDEO_TS.IFO", t.deep_video_ts, 3), 3);
  EXPECT_EQ(dvd_sort_weight("VIDEO_TS.IFO", t.other, 3), 3);
  EXPECT_EQ(dvd_sort_weight("VIDEO_TS.IFO", t.root, 3), 3);
}

// A folder inside VIDEO_TS is weighed by its name like a file, and its
// entries take that weight as theirs.
TEST(DvdSortWeight, AFolderHandsItsWeightToItsEntries) {
  Tree t;
  tree::Node odd;
  odd.parent = &t.video_ts;
  odd.name = "VTS_01_1.VOB";
  EXPECT_EQ(directory_weight(t.root), 0);
  EXPECT_EQ(directory_weight(t.video_ts), 0);
  EXPECT_EQ(directory_weight(odd), 11185);
  EXPECT_EQ(directory_weight(t.deep_video_ts), 0);
}

}  // namespace
}  // namespace viz::dvd
