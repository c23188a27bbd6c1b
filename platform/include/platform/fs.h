// Stand-in for the ANSI directory enumeration and the runtime library's file
// functions. Runtime-library calls report C runtime errno values (which agree
// with the Windows runtime for the common codes: 2, 13, ...); the directory
// enumeration reports Windows system error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com.h"

namespace viz::fs {

// Windows C runtime errno values.
constexpr int kErrNoEnt = 2;
constexpr int kErrIo = 5;
constexpr int kErrBadF = 9;
constexpr int kErrNoMem = 12;
constexpr int kErrAccess = 13;
constexpr int kErrExist = 17;
constexpr int kErrNotDir = 20;
constexpr int kErrIsDir = 21;
constexpr int kErrInval = 22;
constexpr int kErrFBig = 27;
constexpr int kErrNoSpc = 28;
constexpr int kErrNameTooLong = 38;

// The C runtime errno value for a Linux errno value.
int runtime_errno(int linux_errno);
// The Windows system error number for a Linux errno value.
DWORD win32_error(int linux_errno);
// A runtime error in the Win32 facility: 0x80070000 | low 16 bits when positive.
inline HRESULT hresult_from_runtime(int runtime_err) {
  return runtime_err > 0 ? HRESULT_FROM_WIN32(static_cast<DWORD>(runtime_err)) : E_FAIL;
}

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
  std::uint32_t mode = 0;  // POSIX mode bits
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool is_directory() const;
  bool is_regular() const;
};

// 64-bit file status, following symbolic links. 0 or a runtime errno value.
int stat64(const std::string& path, FileStatus& out);
// Read-permission check. 0 or a runtime errno value.
int access_read(const std::string& path);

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
  void close();

 private:
  void* dir_ = nullptr;
  DWORD last_error_ = 0;
};

// Binary file I/O with runtime errno values. Closed on destruction, with the
// result of that close lost: call close() to learn it.
class File {
 public:
  File() = default;
  ~File() { close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;

  int open_read(const std::string& path);
  // Creates or truncates.
  int create_write(const std::string& path);
  bool is_open() const { return fd_ >= 0; }

  // Reads until n bytes or the end of the file. Returns the count read; err
  // is 0, or a runtime errno value when a read failed.
  std::size_t read(void* buf, std::size_t n, int& err);
  // Writes all n bytes. 0 or a runtime errno value (kErrNoSpc on a full disk).
  int write(const void* buf, std::size_t n);
  // Copies n bytes from this file's position to dst's inside the kernel,
  // without passing them through user memory. Returns the bytes copied
  // (fewer at the end of this file); err is 0 or a runtime errno value.
  // When the system cannot copy between these two files, nothing is copied
  // and `unsupported` is set: the caller copies through a buffer instead.
  std::uint64_t copy_to(File& dst, std::uint64_t n, int& err, bool& unsupported);
  // Flushes and closes. 0 or a runtime errno value; 0 when not open.
  int close();
  int status(FileStatus& out) const;

 private:
  int fd_ = -1;
};

}  // namespace viz::fs
