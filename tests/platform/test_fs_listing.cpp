// Status of listed entries by name against the status of their joined paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace viz::fs {
namespace {

TEST(DirectoryListing, StatusByNameAnswersAsTheJoinedPath) {
  char tmpl[] = "/tmp/vizburn-listing-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  { std::ofstream(dir + "/file") << "12345"; }
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  std::vector<const char*> names = {"file", "sub", ".", "..", "missing"};
#ifndef _WIN32
  ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir + "/dangling").c_str()), 0);
  names.push_back("link");
  names.push_back("dangling");
#endif
  DirectoryListing listing;
  ASSERT_EQ(listing.open(dir), 0u);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    FileStatus by_name, by_path;
    const int e1 = listing.status_of(name, by_name);
    const int e2 = stat64(dir + "/" + name, by_path);
    EXPECT_EQ(e1, e2);
    if (e1 == 0) {
      EXPECT_EQ(by_name.size, by_path.size);
      EXPECT_EQ(by_name.mode, by_path.mode);
      EXPECT_EQ(by_name.inode, by_path.inode);
      EXPECT_EQ(by_name.device, by_path.device);
      EXPECT_EQ(by_name.owner, by_path.owner);
      EXPECT_EQ(listing.access_read_of(name, by_name), access_read(dir + "/" + name));
    }
    EXPECT_EQ(listing.access_read_of(name), access_read(dir + "/" + name));
  }
  listing.close();
  FileStatus st;
  EXPECT_EQ(listing.status_of("file", st), kErrBadF);  // nothing open
  std::filesystem::remove_all(dir);
}

TEST(StatusBatch, AnswersAsStatusOfInTheNamesOrderWhateverTheBatchSize) {
  char tmpl[] = "/tmp/vizburn-batch-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::vector<std::string> all;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i);
    if (i % 7 == 3) {
      ASSERT_EQ(::mkdir((dir + "/" + name).c_str(), 0755), 0);
    } else if (i % 7 != 5) {  // every seventh name from 5 on is missing
      std::ofstream(dir + "/" + name) << std::string(static_cast<std::size_t>(i), 'x');
    }
    all.push_back(name);
  }
  DirectoryListing listing;
  ASSERT_EQ(listing.open(dir), 0u);
  StatusBatch batch;
  std::vector<FileStatus> status;
  std::vector<int> err;
  // Batches below and above the shared size, one after the other, as the
  // scan of folders of every size asks them.
  for (const std::size_t size : {300u, 5u, 0u, 31u, 32u, 200u, 1u, 300u}) {
    SCOPED_TRACE(size);
    const std::vector<std::string> names(all.begin(), all.begin() + size);
    batch.read(listing, names, status, err);
    ASSERT_EQ(status.size(), size);
    ASSERT_EQ(err.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
      FileStatus one;
      EXPECT_EQ(err[i], listing.status_of(names[i], one)) << names[i];
      if (err[i] == 0) {
        EXPECT_EQ(status[i].size, one.size) << names[i];
        EXPECT_EQ(status[i].inode, one.inode) << names[i];
        EXPECT_EQ(status[i].mode, one.mode) << names[i];
      }
    }
  }
  listing.close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace viz::fs
