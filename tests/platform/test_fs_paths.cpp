// Paths as users give them: a folder named with trailing separators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace viz::fs {
namespace {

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
  std::vector<std::string> suffixes = {"", "/", "//"};
#ifdef _WIN32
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
    for (std::string name; listing.next(name);) names.push_back(name);
    EXPECT_NE(std::find(names.begin(), names.end(), "f.txt"), names.end());
    FileStatus f;
    ASSERT_EQ(listing.status_of("f.txt", f), 0);
    EXPECT_EQ(f.size, 5u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace viz::fs
