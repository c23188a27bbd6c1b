// Included ahead of every test source of the Windows build: the few POSIX
// calls the tests use to set up files and the environment, over the C
// runtime. What has no counterpart here (symbolic links, permission bits)
// belongs to the tests that are left out of the Windows run.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

inline char* mkdtemp(char* tmpl) {
  if (_mktemp_s(tmpl, strlen(tmpl) + 1) != 0) return nullptr;
  return _mkdir(tmpl) == 0 ? tmpl : nullptr;
}

inline int mkdir(const char* path, int /*mode*/) {
  return _mkdir(path);
}

// The runtime's truncate takes a 32-bit size; image tests need 64 bits.
inline int viz_truncate_64(const char* path, long long size) {
  const int fd = _open(path, _O_WRONLY | _O_BINARY);
  if (fd < 0) return -1;
  const int rc = _chsize_s(fd, size) == 0 ? 0 : -1;
  _close(fd);
  return rc;
}
#define truncate viz_truncate_64

inline int geteuid() {
  return 1;
}

inline int mkfifo(const char*, int) {
  errno = ENOSYS;
  return -1;
}

inline int symlink(const char*, const char*) {
  errno = ENOSYS;
  return -1;
}
#endif
