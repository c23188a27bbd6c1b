// The copy of a folder's files from several threads into a regular image
// file: the image it writes is the one the copy of one file after another
// writes, its failures name the file, and a cancel ends it.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "burner_fixture.h"
#include "drive/drive_control.h"
#include "dvd_test_support.h"
#include "image_composer.h"
#include "job_runner.h"
#include "output_writer.h"
#include "write_job.h"

namespace viz::test {
namespace {

// Bytes of a stream of their own for each seed, so that misplaced data
// cannot match.
std::vector<unsigned char> own_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<unsigned char> v(n);
  std::uint32_t x = 2463534242u + seed * 2654435761u;  // xorshift32
  for (unsigned char& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x >> 24);
  }
  return v;
}

// Each job's progress, as its callback saw it.
std::mutex g_reports_lock;
std::vector<LONG>* g_reports = nullptr;

// The runner of the job under way.
burner::JobRunner* g_runner = nullptr;

struct ParallelCopy : ::testing::Test {
  NoJobHost host;
  devices::DeviceSource machine;
  drive::DriveControl drive{host, machine, system_clock()};
  // Called with every report of the next jobs; none: nothing.
  ProgressCallback callback_ = nullptr;
  TempDir src;
  TempDir out;

  // The write job for the folder into out/name, with `threads` copying
  // (0: one file after another), the image's date and volume sets fixed
  // (16 characters: taken as they are).
  HRESULT write(unsigned threads, const std::string& name, bool keep_reports = false) {
    // A runner of its own: its first report keeps the figure of the last job.
    burner::JobRunner runner;
    if (callback_) runner.set_callback(callback_);
    g_runner = &runner;
    burner::OutputWriter writer{drive, runner, fs::will_read, burner::writer_read_ahead_limits(),
                                threads};
    burner::ImageComposer composer{writer};
    composer.set_identity(
        burner::ImageIdentity{1780000000, "0123456789ABCDEF", "FEDCBA9876543210"});
    burner::JobSettings settings;
    settings.input_path = src.path();
    settings.iso_output_file = out.file(name);
    std::vector<LONG> reports;
    if (keep_reports) {
      g_reports = &reports;
      runner.set_callback([](LONG, LONG, LONG complete, const char*) {
        std::lock_guard<std::mutex> lk(g_reports_lock);
        g_reports->push_back(complete);
      });
    }
    const HRESULT hr = burner::WriteJob({settings, drive, runner, writer, composer, system_clock()},
                                        /*test=*/false)
                           .run();
    if (keep_reports) {
      g_reports = nullptr;
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << "progress went back";
      EXPECT_FALSE(reports.empty());
    }
    return hr;
  }
  void expect_same_image_either_way() {
    for (const unsigned threads : {1u, 2u, burner::kCopyThreads}) {
      SCOPED_TRACE(threads);
      ASSERT_EQ(write(0, "one.iso"), S_OK);
      ASSERT_EQ(write(threads, "parallel.iso", /*keep_reports=*/true), S_OK);
      const auto one = read_all(out.file("one.iso"));
      const auto parallel = read_all(out.file("parallel.iso"));
      ASSERT_EQ(parallel.size(), one.size());
      EXPECT_TRUE(parallel == one) << "the images differ";
    }
  }
};

TEST_F(ParallelCopy, ManySmallFilesMakeTheImageOfOneCopyAfterAnother) {
  // Sizes around the sector and the thread buffer: runs of files share a
  // write, a file larger than the buffer takes several, empty files none.
  const std::size_t sizes[] = {1,      2047,   2048,   2049,   4096, 0,     100000, 131071,
                               131072, 131073, 262145, 300000, 7,    65536, 1048575};
  int n = 0;
  for (int d = 0; d < 6; ++d) {
    for (const std::size_t size : sizes) {
      ++n;
      src.write("d" + std::to_string(d) + "/f" + std::to_string(n), own_bytes(size, n));
    }
  }
  expect_same_image_either_way();
}

TEST_F(ParallelCopy, LargeFilesAndDvdVideoGapsMakeTheImageOfOneCopyAfterAnother) {
  // Large files at sectors that line up with pages and at sectors that do
  // not, ends inside a sector, and the empty sectors after the DVD-Video files.
  dvd::testing::write_sample_disc(src, "");
  src.write("a_large.bin", own_bytes((3u << 20) + 5, 1));
  src.write("b_small.bin", own_bytes(2048, 2));
  src.write("c_large.bin", own_bytes((9u << 20) + 2048, 3));
  src.write("d_small.bin", own_bytes(3000, 4));
  src.write("e_large.bin", own_bytes(1u << 20, 5));
  expect_same_image_either_way();
}

// A file that cannot be read any more once the tree was scanned, in the
// middle of many: the job fails with the reason that names it, as the copy
// of one file after another does.
TEST_F(ParallelCopy, AFileThatFailsMidCopyEndsTheCopyWithItsName) {
  struct Case {
    const char* what;
    std::size_t size;  // of the file before it changes
    void (*change)(const std::string& path);
    HRESULT hr;  // 0: the system's word for it
    const char* words;
  };
  const Case cases[] = {
      {"shrunk", 30000, [](const std::string& p) { std::filesystem::resize_file(p, 1000); },
       HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), " ended early"},
      {"large and shrunk", 5u << 20,
       [](const std::string& p) { std::filesystem::resize_file(p, (2u << 20) + 7); },
       HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), " ended early"},
      {"a folder now", 30000,
       [](const std::string& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       0,
#ifdef _WIN32
       " could not be opened for reading"},  // Windows opens no folder as a file
#else
       " could not be read"},  // it opens, and every read fails
#endif
      {"gone", 30000, [](const std::string& p) { std::filesystem::remove(p); },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), " could not be opened for reading"},
  };
  for (int i = 0; i < 200; ++i)
    src.write("f" + std::to_string(1000 + i), own_bytes(20000 + 37 * i, i));
  static std::string g_victim;
  static std::string g_image;
  static void (*g_change)(const std::string&) = nullptr;
  g_victim = src.file("f1100b");
  g_image = out.file("o.iso");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(g_victim);
    std::filesystem::remove(g_image);
    src.write("f1100b", own_bytes(c.size, 7));
    g_change = c.change;
    // The file changes once the image is sized and its file created.
    callback_ = [](LONG, LONG, LONG, const char*) {
      if (g_change == nullptr || !std::filesystem::exists(g_image)) return;
      g_change(g_victim);
      g_change = nullptr;
    };
    viz::burner::ReasonLog log;
    HRESULT hr;
    {
      const CheckTraceScope trace(log.sink());
      hr = write(burner::kCopyThreads, "o.iso");
    }
    callback_ = nullptr;
    EXPECT_EQ(g_change, nullptr) << "the file was never changed";
    ASSERT_TRUE(FAILED(hr));
    if (c.hr != 0) {
      EXPECT_EQ(hr, c.hr) << std::hex << hr;
    }
    EXPECT_EQ(log.reason_for(hr).rfind(g_victim + c.words, 0), 0u) << log.reason_for(hr);
  }
}

TEST_F(ParallelCopy, CancelEndsTheCopyAtTheThreadsNextPiece) {
  // Many files, so that much is left when the cancel comes at the first
  // report of the copy.
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i)
    src.write("f" + std::to_string(10000 + i), own_bytes(8192, static_cast<std::uint32_t>(i)));
  ASSERT_EQ(write(0, "whole.iso"), S_OK);
  const auto whole = read_all(out.file("whole.iso"));
  // The last file's data lies in the image once it is whole.
  const auto last = read_all(src.file("f" + std::to_string(10000 + kFiles - 1)));
  ASSERT_NE(std::search(whole.begin(), whole.end(), last.begin(), last.end()), whole.end());
  // The first report past the structures before the files: the copy has
  // begun.
  static std::uint32_t g_files_from = 0;
  g_files_from = static_cast<std::uint32_t>(whole.size() / 2048);
  for (int i = 0; i < 3; ++i) {
    const auto data = read_all(src.file("f" + std::to_string(10000 + i)));
    const auto at = std::search(whole.begin(), whole.end(), data.begin(), data.end());
    ASSERT_NE(at, whole.end());
    g_files_from = std::min(g_files_from, static_cast<std::uint32_t>((at - whole.begin()) / 2048));
  }
  static LONG g_cancel_at = 0;
  g_cancel_at = static_cast<LONG>(std::uint64_t{g_files_from} * 10000 / (whole.size() / 2048));
  callback_ = [](LONG, LONG, LONG complete, const char*) {
    if (complete > g_cancel_at) g_runner->set_stop_level(StopLevel::kCancelRequested);
  };
  EXPECT_EQ(write(burner::kCopyThreads, "cancelled.iso"), E_ABORT);
  callback_ = nullptr;
  // The threads stopped long before the end: the last file never came.
  const auto cancelled = read_all(out.file("cancelled.iso"));
  EXPECT_LT(cancelled.size(), whole.size());
  EXPECT_EQ(std::search(cancelled.begin(), cancelled.end(), last.begin(), last.end()),
            cancelled.end());
}

}  // namespace
}  // namespace viz::test
