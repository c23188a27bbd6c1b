// Directory enumeration through FindFirstFileW/FindNextFileW and binary file
// I/O through the C runtime's 64-bit wide-character calls: paths arrive as
// UTF-8 and reach the system as UTF-16, so no name outside the ANSI code page
// is lost. Runtime calls report the runtime's own errno values; the
// enumeration reports system error numbers.
#include "platform/fs.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/text.h"

namespace viz::fs {

// The runtime's numbers, which the table of their meanings is written in.
static_assert(kErrPerm == EPERM && kErrNoEnt == ENOENT && kErrIntr == EINTR && kErrIo == EIO &&
              kErrNxIo == ENXIO && kErrBadF == EBADF && kErrAgain == EAGAIN &&
              kErrNoMem == ENOMEM && kErrAccess == EACCES && kErrBusy == EBUSY &&
              kErrExist == EEXIST && kErrNoDev == ENODEV && kErrNotDir == ENOTDIR &&
              kErrIsDir == EISDIR && kErrInval == EINVAL && kErrNFile == ENFILE &&
              kErrMFile == EMFILE && kErrFBig == EFBIG && kErrNoSpc == ENOSPC &&
              kErrSPipe == ESPIPE && kErrRoFs == EROFS && kErrPipe == EPIPE &&
              kErrDeadLk == EDEADLK && kErrNameTooLong == ENAMETOOLONG && kErrNoSys == ENOSYS &&
              kErrNotEmpty == ENOTEMPTY && kErrIlSeq == EILSEQ && kErrLoop == ELOOP &&
              kErrNotSup == ENOTSUP && kErrOverflow == EOVERFLOW && kErrTimedOut == ETIMEDOUT &&
              kErrTxtBsy == ETXTBSY);

namespace {

// Volume serial number and file index: the file's identity, as the runtime's
// stat leaves the inode number empty here.
void fill_identity(HANDLE h, FileStatus& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(h, &info)) {
    out.device = info.dwVolumeSerialNumber;
    out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
}

void fill_status(const struct _stat64& st, FileStatus& out) {
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.mtime = static_cast<std::int64_t>(st.st_mtime);
  out.mode = static_cast<std::uint32_t>(st.st_mode);
  out.device = 0;
  out.inode = 0;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The runtime's status call refuses a folder named with a trailing
// separator ("C:\\dvd\\"): they go, except a root's own ("C:\\", "\\").
std::string without_trailing_separators(const std::string& path) {
  std::size_t n = path.size();
  while (n > 1 && is_separator(path[n - 1]) && !(n == 3 && path[1] == ':')) --n;
  return path.substr(0, n);
}

std::wstring wide(const std::string& path) {
  const std::u16string w = text::path_to_utf16(path);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* name) {
  return text::utf16_to_path(std::u16string_view(reinterpret_cast<const char16_t*>(name)));
}

}  // namespace

int runtime_errno(int err) {
  return err;
}

bool FileStatus::is_directory() const {
  return (mode & _S_IFMT) == _S_IFDIR;
}
bool FileStatus::is_regular() const {
  return (mode & _S_IFMT) == _S_IFREG;
}
bool FileStatus::is_fifo() const {
  return (mode & _S_IFMT) == _S_IFIFO;
}
FileKind FileStatus::kind() const {
  switch (mode & _S_IFMT) {
    case _S_IFREG:
      return FileKind::kRegular;
    case _S_IFDIR:
      return FileKind::kDirectory;
    case _S_IFIFO:
      return FileKind::kPipe;
    case _S_IFCHR:
      return FileKind::kDevice;
    default:
      return FileKind::kOther;
  }
}

int stat64(const std::string& given, FileStatus& out) {
  const std::wstring path = wide(without_trailing_separators(given));
  struct _stat64 st;
  if (::_wstat64(path.c_str(), &st) != 0) return errno;
  fill_status(st, out);
  // Directories open only with backup semantics; no access right is asked.
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    fill_identity(h, out);
    ::CloseHandle(h);
  }
  return 0;
}

int access_read(const std::string& path) {
  return ::_waccess(wide(without_trailing_separators(path)).c_str(), 4) == 0 ? 0 : errno;
}

// The ANSI enumeration reports no links; a path is its own full path.
bool is_symbolic_link(const std::string&) {
  return false;
}

// No file system of Windows is made up from the system's state.
std::string pseudo_file_system(const std::string&) {
  return {};
}

std::string resolved_path(const std::string& path) {
  char full[MAX_PATH];
  const DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(full, n);
}

namespace {
struct FindState {
  std::string dir;  // the listed directory, for status_of
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW first{};
  bool first_pending = false;
};
}  // namespace

DWORD DirectoryListing::open(const std::string& dir_path) {
  close();
  std::string pattern = dir_path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  auto* state = new FindState;
  state->dir = dir_path;
  state->handle = ::FindFirstFileW(wide(pattern).c_str(), &state->first);
  if (state->handle == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    delete state;
    // A directory without entries at all (a drive's root) lists nothing.
    if (err == ERROR_FILE_NOT_FOUND) {
      dir_ = new FindState{dir_path};
      last_error_ = 0;
      return 0;
    }
    last_error_ = err;
    return err;
  }
  state->first_pending = true;
  dir_ = state;
  last_error_ = 0;
  return 0;
}

bool DirectoryListing::next(std::string& name) {
  auto* state = static_cast<FindState*>(dir_);
  if (!state) return false;
  if (state->handle == INVALID_HANDLE_VALUE) {
    last_error_ = ERROR_NO_MORE_FILES;
    return false;
  }
  if (state->first_pending) {
    state->first_pending = false;
    name = narrow(state->first.cFileName);
    return true;
  }
  WIN32_FIND_DATAW data;
  if (!::FindNextFileW(state->handle, &data)) {
    last_error_ = ::GetLastError();
    return false;
  }
  name = narrow(data.cFileName);
  return true;
}

namespace {
std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + '\\' + name;
}
}  // namespace

// The joined path: the same answers as stat64 and access_read give for it.
int DirectoryListing::status_of(const std::string& name, FileStatus& out) const {
  const auto* state = static_cast<const FindState*>(dir_);
  if (!state) return kErrBadF;
  return stat64(join(state->dir, name), out);
}

int DirectoryListing::access_read_of(const std::string& name) const {
  const auto* state = static_cast<const FindState*>(dir_);
  if (!state) return kErrBadF;
  return access_read(join(state->dir, name));
}

// The runtime's status has no owner to go by: always the system's answer.
int DirectoryListing::access_read_of(const std::string& name, const FileStatus&) const {
  return access_read_of(name);
}

// No read-ahead hint of the system's own here yet: the threads run, and
// the writer's reads are served as they come.
void will_read(const std::string&, std::uint64_t, std::uint64_t) {}
void will_list(const std::string&, std::vector<std::string>&, const std::atomic<bool>&) {}

void DirectoryListing::close() {
  if (auto* state = static_cast<FindState*>(dir_)) {
    if (state->handle != INVALID_HANDLE_VALUE) ::FindClose(state->handle);
    delete state;
    dir_ = nullptr;
  }
}

int File::open_read(const std::string& path) {
  close();
  const int fd = ::_wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

int File::create_write(const std::string& path) {
  close();
  const int fd =
      ::_wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
  if (fd < 0) return errno;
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
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n - done, 1u << 30));
    const int r = ::_read(fd_, p + done, chunk);
    if (r < 0) {
      err = errno;
      break;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

// The runtime cannot tell what is cached: every read counts as one that
// may wait, so a read-ahead woken by it is always on.
std::size_t File::read_cached(void*, std::size_t) {
  return 0;
}

int File::write(const void* buf, std::size_t n) {
  if (fd_ < 0) return kErrBadF;
  auto* p = static_cast<const unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n - done, 1u << 30));
    const int w = ::_write(fd_, p + done, chunk);
    if (w < 0) return errno;
    if (w == 0) return kErrNoSpc;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

std::uint64_t File::copy_to(File& dst, std::uint64_t, int& err, bool& unsupported) {
  // No copy inside the system between two runtime descriptors here.
  err = (fd_ < 0 || dst.fd_ < 0) ? kErrBadF : 0;
  unsupported = err == 0;
  return 0;
}

// The copies of several files at once are not made here (kPositionedCopy).
int File::open_copy_source(const std::string& path) {
  return open_read(path);
}

std::size_t File::read_at(void*, std::size_t, std::uint64_t, int& err) {
  err = kErrNoSys;
  return 0;
}

int File::write_at(const void*, std::size_t, std::uint64_t) {
  return kErrNoSys;
}

std::uint64_t File::copy_range_to(File&, std::uint64_t, std::uint64_t, std::uint64_t, int& err,
                                  bool& unsupported) {
  err = 0;
  unsupported = true;
  return 0;
}

int File::seek(std::uint64_t offset) {
  if (fd_ < 0) return kErrBadF;
  return ::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0 ? errno : 0;
}

bool File::reserve(std::uint64_t) {
  return false;
}

void File::release_reserve() {}

int File::close() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  return ::_close(fd) == 0 ? 0 : errno;
}

int File::status(FileStatus& out) const {
  if (fd_ < 0) return kErrBadF;
  struct _stat64 st;
  if (::_fstat64(fd_, &st) != 0) return errno;
  fill_status(st, out);
  fill_identity(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), out);
  return 0;
}

}  // namespace viz::fs
