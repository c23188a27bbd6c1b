// The few POSIX file calls the disc file uses, over the C runtime of Windows:
// every open is binary (no newline translation of sectors), offsets are
// 64-bit (built with _FILE_OFFSET_BITS=64).
#pragma once

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif

inline ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return ::_write(fd, buf, static_cast<unsigned>(n));
}

inline ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return ::_read(fd, buf, static_cast<unsigned>(n));
}
