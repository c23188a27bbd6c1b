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
#ifdef _WIN32
// Byte-range locks on Windows keep other handles from the bytes they cover:
// one byte far past any disc's data locks nothing that is read or written.
constexpr DWORD kLockOffsetHigh = 0x40000000;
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  if (fd < 0) return fs::win32_error(errno);
#ifdef _WIN32
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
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
  return 0;
}

void DiscFileLock::release() {
  if (fd_ < 0) return;
#ifdef _WIN32
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  ::UnlockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), 0, 1, 0, &at);
  ::_close(fd_);
#else
  ::close(fd_);  // drops the lock
#endif
  fd_ = -1;
}

}  // namespace viz::vdrive
