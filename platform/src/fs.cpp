#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace viz::fs {

namespace {

struct ErrnoRow {
  int linux_errno;
  int runtime;
  DWORD win32;
};

// Linux errno to the Windows runtime's errno and to the Windows system error.
constexpr ErrnoRow kErrnoTable[] = {
    {EPERM, 1, ERROR_ACCESS_DENIED},
    {ENOENT, 2, ERROR_FILE_NOT_FOUND},
    {EINTR, 4, ERROR_GEN_FAILURE},
    {EIO, 5, ERROR_IO_DEVICE},
    {ENXIO, 6, ERROR_DEV_NOT_EXIST},
    {EBADF, 9, ERROR_INVALID_HANDLE},
    {EAGAIN, 11, ERROR_BUSY},
    {ENOMEM, 12, ERROR_NOT_ENOUGH_MEMORY},
    {EACCES, 13, ERROR_ACCESS_DENIED},
    {EBUSY, 16, ERROR_BUSY},
    {EEXIST, 17, ERROR_FILE_EXISTS},
    {ENODEV, 19, ERROR_DEV_NOT_EXIST},
    {ENOTDIR, 20, ERROR_PATH_NOT_FOUND},
    {EISDIR, 21, ERROR_ACCESS_DENIED},
    {EINVAL, 22, ERROR_INVALID_PARAMETER},
    {ENFILE, 23, ERROR_TOO_MANY_OPEN_FILES},
    {EMFILE, 24, ERROR_TOO_MANY_OPEN_FILES},
    {ETXTBSY, 26, ERROR_SHARING_VIOLATION},
    {EFBIG, 27, ERROR_FILE_TOO_LARGE},
    {ENOSPC, 28, ERROR_DISK_FULL},
    {ESPIPE, 29, ERROR_INVALID_PARAMETER},
    {EROFS, 30, ERROR_WRITE_PROTECT},
    {EPIPE, 32, ERROR_BROKEN_PIPE},
    {EDEADLK, 36, ERROR_BUSY},
    {ENAMETOOLONG, 38, ERROR_FILENAME_EXCED_RANGE},
    {ENOSYS, 40, ERROR_NOT_SUPPORTED},
    {ENOTEMPTY, 41, ERROR_DIR_NOT_EMPTY},
    {EILSEQ, 42, ERROR_INVALID_NAME},
    {ELOOP, 114, ERROR_CANT_RESOLVE_FILENAME},
    {EOVERFLOW, 132, ERROR_FILE_TOO_LARGE},
    {ENOMEDIUM, 5, ERROR_NO_MEDIA_IN_DRIVE},
    {ETIMEDOUT, 138, ERROR_SEM_TIMEOUT},
    {EDQUOT, 28, ERROR_DISK_FULL},
};

const ErrnoRow* find_row(int e) {
  for (const ErrnoRow& r : kErrnoTable) {
    if (r.linux_errno == e) return &r;
  }
  return nullptr;
}

}  // namespace

int runtime_errno(int linux_errno) {
  if (linux_errno == 0) return 0;
  const ErrnoRow* r = find_row(linux_errno);
  return r ? r->runtime : kErrIo;
}

DWORD win32_error(int linux_errno) {
  if (linux_errno == 0) return 0;
  const ErrnoRow* r = find_row(linux_errno);
  return r ? r->win32 : ERROR_GEN_FAILURE;
}

bool FileStatus::is_directory() const {
  return S_ISDIR(mode);
}
bool FileStatus::is_regular() const {
  return S_ISREG(mode);
}

namespace {
void fill_status(const struct stat& st, FileStatus& out) {
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime = static_cast<std::int64_t>(st.st_mtime);
  out.mode = static_cast<std::uint32_t>(st.st_mode);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.owner = static_cast<std::uint32_t>(st.st_uid);
}
}  // namespace

int stat64(const std::string& path, FileStatus& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return runtime_errno(errno);
  fill_status(st, out);
  return 0;
}

int access_read(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0 ? 0 : runtime_errno(errno);
}

bool is_symbolic_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string resolved_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

DWORD DirectoryListing::open(const std::string& dir_path) {
  close();
  DIR* d = ::opendir(dir_path.empty() ? "" : dir_path.c_str());
  if (!d) {
    last_error_ = win32_error(errno);
    // A missing directory is "path not found" for the enumeration.
    if (errno == ENOENT) last_error_ = ERROR_PATH_NOT_FOUND;
    return last_error_;
  }
  dir_ = d;
  last_error_ = 0;
  // The read check asks for the real user's rights (access() semantics).
  user_ = static_cast<std::uint32_t>(::getuid());
  return 0;
}

bool DirectoryListing::next(std::string& name) {
  if (!dir_) return false;
  errno = 0;
  struct dirent* e = ::readdir(static_cast<DIR*>(dir_));
  if (!e) {
    last_error_ = errno == 0 ? ERROR_NO_MORE_FILES : win32_error(errno);
    return false;
  }
  name = e->d_name;
  last_maybe_link_ = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
  return true;
}

int DirectoryListing::status_of(const std::string& name, FileStatus& out) const {
  if (!dir_) return kErrBadF;
  struct stat st;
  if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), name.c_str(), &st, 0) != 0)
    return runtime_errno(errno);
  fill_status(st, out);
  return 0;
}

int DirectoryListing::access_read_of(const std::string& name) const {
  if (!dir_) return kErrBadF;
  return ::faccessat(::dirfd(static_cast<DIR*>(dir_)), name.c_str(), R_OK, 0) == 0
             ? 0
             : runtime_errno(errno);
}

int DirectoryListing::access_read_of(const std::string& name, const FileStatus& st) const {
  if (!dir_) return kErrBadF;
  // The owner's class decides for the owner, access lists included (their
  // owner entry is these bits).
  if (st.owner == user_ && (st.mode & S_IRUSR) != 0) return 0;
  return access_read_of(name);
}

void DirectoryListing::close() {
  if (dir_) {
    ::closedir(static_cast<DIR*>(dir_));
    dir_ = nullptr;
  }
}

int File::open_read(const std::string& path) {
  close();
  // A pipe put where a file was would hold a blocking open until some
  // writer came, past any stop request. Opened non-blocking, it reads as an
  // empty file instead; reads of files and devices block as before.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return runtime_errno(errno);
  // No other status flag was asked for, so clearing them all clears
  // O_NONBLOCK in one call (one file of many: it counts).
  if (::fcntl(fd, F_SETFL, 0) < 0) {
    const int err = runtime_errno(errno);
    ::close(fd);
    return err;
  }
  fd_ = fd;
  return 0;
}

int File::create_write(const std::string& path) {
  close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return runtime_errno(errno);
  fd_ = fd;
  return 0;
}

std::size_t File::read(void* buf, std::size_t n, int& err) {
  err = 0;
  if (fd_ < 0) {
    err = kErrBadF;
    return 0;
  }
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd_, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      err = runtime_errno(errno);
      break;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

std::size_t File::read_cached(void* buf, std::size_t n) {
  if (fd_ < 0) return 0;
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    // At the file's position (-1), which it moves; EAGAIN where the data
    // would have to come from storage. A file system that cannot say fails
    // otherwise, which reads as "not cached" too.
    struct iovec v = {p + done, n - done};
    const ssize_t r = ::preadv2(fd_, &v, 1, -1, RWF_NOWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

int File::write(const void* buf, std::size_t n) {
  if (fd_ < 0) return kErrBadF;
  auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return runtime_errno(errno);
    }
    if (w == 0) return kErrNoSpc;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

std::uint64_t File::copy_to(File& dst, std::uint64_t n, int& err, bool& unsupported) {
  err = 0;
  unsupported = false;
  if (fd_ < 0 || dst.fd_ < 0) {
    err = kErrBadF;
    return 0;
  }
  std::uint64_t done = 0;
  while (done < n) {
    const std::uint64_t want = n - done;
    const ssize_t r =
        ::copy_file_range(fd_, nullptr, dst.fd_, nullptr, static_cast<std::size_t>(want), 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                        errno == EOPNOTSUPP || errno == EBADF)) {
        unsupported = true;
      } else {
        err = runtime_errno(errno);
      }
      break;
    }
    if (r == 0) break;  // end of this file
    done += static_cast<std::uint64_t>(r);
  }
  return done;
}

void will_read(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  // Non-blocking, so that a pipe put in the file's place cannot hold the
  // thread; only a regular file gets the hint.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_WILLNEED);
  }
  ::close(fd);
}

void will_list(const std::string& path, std::vector<std::string>& subdirs,
               const std::atomic<bool>& stop) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  while (!stop.load(std::memory_order_relaxed)) {
    const struct dirent* e = ::readdir(d);
    if (!e) break;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    struct stat st;
    if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      try {
        subdirs.push_back(path + (path.empty() || path.back() == '/' ? "" : "/") + n);
      } catch (const std::bad_alloc&) {
        break;
      }
    }
  }
  ::closedir(d);
}

int File::close() {
  if (fd_ < 0) return 0;
  int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? 0 : runtime_errno(errno);
}

int File::status(FileStatus& out) const {
  struct stat st;
  if (fd_ < 0) return kErrBadF;
  if (::fstat(fd_, &st) != 0) return runtime_errno(errno);
  fill_status(st, out);
  return 0;
}

}  // namespace viz::fs
