// The read-ahead: what it hints and when, and that stopping it never waits
// for a hint that is held up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/gated_hint.h"

namespace viz::fs {
namespace {

using Call = test::HintCall;
using FakeHint = test::GatedHint;

ReadAheadLimits limits(unsigned threads, std::uint64_t window, std::uint64_t piece,
                       std::size_t max_files) {
  ReadAheadLimits l;
  l.threads = threads;
  l.window_bytes = window;
  l.piece_bytes = piece;
  l.max_files = max_files;
  return l;
}

TEST(ReadAhead, HintsInQueueOrderAndNeverBeyondTheWindow) {
  FakeHint fake;
  std::vector<Call> calls;
  {
    ReadAhead ra(fake.hint(), limits(1, 100, 40, 16));
    ra.add("a", 30);   // reading order 0-30
    ra.add("b", 150);  // 30-180: pieces at 30, 70, 110, 150
    ra.add("c", 10);   // 180-190
    ASSERT_TRUE(fake.wait_for_calls(3));
    // The piece of b at 110 is beyond the window until the reader passes 10.
    ra.advance(11);
    ASSERT_TRUE(fake.wait_for_calls(4));
    calls = fake.calls();
    EXPECT_EQ(calls.size(), 4u);
  }  // the rest of b and all of c stay beyond the window: never hinted
  const std::vector<Call> want = {{"a", 0, 30}, {"b", 0, 40}, {"b", 40, 40}, {"b", 80, 40}};
  EXPECT_EQ(fake.calls(), want);
}

TEST(ReadAhead, SkipsWhatTheReaderHasPassed) {
  FakeHint fake;
  fake.close_gate();
  {
    ReadAhead ra(fake.hint(), limits(1, 1000, 1000, 16));
    ra.add("a", 10);
    ASSERT_TRUE(fake.wait_for_calls(1));
    ra.add("b", 10);  // read by the reader while the thread is held up on a
    ra.add("c", 10);
    ra.advance(20);
    fake.open_gate();
    ASSERT_TRUE(fake.wait_for_calls(2));
  }
  const std::vector<Call> want = {{"a", 0, 10}, {"c", 0, 10}};
  EXPECT_EQ(fake.calls(), want);
}

TEST(ReadAhead, TakesFilesInBatchesWithinItsLimits) {
  FakeHint fake;
  fake.close_gate();
  ReadAhead ra(fake.hint(), limits(1, 1000, 1000, 4));
  int added = 0;
  while (ra.wants_more()) {
    ra.add("f" + std::to_string(added), 10);
    ++added;
  }
  EXPECT_EQ(added, 4);  // max_files
  ra.advance(10);       // one file read: not yet half empty
  EXPECT_FALSE(ra.wants_more());
  ra.advance(10);
  EXPECT_TRUE(ra.wants_more());
  ra.cancel();
  // The window in bytes bounds it as well.
  int big = 0;
  while (ra.wants_more()) {
    ra.add("big", 400);
    ++big;
  }
  EXPECT_EQ(big, 3);  // 0, 400, 800: the next would start beyond 1000
  fake.open_gate();
}

TEST(ReadAhead, CancelAndDestructionDoNotWaitForAHintHeldUp) {
  FakeHint fake;
  fake.close_gate();
  {
    ReadAhead ra(fake.hint(), limits(1, 1000, 1000, 16));
    ra.add("slow", 10);
    ra.add("next", 10);
    ASSERT_TRUE(fake.wait_for_calls(1));
    // Returns while the hint of "slow" is still held up, and drops "next".
    ra.cancel();
    EXPECT_EQ(fake.running(), 1);
    ra.add("after", 10);  // a new reading order starts at 0
    fake.open_gate();
    ASSERT_TRUE(fake.wait_for_calls(2));
  }
  // Destruction joined the thread: no hint is under way or begins later.
  EXPECT_EQ(fake.running(), 0);
  const std::vector<Call> want = {{"slow", 0, 10}, {"after", 0, 10}};
  EXPECT_EQ(fake.calls(), want);
}

#ifndef _WIN32  // the system hints of this build
TEST(ReadAhead, SystemHintLeavesFilesAsTheyAreAndNeverBlocksOnAPipe) {
  char tmpl[] = "/tmp/vizburn-readahead-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string file = dir + "/data.bin";
  const std::string pipe = dir + "/pipe";
  {
    std::ofstream f(file, std::ios::binary);
    f << std::string(10000, 'x');
  }
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading would wait for a writer that never comes.
  will_read(pipe, 0, 4096);
  will_read(file, 0, 10000);
  will_read(dir + "/missing", 0, 10);
  FileStatus st;
  ASSERT_EQ(stat64(file, st), 0);
  EXPECT_EQ(st.size, 10000u);
  std::filesystem::remove_all(dir);
}

#endif  // !_WIN32

}  // namespace
}  // namespace viz::fs

namespace viz::fs {
namespace {

TEST(TreeReadAhead, ListsEveryDirectoryOnceDepthFirst) {
  // A tree of fake directories: "r" holds a and b, a holds a1 and a2.
  const std::map<std::string, std::vector<std::string>> tree = {{"r", {"r/a", "r/b"}},
                                                                {"r/a", {"r/a/a1", "r/a/a2"}},
                                                                {"r/a/a1", {}},
                                                                {"r/a/a2", {}},
                                                                {"r/b", {}}};
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> listed;
  {
    TreeReadAhead ra(
        "r",
        [&](const std::string& path, std::vector<std::string>& subdirs, const std::atomic<bool>&) {
          std::lock_guard<std::mutex> lk(m);
          listed.push_back(path);
          subdirs = tree.at(path);
          cv.notify_all();
        },
        1);
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return listed.size() >= 5; }));
  }
  const std::vector<std::string> want = {"r", "r/a", "r/a/a1", "r/a/a2", "r/b"};
  EXPECT_EQ(listed, want);
}

TEST(TreeReadAhead, DestructionEndsAListingUnderWay) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool saw_stop = false;
  {
    TreeReadAhead ra(
        "r",
        [&](const std::string&, std::vector<std::string>&, const std::atomic<bool>& stop) {
          std::unique_lock<std::mutex> lk(m);
          entered = true;
          cv.notify_all();
          // A directory that would take without end: it looks at `stop`.
          while (!stop.load()) cv.wait_for(lk, std::chrono::milliseconds(1));
          saw_stop = true;
        },
        2);
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return entered; }));
  }
  EXPECT_TRUE(saw_stop);
}

#ifndef _WIN32  // the system listing of this build, with links
TEST(TreeReadAhead, SystemListingNamesSubdirectoriesAndFollowsNoLinks) {
  char tmpl[] = "/tmp/vizburn-treeahead-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.c_str(), (dir + "/loop").c_str()), 0);
  { std::ofstream(dir + "/file") << "x"; }
  std::vector<std::string> subdirs;
  const std::atomic<bool> stop{false};
  will_list(dir, subdirs, stop);
  EXPECT_EQ(subdirs, std::vector<std::string>{dir + "/sub"});
  subdirs.clear();
  will_list(dir + "/missing", subdirs, stop);
  EXPECT_TRUE(subdirs.empty());
  std::filesystem::remove_all(dir);
}

#endif  // !_WIN32

}  // namespace
}  // namespace viz::fs
