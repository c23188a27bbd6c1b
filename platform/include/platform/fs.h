// Stand-in for the ANSI directory enumeration and the runtime library's file
// functions. Runtime-library calls report C runtime errno values (which agree
// with the Windows runtime for the common codes: 2, 13, ...); the directory
// enumeration reports Windows system error numbers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com.h"

namespace viz::fs {

// Windows C runtime errno values.
constexpr int kErrPerm = 1;
constexpr int kErrNoEnt = 2;
constexpr int kErrIntr = 4;  // a wait given up at the caller's stop check
constexpr int kErrIo = 5;
constexpr int kErrNxIo = 6;  // among others: a pipe opened for writing that no program reads
constexpr int kErrBadF = 9;
constexpr int kErrAgain = 11;
constexpr int kErrNoMem = 12;
constexpr int kErrAccess = 13;
constexpr int kErrBusy = 16;
constexpr int kErrExist = 17;
constexpr int kErrNoDev = 19;
constexpr int kErrNotDir = 20;
constexpr int kErrIsDir = 21;
constexpr int kErrInval = 22;
constexpr int kErrNFile = 23;
constexpr int kErrMFile = 24;
constexpr int kErrFBig = 27;
constexpr int kErrNoSpc = 28;
constexpr int kErrSPipe = 29;
constexpr int kErrRoFs = 30;
constexpr int kErrPipe = 32;  // written into a pipe whose reader has gone
constexpr int kErrDeadLk = 36;
constexpr int kErrNameTooLong = 38;
constexpr int kErrNoSys = 40;
constexpr int kErrNotEmpty = 41;
constexpr int kErrIlSeq = 42;
constexpr int kErrLoop = 114;
constexpr int kErrNotSup = 129;
constexpr int kErrOverflow = 132;
constexpr int kErrTimedOut = 138;
constexpr int kErrTxtBsy = 139;

// The C runtime errno value for the system's errno value (the same number
// on Windows).
int runtime_errno(int system_errno);
// The Windows system error a C runtime errno value means, from the one
// table of them; ERROR_GEN_FAILURE for a value it does not hold, 0 for 0.
DWORD win32_from_runtime(int runtime_err);
// The Windows system error number for the system's errno value: the
// runtime's value, then the table.
DWORD win32_error(int system_errno);
// A runtime error in the Win32 facility, as the Windows error it means: an
// errno value taken as it is reads as another error (EIO 5 as access
// denied, ENOSPC 28 as out of paper). E_FAIL for 0 or less.
inline HRESULT hresult_from_runtime(int runtime_err) {
  return runtime_err > 0 ? HRESULT_FROM_WIN32(win32_from_runtime(runtime_err)) : E_FAIL;
}

enum class FileKind { kRegular, kDirectory, kPipe, kSocket, kDevice, kOther };

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
  std::uint32_t mode = 0;  // POSIX mode bits
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;  // user ID; 0 where the system has none
  bool is_directory() const;
  bool is_regular() const;
  bool is_fifo() const;  // a named or unnamed pipe
  // What the entry is beside a file or a folder: a pipe, a socket or a
  // device (kOther where the system tells nothing more).
  FileKind kind() const;
};

// 64-bit file status, following symbolic links. 0 or a runtime errno value.
int stat64(const std::string& path, FileStatus& out);
// Read-permission check. 0 or a runtime errno value.
int access_read(const std::string& path);
// Whether `path` itself is a symbolic link (not followed). False on Windows.
bool is_symbolic_link(const std::string& path);
// The absolute path that `path` leads to, every link followed; empty when it
// leads nowhere.
std::string resolved_path(const std::string& path);
// The name of the file system that holds `path` (links followed) when it is
// one the system makes up as it is read ("proc", "sysfs", ...), whose
// listings have no end and whose files no fixed size; empty for every other
// file system, and for a path that cannot be reached. Always empty on Windows.
std::string pseudo_file_system(const std::string& path);

// Directory enumeration. Names come in the order the system gives them, "."
// and ".." included when the system returns them. Closed on destruction.
class DirectoryListing {
 public:
  DirectoryListing() = default;
  ~DirectoryListing() { close(); }
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  // 0 or a Windows system error number.
  DWORD open(const std::string& dir_path);
  // False at the end of the listing (or on a read error, see last_error).
  bool next(std::string& name);
  DWORD last_error() const { return last_error_; }
  // Whether the name that next() gave last may be a symbolic link: the
  // listing's own type says so, or it says nothing. Never on Windows.
  bool last_maybe_link() const { return last_maybe_link_; }
  // stat64 and access_read of an entry of the open directory, by its name:
  // the same answers as for the joined path, without walking it again.
  int status_of(const std::string& name, FileStatus& out) const;
  int access_read_of(const std::string& name) const;
  // The same for an entry whose status `st` was just read, without asking
  // the system where the status alone grants reading: a file of the user's
  // own with the owner's read bit. Every other case (group, others, access
  // lists) is left to the system.
  int access_read_of(const std::string& name, const FileStatus& st) const;
  void close();

 private:
  void* dir_ = nullptr;
  DWORD last_error_ = 0;
  bool last_maybe_link_ = false;
  std::uint32_t user_ = 0;  // the process's real user at open()
};

// The status of many entries of one open directory at once, asked from a few
// threads: each answer from the system's caches costs about as much as the
// asking, so one thread alone leaves the scan of a cached folder waiting on
// system calls. Answers are the listing's status_of, in the names' order.
// Threads start with the first batch large enough to share, and are joined
// on destruction; one caller at a time.
class StatusBatch {
 public:
  static constexpr unsigned kHelperThreads = 3;  // beside the caller's own
  // Fewer names are asked by the caller's thread alone.
  static constexpr std::size_t kMinShared = 32;

  StatusBatch();
  ~StatusBatch();
  StatusBatch(const StatusBatch&) = delete;
  StatusBatch& operator=(const StatusBatch&) = delete;

  // status[i] and err[i] of names[i], as listing.status_of(names[i], ...)
  // gives them; both vectors are sized to names. Can throw std::bad_alloc.
  void read(const DirectoryListing& listing, const std::vector<std::string>& names,
            std::vector<FileStatus>& status, std::vector<int>& err);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Binary file I/O with runtime errno values. Closed on destruction, with the
// result of that close lost: call close() to learn it.
class File {
 public:
  File() = default;
  ~File() { close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept : fd_(o.fd_), pipe_(o.pipe_), stop_check_(std::move(o.stop_check_)) {
    o.fd_ = -1;
  }
  File& operator=(File&& o) noexcept;

  int open_read(const std::string& path);
  // Creates or truncates. A pipe that no program reads fails with kErrNxIo
  // instead of waiting for a reader.
  int create_write(const std::string& path);
  // Asked while a write waits for a pipe's reader to make room: true gives
  // the write up with kErrIntr. Kept until close.
  void set_stop_check(std::function<bool()> stop) { stop_check_ = std::move(stop); }
  bool is_open() const { return fd_ >= 0; }

  // Reads until n bytes or the end of the file. Returns the count read; err
  // is 0, or a runtime errno value when a read failed.
  std::size_t read(void* buf, std::size_t n, int& err);
  // Reads from the file's position only what the system's cache holds, never
  // waiting for storage: fewer than n bytes where the rest is not cached, at
  // the end of the file, on any error, and where the system cannot tell
  // (then none). What it leaves, the caller reads with read().
  std::size_t read_cached(void* buf, std::size_t n);
  // Writes all n bytes. 0 or a runtime errno value (kErrNoSpc on a full disk,
  // kErrPipe into a pipe that is no longer read: never a signal that would
  // end the process).
  int write(const void* buf, std::size_t n);
  // Copies n bytes from this file's position to dst's inside the kernel,
  // without passing them through user memory. Returns the bytes copied
  // (fewer at the end of this file); err is 0 or a runtime errno value.
  // When the system cannot copy between these two files, nothing is copied
  // and `unsupported` is set: the caller copies through a buffer instead.
  std::uint64_t copy_to(File& dst, std::uint64_t n, int& err, bool& unsupported);
  // --- Positioned I/O, for copies of several files at once into their own
  // places of one image file (kPositionedCopy: not on Windows, where these
  // fail with kErrNoSys and the caller keeps to the sequential calls).
  // Opens for reading as a copy source: no access-time update where the
  // system allows it, and none of open_read's extra call that makes a pipe
  // block (a pipe put in a file's place reads as a failure or as empty).
  int open_copy_source(const std::string& path);
  // Reads up to n bytes at `offset` (fewer at the end of the file); err as read().
  std::size_t read_at(void* buf, std::size_t n, std::uint64_t offset, int& err);
  // Writes all n bytes at `offset`, leaving the position alone. 0 or a runtime errno value.
  int write_at(const void* buf, std::size_t n, std::uint64_t offset);
  // copy_to between explicit offsets of both files, leaving both positions alone.
  std::uint64_t copy_range_to(File& dst, std::uint64_t from, std::uint64_t to, std::uint64_t n,
                              int& err, bool& unsupported);
  // Moves the position (for the sequential writes that follow positioned ones).
  int seek(std::uint64_t offset);
  // Asks the file system to set aside room for a regular file of `bytes`
  // without changing its size, where that makes its later writes cheaper
  // (a file system that allocates blocks when writing back); false where
  // nothing was set aside. Only a hint: a write still reports a full disk.
  bool reserve(std::uint64_t bytes);
  // Gives back what reserve() set aside past the file's end (a copy that
  // ended early); the size stays.
  void release_reserve();

  // Flushes and closes. 0 or a runtime errno value; 0 when not open.
  int close();
  int status(FileStatus& out) const;

 private:
  int fd_ = -1;
  bool pipe_ = false;  // opened for writing into a pipe or socket
  std::function<bool()> stop_check_;
};

#ifdef _WIN32
constexpr bool kPositionedCopy = false;
#else
constexpr bool kPositionedCopy = true;
#endif

// Tells the system that bytes [offset, offset + length) of the file at
// `path` will be read soon, so that it starts bringing them into its cache.
// Only a hint: it waits for nothing but finding the file, changes nothing the
// reader sees, and its failures are the reader's to meet.
void will_read(const std::string& path, std::uint64_t offset, std::uint64_t length);

// Read-ahead in reading order. The reader queues the files it will read, in
// the order it reads them, and reports the bytes it has consumed; a few
// threads hint (see will_read) what lies within a window of bytes ahead of
// the reader, large files a piece at a time. The page cache holds the data,
// so memory stays bounded by the queue, which the reader keeps short (see
// wants_more). Threads start with the first queued file and are joined on
// destruction; cancel() drops the queue without waiting for a hint under way.
//
// With `sleep_until_woken`, it hints no file below `always_bytes` until the
// reader calls wake(), having met data that was not cached: on a cached tree
// every hint would cost an open and a close and save nothing. Such files are
// passed over meanwhile (not queued, no threads started). A larger file is
// hinted from the start, since its copy may go where the reader cannot see
// whether it waited. cancel() puts it to sleep again.
struct ReadAheadLimits {
  unsigned threads = 4;
  std::uint64_t window_bytes = 128ull << 20;  // ahead of the reader
  std::uint64_t piece_bytes = 4ull << 20;     // one hint of a large file
  std::size_t max_files = 1024;               // queued and not yet passed by the reader
  bool sleep_until_woken = false;
  std::uint64_t always_bytes = 1ull << 20;
};

class ReadAhead {
 public:
  using Hint =
      std::function<void(const std::string& path, std::uint64_t offset, std::uint64_t length)>;
  using Limits = ReadAheadLimits;

  ReadAhead();  // will_read, default limits
  explicit ReadAhead(Hint hint) : ReadAhead(std::move(hint), Limits{}) {}
  ReadAhead(Hint hint, Limits limits);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // True while the queue is short enough to take another file. Once full, it
  // takes more only when it has run half empty.
  bool wants_more();
  // Queues the next `size` bytes of the reading order: the file at `path`.
  // Without threads (none could be started) the file is dropped.
  void add(const std::string& path, std::uint64_t size);
  // The reader has consumed `bytes` more of the reading order.
  void advance(std::uint64_t bytes);
  // Drops the queue, ends the hints under way at their next piece, and
  // starts a new reading order at 0. Returns at once.
  void cancel();
  // The reader has waited for storage: from here on every file is hinted.
  void wake();
  // Hinting every file: woken, or never asleep.
  bool awake() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lists the directory at `path` and reads the attributes of its entries, so
// that a scan coming after finds both in the system's caches; appends the
// paths of its subdirectories (links are not followed). Only a hint: errors
// are ignored. Ends early once `stop` is set.
void will_list(const std::string& path, std::vector<std::string>& subdirs,
               const std::atomic<bool>& stop);

// Lists a directory tree from a few threads, depth first, ahead of a scan
// that reads it in one thread: the storage gets several requests at a time
// while the scan's order and results stay its own. Stops and joins on
// destruction, finishing only the directory each thread is in.
class TreeReadAhead {
 public:
  using List = std::function<void(const std::string& path, std::vector<std::string>& subdirs,
                                  const std::atomic<bool>& stop)>;
  static constexpr unsigned kListingThreads = 8;
  // Directories waiting to be listed; deeper ones beyond it are left to the scan.
  static constexpr std::size_t kMaxWaiting = 4096;

  explicit TreeReadAhead(const std::string& root)
      : TreeReadAhead(root, will_list, kListingThreads) {}
  TreeReadAhead(const std::string& root, List list, unsigned threads);
  ~TreeReadAhead();
  TreeReadAhead(const TreeReadAhead&) = delete;
  TreeReadAhead& operator=(const TreeReadAhead&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace viz::fs
