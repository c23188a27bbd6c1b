// Status of listed entries by name against the status of their joined paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "support/temp_folder.h"

namespace viz::fs {
namespace {

TEST(DirectoryListing, StatusByNameAnswersAsTheJoinedPath) {
  const test::TempFolder folder;
  const std::string& dir = folder.path();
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
}

TEST(StatusBatch, AnswersAsStatusOfInTheNamesOrderWhateverTheBatchSize) {
  const test::TempFolder folder;
  const std::string& dir = folder.path();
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
}

#ifndef _WIN32
// Runs `open_under_test` on a pipe. Should it wait for the other end after
// all, that end is opened (with `other_end`) after a while, so that the test
// ends and fails instead of hanging. Returns the open's result and whether
// the other end was needed.
std::pair<int, bool> open_pipe_end(const std::string& pipe, int other_end,
                                   const std::function<int()>& open_under_test) {
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
  std::atomic<bool> needed{false};
  std::thread rescue([&] {
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return opened; })) return;
    needed = true;
    const int fd = ::open(pipe.c_str(), other_end);
    if (fd >= 0) ::close(fd);
  });
  const int err = open_under_test();
  {
    std::lock_guard<std::mutex> lock(m);
    opened = true;
  }
  cv.notify_all();
  rescue.join();
  return {err, needed.load()};
}

// A pipe swapped in for a file after the scan must not hold the job: the open
// returns at once and the pipe reads as empty, which the writer meets as a
// file that ended early.
TEST(File, OpenForReadingDoesNotWaitForAPipesWriter) {
  const test::TempFolder folder;
  const std::string& dir = folder.path();
  const std::string pipe = dir + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  File f;
  const auto [err, writer_needed] =
      open_pipe_end(pipe, O_WRONLY, [&] { return f.open_read(pipe); });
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
}

// A pipe that no program reads cannot be waited on past a stop request:
// opening it for writing fails at once. With a reader it opens, and once
// the reader has gone a write fails instead of raising a signal that would
// end the process.
TEST(File, WritingIntoAPipeNeedsAReaderAndSurvivesItsLeaving) {
  const test::TempFolder folder;
  const std::string& dir = folder.path();
  const std::string pipe = dir + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  File f;
  const auto [err, reader_needed] =
      open_pipe_end(pipe, O_RDONLY, [&] { return f.create_write(pipe); });
  EXPECT_FALSE(reader_needed);
  EXPECT_EQ(err, kErrNxIo);
  EXPECT_FALSE(f.is_open());

  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(f.create_write(pipe), 0);
  const char bytes[] = "sector";
  EXPECT_EQ(f.write(bytes, sizeof bytes), 0);
  char got[sizeof bytes] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), static_cast<ssize_t>(sizeof got));
  EXPECT_STREQ(got, bytes);
  ::close(reader);
  EXPECT_EQ(f.write(bytes, sizeof bytes), kErrPipe);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the signal is taken off again";
  EXPECT_EQ(f.close(), 0);
}
#endif  // !_WIN32

}  // namespace
}  // namespace viz::fs
