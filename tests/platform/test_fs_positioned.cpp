// Positioned reads, writes and copies, and the room set aside for a file:
// what the copy of several files at once into one image file stands on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/temp_folder.h"

namespace viz::fs {
namespace {

using viz::test::read_all;
using viz::test::TempFolder;

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return v;
}

TEST(PositionedFile, WritesAndCopiesLandAtTheirOffsetsAndLeaveThePositionAlone) {
  if (!kPositionedCopy) {
    GTEST_SKIP() << "the sequential calls serve here";
  }
  const TempFolder dir;
  const auto a = bytes(10000, 1);
  const std::string src_path = dir.write("src", a);
  File src, out;
  ASSERT_EQ(src.open_copy_source(src_path), 0);
  ASSERT_EQ(out.create_write(dir.file("out")), 0);
  // Out of order, as several threads may write them.
  ASSERT_EQ(out.write_at(a.data() + 4096, 4096, 8192), 0);
  int err = 0;
  bool unsupported = false;
  EXPECT_EQ(src.copy_range_to(out, 0, 4096, 4096, err, unsupported), unsupported ? 0u : 4096u);
  EXPECT_EQ(err, 0);
  if (unsupported) {
    ASSERT_EQ(out.write_at(a.data(), 4096, 4096), 0);
  }
  std::vector<std::uint8_t> got(2000);
  EXPECT_EQ(src.read_at(got.data(), got.size(), 8000, err), 2000u);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), a.begin() + 8000));
  // At the end of the file a read comes back short, without an error.
  EXPECT_EQ(src.read_at(got.data(), got.size(), 9000, err), 1000u);
  EXPECT_EQ(err, 0);
  // The sequential write goes where the position was put, not after the
  // positioned ones.
  ASSERT_EQ(out.seek(0), 0);
  ASSERT_EQ(out.write(a.data() + 8192, 1808), 0);
  ASSERT_EQ(out.close(), 0);
  const auto image = read_all(dir.file("out"));
  ASSERT_EQ(image.size(), 12288u);
  EXPECT_TRUE(std::equal(a.begin() + 8192, a.end(), image.begin()));
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4096, image.begin() + 4096));
  EXPECT_TRUE(std::equal(a.begin() + 4096, a.begin() + 8192, image.begin() + 8192));
}

TEST(PositionedFile, RoomSetAsideChangesNoSizeAndIsGivenBack) {
  const TempFolder dir;
  File out;
  ASSERT_EQ(out.create_write(dir.file("out")), 0);
  out.reserve(8u << 20);  // where the file system can
  FileStatus st;
  ASSERT_EQ(out.status(st), 0);
  EXPECT_EQ(st.size, 0u);
  const auto a = bytes(5000, 3);
  ASSERT_EQ(out.write(a.data(), a.size()), 0);
  out.release_reserve();
  ASSERT_EQ(out.status(st), 0);
  EXPECT_EQ(st.size, 5000u);
  ASSERT_EQ(out.close(), 0);
  EXPECT_EQ(read_all(dir.file("out")), a);
}

TEST(PositionedFile, ACopySourceThatIsMissingFailsWithTheRuntimesCode) {
  const TempFolder dir;
  File src;
  EXPECT_EQ(src.open_copy_source(dir.file("none")), kErrNoEnt);
  EXPECT_FALSE(src.is_open());
}

}  // namespace
}  // namespace viz::fs
