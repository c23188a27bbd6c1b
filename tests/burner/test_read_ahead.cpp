// The read-ahead in the write pass: it follows the image order and never
// holds up the end of a cancelled job.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "burner_fixture.h"
#include "drive/drive_control.h"
#include "image_composer.h"
#include "job_runner.h"
#include "output_writer.h"
#include "support/gated_hint.h"
#include "write_job.h"

namespace viz::test {
namespace {

// The first sector boundary at which `data` lies in `image`; image.size() if none.
std::size_t sector_of(const std::vector<unsigned char>& image,
                      const std::vector<unsigned char>& data) {
  // The head first: ThreadSanitizer checks the whole range of every memcmp,
  // however soon it differs, which made a whole-length compare at every
  // sector take seconds.
  const std::size_t head = std::min<std::size_t>(data.size(), 64);
  for (std::size_t at = 0; at + data.size() <= image.size(); at += 2048) {
    if (std::memcmp(data.data(), image.data() + at, head) == 0 &&
        std::memcmp(data.data(), image.data() + at, data.size()) == 0)
      return at;
  }
  return image.size();
}

// Bytes of a stream of their own for each seed, so that no sector of one
// file begins like a sector of another (or of itself).
std::vector<unsigned char> own_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<unsigned char> v(n);
  std::uint32_t x = 2463534242u + seed;  // xorshift32
  for (unsigned char& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 24);
  }
  return v;
}

// The read-ahead follows the one reader of the files copied one after
// another (the parallel copy is tested in test_parallel_copy.cpp).
constexpr unsigned kOneAfterAnother = 0;

struct ReadAheadJob : ::testing::Test {
  NoJobHost host;
  devices::DeviceSource machine;
  drive::DriveControl drive{host, machine, system_clock()};
  burner::JobRunner runner;
  TempDir src;
  TempDir out;

  void SetUp() override {
    for (int i = 0; i < 20; ++i)
      src.write("f" + std::to_string(100 + i) + ".bin", own_bytes(300000, i));
  }
  // The sector of `image` at which file i (f1xx.bin) lies.
  std::uint32_t sector_in(const std::vector<unsigned char>& image, int i) const {
    return static_cast<std::uint32_t>(
        sector_of(image, read_all(src.file("f" + std::to_string(100 + i) + ".bin"))) / 2048);
  }
  // The write job for the folder into an image file, run on this thread
  // with the given writer and composer.
  HRESULT write(burner::OutputWriter& writer, burner::ImageComposer& composer) {
    burner::JobSettings settings;
    settings.input_path = src.path();
    settings.iso_output_file = out.file("o.iso");
    return burner::WriteJob({settings, drive, runner, writer, composer, system_clock()},
                            /*test=*/false)
        .run();
  }
};

// A read-ahead hint held up until released, as on a storage that does not
// answer; the cancel comes when the first hint begins.
GatedHint* g_held = nullptr;
burner::JobRunner* g_runner = nullptr;
const burner::OutputWriter* g_writer = nullptr;
// The writer waits for a hint only once it has flushed past this sector:
// the reports before it come while no file is queued, so no hint can begin.
std::uint32_t g_files_from = 0;

TEST_F(ReadAheadJob, CancelEndsTheWritePassWhileAReadAheadIsHeldUp) {
  {
    // Where the files begin in the image: the structures before them are
    // written before the first file is queued.
    burner::OutputWriter writer{drive, runner,
                                [](const std::string&, std::uint64_t, std::uint64_t) {},
                                fs::ReadAheadLimits{}, kOneAfterAnother};
    burner::ImageComposer composer{writer};
    ASSERT_EQ(write(writer, composer), S_OK);
    const auto image = read_all(out.file("o.iso"));
    g_files_from = sector_in(image, 0);
    for (int i = 1; i < 20; ++i) g_files_from = std::min(g_files_from, sector_in(image, i));
  }
  GatedHint held;
  held.close_gate();
  g_held = &held;
  g_runner = &runner;
  // Cancel arrives, on the writer's first progress report among the files,
  // while a read-ahead is under way and held up.
  runner.set_callback([](LONG, LONG, LONG, const char*) {
    if (g_writer->flushed_sectors() <= g_files_from) return;
    if (g_held->wait_for_calls(1)) g_runner->set_stop_level(StopLevel::kCancelRequested);
  });
  {
    burner::OutputWriter writer{drive, runner, held.hint(), fs::ReadAheadLimits{},
                                kOneAfterAnother};
    burner::ImageComposer composer{writer};
    g_writer = &writer;
    EXPECT_EQ(write(writer, composer), E_ABORT);
    // The pass has ended though the read-ahead has not come back.
    EXPECT_GE(held.running(), 1);
    held.open_gate();
  }
  runner.set_callback(nullptr);
  // Destroying the writer joined its read-ahead threads. All 20 files were
  // queued at once; the pass's end dropped the queue, so no more were
  // hinted than the threads held when it ended.
  EXPECT_EQ(held.running(), 0);
  EXPECT_LE(held.calls().size(), fs::ReadAheadLimits{}.threads);
}

TEST_F(ReadAheadJob, HintsOnlyTheCopiedFilesAtMostOnceAndChangesNothingWritten) {
  std::vector<std::string> hinted;
  std::mutex m;
  std::vector<unsigned char> with, without;
  const auto record = [&](const std::string& path, std::uint64_t, std::uint64_t) {
    std::lock_guard<std::mutex> lk(m);
    hinted.push_back(path);
  };
  const auto nothing = [](const std::string&, std::uint64_t, std::uint64_t) {};
  for (auto* image : {&with, &without}) {
    burner::OutputWriter writer{drive, runner,
                                image == &with ? fs::ReadAhead::Hint(record) : nothing,
                                fs::ReadAheadLimits{}, kOneAfterAnother};
    burner::ImageComposer composer{writer};
    ASSERT_EQ(write(writer, composer), S_OK);
    *image = read_all(out.file("o.iso"));
  }
  std::lock_guard<std::mutex> lk(m);
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) files.push_back(src.file("f" + std::to_string(100 + i) + ".bin"));
  // A file the writer has already read by the time a thread comes to it is
  // passed over, so not every file need be hinted.
  std::sort(hinted.begin(), hinted.end());
  EXPECT_EQ(std::adjacent_find(hinted.begin(), hinted.end()), hinted.end());
  for (const std::string& p : hinted)
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), p)) << p;
  // Every file's data lies where it lies without the read-ahead.
  ASSERT_EQ(with.size(), without.size());
  for (const std::string& f : files) {
    const auto data = read_all(f);
    const std::size_t a = sector_of(with, data);
    ASSERT_NE(a, with.size()) << f;
    EXPECT_EQ(a, sector_of(without, data)) << f;
  }
}

#ifndef _WIN32
// Lets the file's pages go from the page cache, where the file system lets
// them; false when its first page stayed.
bool evict(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  unsigned char in = 1;
  if (map != MAP_FAILED) {
    if (::mincore(map, 4096, &in) != 0) in = 1;
    ::munmap(map, 4096);
  }
  ::close(fd);
  return (in & 1) == 0;
}

GatedHint* g_hints = nullptr;

TEST_F(ReadAheadJob, SleepsOnACachedTreeAndWakesAtTheFirstFileNotCached) {
  GatedHint hints;
  std::vector<unsigned char> cached, uncached;
  {
    // The files were just written: all cached, none hinted.
    burner::OutputWriter writer{drive, runner, hints.hint(), burner::writer_read_ahead_limits(),
                                kOneAfterAnother};
    burner::ImageComposer composer{writer};
    ASSERT_EQ(write(writer, composer), S_OK);
    cached = read_all(out.file("o.iso"));
  }
  EXPECT_TRUE(hints.calls().empty());
  // The file after f110 in the image: the one queued first once f110 has
  // woken the read-ahead. (Found before the files leave the cache, since
  // finding it reads them.)
  const std::uint32_t woken_at = sector_in(cached, 10);
  g_files_from = static_cast<std::uint32_t>(cached.size() / 2048);
  for (int i = 0; i < 20; ++i) {
    const std::uint32_t at = sector_in(cached, i);
    if (at > woken_at) g_files_from = std::min(g_files_from, at);
  }
  bool evicted = true;
  for (int i = 10; i < 20; ++i) evicted &= evict(src.file("f" + std::to_string(100 + i) + ".bin"));
  if (!evicted) GTEST_SKIP() << "this file system keeps the files cached";
  {
    // From f110 on they come from storage: the read that meets it wakes the
    // read-ahead, and the files after it are hinted. The writer waits, at
    // its first buffer past the start of the next file (by then queued),
    // for the first hint, so the read-ahead cannot fall behind it here.
    burner::OutputWriter writer{drive, runner, hints.hint(), burner::writer_read_ahead_limits(),
                                kOneAfterAnother};
    burner::ImageComposer composer{writer};
    g_writer = &writer;
    g_hints = &hints;
    runner.set_callback([](LONG, LONG, LONG, const char*) {
      // Past the start of the file after f110, f110 has been read from storage.
      if (g_writer->flushed_sectors() > g_files_from) g_hints->wait_for_calls(1);
    });
    EXPECT_EQ(write(writer, composer), S_OK);
    runner.set_callback(nullptr);
    uncached = read_all(out.file("o.iso"));
  }
  const std::vector<HintCall> calls = hints.calls();
  ASSERT_FALSE(calls.empty());
  for (const HintCall& c : calls) {
    EXPECT_GT(c.path, src.file("f110.bin")) << "hinted before storage was met";
    EXPECT_LE(c.path, src.file("f119.bin"));
  }
  // Every file's data lies where it lies when read from the cache.
  ASSERT_EQ(cached.size(), uncached.size());
  for (int i = 0; i < 20; ++i) {
    const auto data = read_all(src.file("f" + std::to_string(100 + i) + ".bin"));
    const std::size_t at = sector_of(cached, data);
    ASSERT_NE(at, cached.size()) << i;
    EXPECT_EQ(at, sector_of(uncached, data)) << i;
  }
}
#endif  // !_WIN32

}  // namespace
}  // namespace viz::test
