// Paths as users give them: a folder named with trailing separators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace viz::fs {
namespace {

// Makes an empty folder in the system's temporary directory and returns its path. The name
// argument keeps the tests of this file apart. The same seed gives the same path again, so
// whatever an earlier run left there is removed first. The caller deletes the folder at its end.
std::string scratch_folder(const char* name) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (std::string("vizburn-paths-") + name + "-" +
       std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

TEST(Paths, AFolderNamedWithTrailingSeparatorsIsTheFolder) {
  const std::string dir = scratch_folder("trailing");
  { std::ofstream(dir + "/f.txt") << "12345"; }
  // The empty suffix is the plain path, which shows that a failure with another suffix comes from
  // the separators.
  std::vector<std::string> suffixes = {"", "/", "//"};
#ifdef _WIN32
  // Windows also takes the backslash as a separator, alone, doubled or mixed with a slash.
  suffixes.insert(suffixes.end(), {"\\", "\\\\", "/\\"});
#endif
  for (const std::string& suffix : suffixes) {
    SCOPED_TRACE("[" + suffix + "]");
    FileStatus st;
    ASSERT_EQ(stat64(dir + suffix, st), 0);
    EXPECT_TRUE(st.is_directory());
    EXPECT_EQ(access_read(dir + suffix), 0);
    DirectoryListing listing;
    ASSERT_EQ(listing.open(dir + suffix), 0u);
    std::vector<std::string> names;
    // The loop ends when next returns false. Entries come in no promised order and may include
    // others, so the name is searched for, not compared by position.
    for (std::string name; listing.next(name);) names.push_back(name);
    EXPECT_NE(std::find(names.begin(), names.end(), "f.txt"), names.end());
    FileStatus f;
    // The name is looked up through the listing, so this also covers a lookup in a folder that was
    // opened with the suffix.
    ASSERT_EQ(listing.status_of("f.txt", f), 0);
    EXPECT_EQ(f.size, 5u);
  }
  std::filesystem::remove_all(dir);
}

// Names travel as UTF-8 whatever the ANSI code page: listed, queried, opened
// and created under the names they have.
TEST(Paths, NamesOutsideTheAnsiCodePageAreListedQueriedAndOpened) {
  const std::string dir = scratch_folder("unicode");
  const std::string folder = dir + "/\u65e5\u672c\u8a9e\u30d5\u30a9\u30eb\u30c0";  // 日本語フォルダ
  const std::string name = "\u30d5\u30a1\u30a4\u30eb.txt";  // ファイル.txt
  // u8path reads the string as UTF-8; a path built from a plain std::string would go through the
  // ANSI code page on Windows.
  std::filesystem::create_directories(std::filesystem::u8path(folder));
  {
    File out;
    ASSERT_EQ(out.create_write(folder + "/" + name), 0);
    ASSERT_EQ(out.write("12345", 5), 0);
    ASSERT_EQ(out.close(), 0);
  }
  // Asks the standard library instead of the code under test, so a name garbled alike on creating
  // and on opening would still be noticed.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(folder + "/" + name)));
  FileStatus st;
  ASSERT_EQ(stat64(folder, st), 0);
  EXPECT_TRUE(st.is_directory());
  EXPECT_EQ(access_read(folder), 0);

  DirectoryListing top;
  ASSERT_EQ(top.open(dir), 0u);
  std::vector<std::string> names;
  for (std::string n; top.next(n);) names.push_back(n);
  // Cutting off dir and the one separator after it leaves the bare folder name, which is the form
  // a listing gives.
  EXPECT_NE(std::find(names.begin(), names.end(), folder.substr(dir.size() + 1)), names.end());

  DirectoryListing inner;
  ASSERT_EQ(inner.open(folder), 0u);
  names.clear();
  for (std::string n; inner.next(n);) names.push_back(n);
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  FileStatus f;
  ASSERT_EQ(inner.status_of(name, f), 0);
  EXPECT_EQ(f.size, 5u);

  File in;
  ASSERT_EQ(in.open_read(folder + "/" + name), 0);
  char buf[8] = {};
  int err = 0;
  // The buffer is larger than the file, so the count of 5 shows that the read stops at the end of
  // the file.
  EXPECT_EQ(in.read(buf, sizeof buf, err), 5u);
  EXPECT_EQ(std::string(buf, 5), "12345");
  in.close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace viz::fs
