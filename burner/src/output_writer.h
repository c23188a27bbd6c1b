// The output writer: the one buffer through which every byte of an image
// passes on its way to the image file and the disc. The buffer is the data
// area of the drive's write request, so flushed sectors reach the drive
// without a copy.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/sector.h"
#include "buffer_queue.h"
#include "burner/diagnostics.h"
#include "drive/drive_control.h"
#include "iso/image_sink.h"
#include "platform/fs.h"
#include "tree/pending_files.h"

namespace viz::drive {
class RecordingSession;
class DriveControl;
}  // namespace viz::drive

namespace viz::burner {

class JobRunner;

constexpr std::uint32_t kOutputBufferBytes = 32768;
// With no disc to feed, the image file takes larger writes: 16 sectors of
// buffer per write cost a system call per 32 KiB, which halves the rate a
// file system can take. Not larger than 256 KiB: writes of 1 MiB and more
// into fresh pages of the cache ran four to ten times slower on Linux 6.18
// (the cache then asks for large folios, which can mean compaction).
constexpr std::uint32_t kFileOnlyBufferBytes = 256u << 10;
// Files from this size on are copied by the system when only an image file
// is written; progress and stop requests are looked at every kDirectCopyChunk.
constexpr std::uint64_t kDirectCopyMinBytes = 1ull << 20;
constexpr std::uint64_t kDirectCopyChunk = 8ull << 20;
// ...and at most a hundredth of the image, so that progress comes in steps
// of 1 percent however small the image (a line per 5 percent is promised).
constexpr std::uint64_t kDirectCopyReportsPerImage = 100;
// The system copies between files fast only when source and destination
// pages line up: a file that starts on an odd sector of the image goes
// through the buffer instead, which is two to three times faster then.
constexpr std::uint64_t kDirectCopyAlignment = 4096;
// Each system copy ends on this boundary of the image where it can: a copy
// that starts off it runs a third slower, even with the pages lined up (the
// file system keeps large pages, 2 MiB at most, on such boundaries). Only
// where the calls split the copy changes, not what goes where.
constexpr std::uint64_t kDirectCopyBoundary = 2ull << 20;

// Buffers of up to kMaxWriteSectors that the source is read into ahead of
// the disc's WRITE(10)s: 2 MiB in all, beside the drive's own buffer.
constexpr std::size_t kDiscFeedBuffers = 16;

// Copies into a regular image file of its own (no disc, no pipe): the
// files go to their own places from this many threads at once, each with a
// buffer of kParallelBufferBytes for the files it reads itself; a run of
// small files is read into it and written with one call. A large file is
// copied in pieces of at most kParallelChunk, so that the threads share it
// in image order and the read-ahead keeps its order.
constexpr unsigned kCopyThreads = 4;
// 128 KiB a thread: twice that measured no faster and cost half a MiB.
constexpr std::uint32_t kParallelBufferBytes = 128u << 10;
constexpr std::uint64_t kParallelChunk = 8ull << 20;

// A source file that held more bytes once copied than the image holds of it:
// its place in the pending list and its size then.
struct GrownFile {
  std::size_t index;
  std::uint64_t size_now;
};

// The writer's read-ahead sleeps until a read has met data that was not
// cached (see copy_file): a cached tree is read fastest without it.
inline fs::ReadAheadLimits writer_read_ahead_limits() {
  fs::ReadAheadLimits limits;
  limits.sleep_until_woken = true;
  limits.always_bytes = kDirectCopyMinBytes;
  return limits;
}

class OutputWriter final : public iso::ImageSink {
 public:
  // `copy_threads`: how many threads copy_files takes (0: none, the files
  // go one after another through copy_file).
  OutputWriter(drive::DriveControl& drive, JobRunner& runner,
               fs::ReadAhead::Hint read_ahead_hint = fs::will_read,
               fs::ReadAheadLimits read_ahead_limits = writer_read_ahead_limits(),
               unsigned copy_threads = kCopyThreads);

  // Fill 0, counts 0, no files: the start of every job and size query. The
  // buffer is the drive's write request again.
  void clear();
  // For a job without a disc target: the larger buffer of the writer's own.
  // Called before the first byte is written.
  HRESULT use_file_only_buffer();
  // The job's disc target: its session receives every flushed buffer until
  // it is set to null (or the next clear). None by default.
  void set_disc(drive::RecordingSession* disc) { disc_ = disc; }

  HRESULT write_output(const void* bytes, std::uint32_t n) override;
  StopLevel get_stop_level() override;
  // Sends the buffered bytes, zero-padded to whole sectors, to the disc (when
  // one is set) and to the image file (when one is open).
  HRESULT flush_output();

  // Runs `produce` (what writes the image through write_output and
  // copy_file) on a thread of its own, which reads the source into a
  // bounded queue of buffers (kDiscFeedBuffers, each one WRITE(10) of the
  // disc's, checksummed there), while the calling thread sends them to the
  // disc and then to the image file, in order, with the progress reports.
  // The last buffer is flushed at the producer's end. The first failure of
  // either side ends both, a stop request either side's next buffer; the
  // result is the first failure, with the reasons the producer's checks gave
  // reported again on the calling thread. A disc must be set.
  HRESULT feed_disc(const std::function<HRESULT()>& produce);

  // Streams `size` bytes of an open file through the buffer, reading straight
  // into it, and pads the last partial sector with zeros. A read error fails
  // with the runtime's code; a file that ends early fails with
  // HRESULT_FROM_WIN32(ERROR_HANDLE_EOF): zeros never stand in for data.
  // The bytes read are reported to read_ahead as they are consumed; while it
  // sleeps, the file is first read from the cache alone, and a read that
  // finds data missing there wakes it. `name` names the file in the
  // reason of a failed read. `size_after`, when given, gets the file's size
  // once it is copied: more than `size` for a file that grew meanwhile, of
  // which the image holds the first `size` bytes all the same (its layout
  // is fixed).
  HRESULT copy_file(fs::File& file, std::uint64_t size, std::string_view name = {},
                    std::uint64_t* size_after = nullptr);

  // Whether copy_files can take the files: only an image file that is a
  // regular file, no disc, nothing observing the buffers, and a system with
  // positioned copies. Otherwise they go one after another through copy_file.
  bool copies_in_parallel() const;
  // Copies every file of `files` (generated contents or source files), with
  // the empty sectors after each when `pads`, into the image file right
  // after what has been written, from kCopyThreads threads at once; the
  // bytes land where one copy_file after the other would put them. The
  // counts, the progress and the read-ahead advance as they do there, the
  // first failure of any thread ends them all (its reason names the file),
  // and a stop request ends them at their next piece. S_FALSE when no thread
  // could be started: nothing was copied. `grown` gets the files that grew,
  // in list order; `sectors` the sectors the files and their gaps took.
  HRESULT copy_files(const tree::PendingFiles& files, bool pads, std::vector<GrownFile>& grown,
                     std::uint32_t& sectors);

  // Sees every buffer handed to the targets, in image order, on the job's
  // thread; while one is set no file is copied past the buffer. Set it while
  // no job runs; none: nothing sees them.
  void set_observer(OutputObserver observer) { observer_ = std::move(observer); }

  // The checksums of the buffers sent to the disc, kept for a read-back
  // comparison; cleared at the start of each write job.
  void clear_checksums();
  std::vector<BufferChecksum> checksums() const;

  // --- The image file target. Created (truncated) for writing; a write that
  // a full pipe holds up ends at a stop request. The system's error, 0 on
  // success.
  int create_image_file(const std::string& path);
  bool image_file_open() const { return image_file_.is_open(); }
  int image_file_status(fs::FileStatus& st) const { return image_file_.status(st); }
  // Data that did not reach the file is found here at the latest. Room set
  // aside past what was written (a job that ended early) is given back.
  int close_image_file();

  // --- An image file as the source: opened for reading with its size in
  // bytes, taken when it was looked at; copied whole through copy_file.
  int open_source_image(const std::string& path, std::uint64_t bytes);
  HRESULT copy_source_image(std::string_view name, std::uint64_t* size_after = nullptr);
  std::uint64_t source_image_bytes() const { return source_bytes_; }
  void close_source_image() { source_image_file_.close(); }

  // The image's size in sectors, once the job has settled it: progress is
  // counted against it, and other threads may read it from then on.
  void settle_image_size(std::uint32_t sectors);
  std::uint32_t image_sectors() const { return image_sectors_; }
  // image_sectors() for other threads (the progress display's rate); 0 until
  // it is settled.
  std::uint32_t announced_sectors() const { return announced_sectors_.load(); }
  // Sectors handed to the targets since clear().
  std::uint32_t flushed_sectors() const { return flushed_sectors_; }

  // --- The read-ahead, which brings the files still to be copied into the
  // system's cache ahead of copy_file, in the order they are queued.
  bool read_ahead_wants_more() { return read_ahead_.wants_more(); }
  void queue_read_ahead(const std::string& path, std::uint64_t size) {
    read_ahead_.add(path, size);
  }
  // Drops what is queued and not yet read.
  void cancel_read_ahead() { read_ahead_.cancel(); }

 private:
  HRESULT make_room();
  void report_progress();
  // The producer's flush while the disc is fed: the buffer's checksums
  // taken, the buffer handed to the sending side and the next one taken.
  HRESULT hand_over();
  // The sending side of feed_disc, on the calling thread.
  HRESULT send_fed_buffers();
  // What the image file and the observer receive of `bytes`.
  HRESULT write_image_file(const std::uint8_t* bytes, std::uint32_t n);
  // The whole sectors of a large file, copied by the system straight into
  // the image file (only when no disc is fed). Advances `copied`.
  HRESULT copy_whole_sectors(fs::File& file, std::uint64_t size, std::uint64_t& copied);

  struct ParallelCopy;
  friend struct ParallelCopy;

  std::uint32_t image_sectors_ = 0;
  std::atomic<std::uint32_t> announced_sectors_{0};
  // Size of an image-file source, taken when it was opened.
  std::uint64_t source_bytes_ = 0;
  std::uint32_t flushed_sectors_ = 0;
  OutputObserver observer_;
  fs::File image_file_;
  fs::File source_image_file_;
  fs::ReadAhead read_ahead_;

  drive::DriveControl& drive_;
  drive::RecordingSession* disc_ = nullptr;
  JobRunner& runner_;
  std::uint8_t* buffer_;
  std::uint32_t capacity_ = kOutputBufferBytes;
  std::uint32_t fill_ = 0;
  std::unique_ptr<std::uint8_t[]> file_only_buffer_;
  // Set once the image file's room was set aside (use_file_only_buffer).
  bool reserved_ = false;
  unsigned copy_threads_;
  mutable std::mutex checksums_lock_;
  std::vector<BufferChecksum> checksums_;

  // A buffer of the disc feed: the request layout's header and sense, then
  // its sectors, with their checksums in 16-sector parts.
  struct FedSectors {
    std::uint32_t sectors = 0;
    std::array<std::uint64_t, drive::kMaxWriteSectors / drive::kWriteBufferSectors> sums{};
  };
  using FeedQueue = BufferQueue<FedSectors>;
  FeedQueue feed_;
  // The producer's buffer and its sectors ahead of the disc, while fed.
  FeedQueue::Buffer* fed_ = nullptr;
  bool feeding_ = false;
  std::uint32_t queued_sectors_ = 0;
};

}  // namespace viz::burner
