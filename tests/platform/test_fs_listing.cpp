// Status of listed entries by name against the status of their joined paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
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
    }
    EXPECT_EQ(listing.access_read_of(name), access_read(dir + "/" + name));
  }
  listing.close();
  FileStatus st;
  EXPECT_EQ(listing.status_of("file", st), kErrBadF);  // nothing open
  std::filesystem::remove_all(dir);
}

#ifndef _WIN32
// A pipe swapped in for a file after the scan must not hold the job: the open
// returns at once and the pipe reads as empty, which the writer meets as a
// file that ended early.
TEST(File, OpenForReadingDoesNotWaitForAPipesWriter) {
  char tmpl[] = "/tmp/vizburn-pipe-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string pipe = dir + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Should the open wait after all, a writer comes after a while so that the
  // test ends and fails instead of hanging.
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
  std::atomic<bool> writer_needed{false};
  std::thread rescue([&] {
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return opened; })) return;
    writer_needed = true;
    const int fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  });
  File f;
  const int err = f.open_read(pipe);
  {
    std::lock_guard<std::mutex> lock(m);
    opened = true;
  }
  cv.notify_all();
  rescue.join();
  EXPECT_FALSE(writer_needed);
  ASSERT_EQ(err, 0);
  char buf[16];
  int read_err = -1;
  EXPECT_EQ(f.read(buf, sizeof buf, read_err), 0u);
  EXPECT_EQ(read_err, 0);

  // A plain file still reads whole.
  { std::ofstream(dir + "/file") << "12345"; }
  ASSERT_EQ(f.open_read(dir + "/file"), 0);
  EXPECT_EQ(f.read(buf, sizeof buf, read_err), 5u);
  EXPECT_EQ(read_err, 0);
  f.close();
  std::filesystem::remove_all(dir);
}
#endif  // !_WIN32

}  // namespace
}  // namespace viz::fs
