#include "disc_lock.h"

#include <fcntl.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "platform/text.h"

namespace viz::vdrive {

namespace {

// The bytes of the marks: far past any disc's data, so that on Windows,
// where a byte-range lock keeps other handles from the bytes it covers,
// they lock nothing that is read or written. The claim is byte 0 there.
constexpr std::uint32_t kHeldByte = 1;
constexpr std::uint32_t kPreventedByte = 2;

#ifdef _WIN32
constexpr DWORD kLockOffsetHigh = 0x40000000;

OVERLAPPED at_byte(std::uint32_t byte) {
  OVERLAPPED at{};
  at.Offset = byte;
  at.OffsetHigh = kLockOffsetHigh;
  return at;
}

HANDLE os_handle(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The marks are taken exclusive and asked for shared; a question holds its
// lock only for the asking, so a mark that meets one waits until it is done.
void set_mark(int fd, std::uint32_t byte, bool on) {
  OVERLAPPED at = at_byte(byte);
  if (on) {
    ::LockFileEx(os_handle(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  } else {
    ::UnlockFileEx(os_handle(fd), 0, 1, 0, &at);
  }
}

bool marked(const std::string& path, std::uint32_t byte) {
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return false;
  OVERLAPPED at = at_byte(byte);
  const HANDLE h = os_handle(fd);
  const bool free = ::LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
  if (free) ::UnlockFileEx(h, 0, 1, 0, &at);
  ::_close(fd);
  return !free;
}
#else
// Open file description locks: another open of the file meets them, in this
// process or another, and F_OFD_GETLK asks without taking. They are apart
// from the claim's flock.
struct flock mark_range(short type, std::uint32_t byte) {
  struct flock mark {};
  mark.l_type = type;
  mark.l_whence = SEEK_SET;
  mark.l_start = byte;
  mark.l_len = 1;
  return mark;
}

void set_mark(int fd, std::uint32_t byte, bool on) {
  struct flock mark = mark_range(on ? F_WRLCK : F_UNLCK, byte);
  while (::fcntl(fd, F_OFD_SETLKW, &mark) != 0 && errno == EINTR) {
  }
}

bool marked(const std::string& path, std::uint32_t byte) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock mark = mark_range(F_RDLCK, byte);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &mark) == 0 && mark.l_type != F_UNLCK;
  ::close(fd);
  return held;
}
#endif

}  // namespace

DWORD DiscFileLock::acquire(const std::string& path) {
  release();
#ifdef _WIN32
  // The disc file's name is UTF-8: the wide call takes every name.
  const std::u16string wide = text::path_to_utf16(path);
  const int fd = ::_wopen(reinterpret_cast<const wchar_t*>(wide.c_str()),
                          _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
  // Read and write: a write lock (the marks) needs both.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
#endif
  if (fd < 0) return fs::win32_error(errno);
#ifdef _WIN32
  OVERLAPPED at = at_byte(0);
  if (!::LockFileEx(os_handle(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at)) {
    const DWORD e = ::GetLastError();
    ::_close(fd);
    return e == ERROR_LOCK_VIOLATION ? ERROR_BUSY : e;
  }
#else
  // flock belongs to this open of the file: another open, in this process
  // or another, meets it.
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? ERROR_BUSY : fs::win32_error(err);
  }
#endif
  fd_ = fd;
  set_mark(fd_, kHeldByte, true);
  return 0;
}

void DiscFileLock::set_prevented(bool prevented) {
  if (fd_ < 0 || prevented == prevented_) return;
  set_mark(fd_, kPreventedByte, prevented);
  prevented_ = prevented;
}

void DiscFileLock::release() {
  if (fd_ < 0) return;
  set_prevented(false);
  set_mark(fd_, kHeldByte, false);
#ifdef _WIN32
  OVERLAPPED at = at_byte(0);
  ::UnlockFileEx(os_handle(fd_), 0, 1, 0, &at);
  ::_close(fd_);
#else
  ::close(fd_);  // drops the lock
#endif
  fd_ = -1;
}

bool DiscFileLock::marked_held(const std::string& path) {
  return marked(path, kHeldByte);
}

bool DiscFileLock::marked_prevented(const std::string& path) {
  return marked(path, kPreventedByte);
}

}  // namespace viz::vdrive
