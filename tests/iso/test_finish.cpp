#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "iso/encoding.h"
#include "iso_test_support.h"

namespace viz::iso {
namespace {

using testing::find_source;
using testing::hand_directory;
using testing::iso_names_match;
using testing::name_of;

// Finishes a hand-made root directory and maps source names to identifiers.
std::map<std::string, std::string> finished_names(IsoBuilder& b, std::unique_ptr<tree::Node> node) {
  b.adopt_tree(std::move(node));
  EXPECT_EQ(b.finish_scanned_tree(), S_OK);
  std::map<std::string, std::string> out;
  for (const auto& e : b.root()->entries) out[std::string(e->source_name())] = name_of(b, *e);
  return out;
}

TEST(Finish, FirstListedKeepsThePlainNameAndLaterOnesCountDown) {
  // Listed in the order a, b, c; all three map to A_B.TXT;1.
  IsoBuilder b;
  auto n = finished_names(b, hand_directory({"a-b.txt", "a#b.txt", "a b.txt"}));
  EXPECT_EQ(n["a-b.txt"], "A_B.TXT;1");
  EXPECT_EQ(n["a b.txt"], "A_B000.TXT;1");
  EXPECT_EQ(n["a#b.txt"], "A_B001.TXT;1");
}

TEST(Finish, TarGzAgainstTgz) {
  IsoBuilder b;
  auto n = finished_names(b, hand_directory({"x.tar.gz", "x.tgz"}));
  // Listed first, x.tar.gz keeps the plain identifier.
  EXPECT_EQ(n["x.tar.gz"], "X.TGZ;1");
  EXPECT_EQ(n["x.tgz"], "X000.TGZ;1");
}

TEST(Finish, RenamedEntryTakesTheVersionOfItsOwnKind) {
  // The subdirectory ab.cde (AB.CDE) and the file ab.cdef (AB.CDE;1) clash;
  // the one listed last is met first and is renamed.
  struct Case {
    bool directory_listed_first;
    const char* dir_name;
    const char* file_name;
  };
  const Case cases[] = {
      {false, "AB000.CDE", "AB.CDE;1"},  // a renamed directory gets no version
      {true, "AB.CDE", "AB000.CDE;1"},   // a renamed file keeps ";1"
  };
  for (const Case& c : cases) {
    auto node = std::make_unique<tree::Node>();
    node->parent = node.get();
    auto dir = testing::hand_entry("ab.cde", true, node.get());
    auto file = testing::hand_entry("ab.cdef", false, node.get());
    if (c.directory_listed_first) {
      node->entries.push_back(std::move(dir));
      node->entries.push_back(std::move(file));
    } else {
      node->entries.push_back(std::move(file));
      node->entries.push_back(std::move(dir));
    }
    IsoBuilder b;
    auto n = finished_names(b, std::move(node));
    EXPECT_EQ(n["ab.cde"], c.dir_name);
    EXPECT_EQ(n["ab.cdef"], c.file_name);
  }
}

TEST(Finish, DotsAreAddedAndSortedFirst) {
  IsoBuilder b;
  b.adopt_tree(hand_directory({"b.txt", "a.txt"}, {"sub"}));
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(b.finish_scanned_tree(), S_OK);
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  const tree::Node& r = *b.root();
  ASSERT_EQ(r.entries.size(), 5u);
  EXPECT_TRUE(r.entries[0]->is_dot());
  EXPECT_TRUE(r.entries[1]->is_dotdot());
  EXPECT_EQ(name_of(b, *r.entries[2]), "A.TXT;1");
  EXPECT_EQ(name_of(b, *r.entries[3]), "B.TXT;1");
  EXPECT_EQ(name_of(b, *r.entries[4]), "SUB");
  EXPECT_EQ(r.self_entry, r.entries[0].get());
  // Root record 10, "SUB" 8 + 3 + 1.
  EXPECT_EQ(testing::written_primary_volume(b).path_table_size, 22u);
  EXPECT_EQ(testing::record_of(b, *r.entries[0]).data_length(), 2048u);
  EXPECT_TRUE(testing::record_of(b, *r.entries[0]).is_directory());
  // Both added entries carry the builder clock; ".." belongs to the parent.
  const std::int64_t clock = r.entries[0]->time;
  EXPECT_GE(clock, before);
  EXPECT_LE(clock, after);
  EXPECT_EQ(r.entries[1]->time, clock);
  std::uint8_t want[7];
  make_date7(want, clock);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(
        std::memcmp(testing::record_of(b, *r.entries[static_cast<std::size_t>(i)]).recording_date(),
                    want, 7),
        0);
  EXPECT_EQ(r.entries[1]->dir, r.parent);
  EXPECT_TRUE(r.entries[0]->source_path.empty());
}

// The first free counter, found by a plain search over every identifier
// given so far: what the faster table must agree with.
std::string plain_first_free(const std::vector<std::string>& taken, const std::string& base,
                             const std::string& ext, const std::string& version) {
  const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int n = 0; n < 36 * 36 * 36; ++n) {
    std::string c = base + digits[n / 1296] + digits[(n / 36) % 36] + digits[n % 36] + ext;
    bool used = false;
    for (const auto& t : taken)
      if (iso_names_match(t, c + version)) used = true;
    if (!used) return c + version;
  }
  return {};
}

TEST(Finish, ManyClashesGiveTheFirstFreeCounters) {
  // 120 names that all map to LONGFILE.TXT;1, plus names that already hold
  // some numbered identifiers, so the counters have holes to skip.
  std::vector<std::string> files;
  for (int i = 0; i < 120; ++i)
    files.push_back("longfilename_" + std::to_string(10000 + i) + ".txt");
  files.push_back("longf002.txt");
  files.push_back("longf00a.txt");
  IsoBuilder b;
  auto n = finished_names(b, hand_directory(files));
  // Replay the pass by hand: reverse listing order, the earlier entry renamed.
  std::vector<std::string> ids;       // current identifier per listed index
  std::vector<std::string> in_table;  // identifiers in the table
  for (const auto& f : files) ids.push_back(iso_name_for(f, false));
  std::vector<int> owner;  // listed index of each table slot
  for (int k = static_cast<int>(files.size()) - 1; k >= 0; --k) {
    int match = -1;
    for (std::size_t s = 0; s < in_table.size(); ++s)
      if (iso_names_match(in_table[s], ids[k])) match = static_cast<int>(s);
    if (match >= 0) {
      const std::string cand = plain_first_free(in_table, "LONGF", ".TXT", ";1");
      in_table[match] = cand;
      ids[owner[match]] = cand;
    }
    in_table.push_back(ids[k]);
    owner.push_back(k);
  }
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(n[files[i]], ids[i]) << files[i];
  EXPECT_EQ(n[files[0]], "LONGFILE.TXT;1");
}

TEST(Finish, AllCountersTakenFailsTheBuild) {
  // 46,656 numbered identifiers taken, then two more names clash.
  std::vector<std::string> files;
  const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < 36 * 36 * 36; ++i)
    files.push_back(std::string("abcde") + digits[i / 1296] + digits[(i / 36) % 36] +
                    digits[i % 36] + ".txt");
  files.push_back("abcdefgh.txt");
  files.push_back("abcdefgh#.txt");
  IsoBuilder b;
  b.adopt_tree(hand_directory(files));
  EXPECT_EQ(b.finish_scanned_tree(), E_FAIL);
}

}  // namespace
}  // namespace viz::iso
