// The read-ahead: what it hints and when, and that stopping it never waits
// for a hint that is held up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#endif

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
#include "support/temp_folder.h"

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

TEST(ReadAhead, AsleepItPassesSmallFilesOverUntilWokenAndSleepsAgainOnCancel) {
  FakeHint fake;
  ReadAheadLimits l = limits(1, 1000, 100, 16);
  l.sleep_until_woken = true;
  l.always_bytes = 200;
  std::vector<Call> want;
  {
    ReadAhead ra(fake.hint(), l);
    // In step with the reader: one file passed over at a time, none hinted.
    EXPECT_FALSE(ra.awake());
    ASSERT_TRUE(ra.wants_more());
    ra.add("a", 10);
    EXPECT_FALSE(ra.wants_more());
    ra.advance(10);
    ASSERT_TRUE(ra.wants_more());
    ra.add("b", 20);
    ra.advance(20);
    // The reader met data that was not cached: the files after it are
    // hinted at their places in the order (c at 30, d at 35).
    ra.wake();
    EXPECT_TRUE(ra.awake());
    ASSERT_TRUE(ra.wants_more());
    ra.add("c", 5);
    ra.add("d", 7);
    ASSERT_TRUE(fake.wait_for_calls(2));
    want = {{"c", 0, 5}, {"d", 0, 7}};
    EXPECT_EQ(fake.calls(), want);
    // A new order starts asleep; a file of always_bytes wakes it by itself.
    ra.cancel();
    EXPECT_FALSE(ra.awake());
    ra.add("e", 10);
    ra.advance(10);
    ra.add("large", 250);
    EXPECT_TRUE(ra.awake());
    ASSERT_TRUE(fake.wait_for_calls(5));
  }
  want.insert(want.end(), {{"large", 0, 100}, {"large", 100, 100}, {"large", 200, 50}});
  EXPECT_EQ(fake.calls(), want);
}

#ifndef _WIN32  // the system hints of this build
TEST(ReadAhead, SystemHintLeavesFilesAsTheyAreAndNeverBlocksOnAPipe) {
  const test::TempFolder folder;
  const std::string& dir = folder.path();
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
}

// Whether the file's first page is in the page cache.
bool first_page_cached(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  unsigned char in = 0;
  const bool ok = map != MAP_FAILED && ::mincore(map, 4096, &in) == 0;
  if (map != MAP_FAILED) ::munmap(map, 4096);
  ::close(fd);
  return ok && (in & 1) != 0;
}

TEST(ReadAhead, CachedReadTakesOnlyWhatTheCacheHoldsAndMovesThePosition) {
  const test::TempFolder folder;
  const std::string& dir = folder.path();
  const std::string path = dir + "/data.bin";
  std::string data(65536, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  { std::ofstream(path, std::ios::binary) << data; }
  std::string got(data.size() + 10, '\0');
  int err = 0;
  {
    // Cached: what it returns is the file's, and the plain read goes on
    // where it stopped. The file is read into the cache just before; a
    // machine short of memory (other tests writing gigabytes) may still
    // drop it in between, so that is tried a few times.
    File f;
    std::size_t first = 0;
    for (int attempt = 0; attempt < 5 && first < 1000; ++attempt) {
      File fill;
      ASSERT_EQ(fill.open_read(path), 0);
      ASSERT_EQ(fill.read(got.data(), data.size(), err), data.size());
      ASSERT_EQ(f.open_read(path), 0);
      first = f.read_cached(got.data(), 1000);
      if (first < 1000) f.close();
    }
    ASSERT_EQ(first, 1000u);
    EXPECT_EQ(f.read(got.data() + 1000, got.size() - 1000, err), data.size() - 1000);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got.substr(0, data.size()), data);
    EXPECT_EQ(f.read_cached(got.data(), 10), 0u);  // at the end
  }
  // Out of the cache (where the file system lets a file go): nothing comes
  // without storage, and the plain read still has it all.
  {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  if (!first_page_cached(path)) {
    File f;
    ASSERT_EQ(f.open_read(path), 0);
    got.assign(got.size(), '\0');
    const std::size_t cached = f.read_cached(got.data(), data.size());
    EXPECT_LT(cached, data.size());
    EXPECT_EQ(cached + f.read(got.data() + cached, data.size() - cached, err), data.size());
    EXPECT_EQ(got.substr(0, data.size()), data);
  }
  File none;
  EXPECT_EQ(none.read_cached(got.data(), 10), 0u);  // not open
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
  const test::TempFolder folder;
  const std::string& dir = folder.path();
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
}

#endif  // !_WIN32

}  // namespace
}  // namespace viz::fs
