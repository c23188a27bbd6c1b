#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
};

// Linux errno to the number the Windows runtime gives the same error; what
// it means as a Windows error is the runtime's table (fs_common.cpp). The
// few Linux errors the runtime has no number for take the nearest one.
constexpr ErrnoRow kErrnoTable[] = {
    {EPERM, kErrPerm},
    {ENOENT, kErrNoEnt},
    {EINTR, kErrIntr},
    {EIO, kErrIo},
    {ENXIO, kErrNxIo},
    {EBADF, kErrBadF},
    {EAGAIN, kErrAgain},
    {ENOMEM, kErrNoMem},
    {EACCES, kErrAccess},
    {EBUSY, kErrBusy},
    {EEXIST, kErrExist},
    {ENODEV, kErrNoDev},
    {ENOTDIR, kErrNotDir},
    {EISDIR, kErrIsDir},
    {EINVAL, kErrInval},
    {ENFILE, kErrNFile},
    {EMFILE, kErrMFile},
    {ETXTBSY, kErrTxtBsy},
    {EFBIG, kErrFBig},
    {ENOSPC, kErrNoSpc},
    {ESPIPE, kErrSPipe},
    {EROFS, kErrRoFs},
    {EPIPE, kErrPipe},
    {EDEADLK, kErrDeadLk},
    {ENAMETOOLONG, kErrNameTooLong},
    {ENOSYS, kErrNoSys},
    {ENOTEMPTY, kErrNotEmpty},
    {EILSEQ, kErrIlSeq},
    {ELOOP, kErrLoop},
    {EOPNOTSUPP, kErrNotSup},
    {EOVERFLOW, kErrOverflow},
    {ETIMEDOUT, kErrTimedOut},
    {ENOMEDIUM, kErrIo},
    {EDQUOT, kErrNoSpc},
};

}  // namespace

int runtime_errno(int linux_errno) {
  if (linux_errno == 0) return 0;
  for (const ErrnoRow& r : kErrnoTable) {
    if (r.linux_errno == linux_errno) return r.runtime;
  }
  return kErrIo;
}

bool FileStatus::is_directory() const {
  return S_ISDIR(mode);
}
bool FileStatus::is_regular() const {
  return S_ISREG(mode);
}
bool FileStatus::is_fifo() const {
  return S_ISFIFO(mode);
}
FileKind FileStatus::kind() const {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kPipe;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  return FileKind::kOther;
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

namespace {

struct PseudoFileSystem {
  unsigned long magic;  // statfs f_type
  const char* name;
};

// The file systems the kernel makes up from its own state. devtmpfs
// reports tmpfs's number and is not told apart: its devices are left out
// one by one. Three numbers linux/magic.h does not carry: configfs, the
// fuse control file system and mqueue.
constexpr PseudoFileSystem kPseudoFileSystems[] = {
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {DEVPTS_SUPER_MAGIC, "devpts"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {SECURITYFS_MAGIC, "securityfs"},
    {0x62656570, "configfs"},
    {BPF_FS_MAGIC, "bpf"},
    {PSTOREFS_MAGIC, "pstore"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {0x65735543, "fusectl"},
    {0x19800202, "mqueue"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {SELINUX_MAGIC, "selinuxfs"},
    {NSFS_MAGIC, "nsfs"},
};

}  // namespace

std::string pseudo_file_system(const std::string& path) {
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return {};
  for (const PseudoFileSystem& p : kPseudoFileSystems) {
    if (static_cast<unsigned long>(st.f_type) == p.magic) return p.name;
  }
  return {};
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

namespace {

// How long a write into a full pipe waits before it asks the stop check again.
constexpr int kPipeWaitSliceMs = 50;

// A write into a pipe whose reader has gone raises SIGPIPE, which would end
// the whole process (the host of the component included): the signal is
// held back in this thread for the write, which then fails with EPIPE, and
// taken off again unless it was waiting already.
ssize_t write_without_sigpipe(int fd, const void* p, std::size_t n) {
  sigset_t pipe_only;
  sigset_t old;
  sigset_t pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t w = ::write(fd, p, n);
  const int saved = errno;
  // A write the reader left half-way returns its count and raises it too.
  if (!was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const struct timespec now = {0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

}  // namespace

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
  // A pipe that no program reads would hold a blocking open until a reader
  // came, past any stop request. Opened non-blocking, it fails at once
  // (kErrNxIo) instead. A pipe stays non-blocking, so that a write waiting
  // for its reader can ask the stop check; everything else blocks as before.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return runtime_errno(errno);
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0;
  const bool pipe = ok && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  if (!ok || (!pipe && ::fcntl(fd, F_SETFL, 0) < 0)) {
    const int err = runtime_errno(errno);
    ::close(fd);
    return err;
  }
  fd_ = fd;
  pipe_ = pipe;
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
    ssize_t w =
        pipe_ ? write_without_sigpipe(fd_, p + done, n - done) : ::write(fd_, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (pipe_ && errno == EAGAIN) {
        // The reader is behind: wait for room a little at a time.
        if (stop_check_ && stop_check_()) return kErrIntr;
        struct pollfd room = {fd_, POLLOUT, 0};
        ::poll(&room, 1, kPipeWaitSliceMs);
        continue;
      }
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

int File::open_copy_source(const std::string& path) {
  close();
  // Only the owner (or a process allowed to act as one) may leave the
  // access time alone; for other files the open is asked again without it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM)
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return runtime_errno(errno);
  fd_ = fd;
  return 0;
}

std::size_t File::read_at(void* buf, std::size_t n, std::uint64_t offset, int& err) {
  err = 0;
  if (fd_ < 0) {
    err = kErrBadF;
    return 0;
  }
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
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

int File::write_at(const void* buf, std::size_t n, std::uint64_t offset) {
  if (fd_ < 0) return kErrBadF;
  auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return runtime_errno(errno);
    }
    if (w == 0) return kErrNoSpc;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

std::uint64_t File::copy_range_to(File& dst, std::uint64_t from, std::uint64_t to, std::uint64_t n,
                                  int& err, bool& unsupported) {
  err = 0;
  unsupported = false;
  if (fd_ < 0 || dst.fd_ < 0) {
    err = kErrBadF;
    return 0;
  }
  std::uint64_t done = 0;
  while (done < n) {
    auto in = static_cast<off_t>(from + done);
    auto out = static_cast<off_t>(to + done);
    const ssize_t r =
        ::copy_file_range(fd_, &in, dst.fd_, &out, static_cast<std::size_t>(n - done), 0);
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
    if (r == 0) break;
    done += static_cast<std::uint64_t>(r);
  }
  return done;
}

int File::seek(std::uint64_t offset) {
  if (fd_ < 0) return kErrBadF;
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? runtime_errno(errno) : 0;
}

bool File::reserve(std::uint64_t bytes) {
  struct stat st;
  struct statfs fs;
  if (fd_ < 0 || bytes == 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fstatfs(fd_, &fs) != 0) {
    return false;
  }
  // Memory-backed file systems take their pages when the room is set aside
  // as when it is written: the reservation would only add its own pass.
  if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) return false;
  return ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
}

void File::release_reserve() {
  struct stat st;
  // Truncating to the size it has frees the blocks set aside past it.
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    [[maybe_unused]] const int ignored = ::ftruncate(fd_, st.st_size);
  }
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
  pipe_ = false;
  stop_check_ = nullptr;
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
