// Included ahead of every source of the Windows vizburn.exe: the POSIX calls
// the tool uses, over the C runtime (built with _FILE_OFFSET_BITS=64, so file
// sizes are 64-bit). Ctrl-C arrives as SIGINT through signal().
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SIGTERM
#define SIGTERM 15
#endif

using sigset_t = int;

struct sigaction {
  void (*sa_handler)(int);
  sigset_t sa_mask;
  int sa_flags;
};

inline int sigemptyset(sigset_t* set) {
  *set = 0;
  return 0;
}

inline int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  void (*previous)(int) = act ? ::signal(sig, act->sa_handler) : ::signal(sig, SIG_DFL);
  if (!act) ::signal(sig, previous);
  if (previous == SIG_ERR) return -1;
  if (old) {
    old->sa_handler = previous;
    old->sa_mask = 0;
    old->sa_flags = 0;
  }
  return 0;
}

inline int lstat(const char* path, struct stat* st) {
  return ::stat(path, st);
}

inline int mkstemp(char* tmpl) {
  if (_mktemp_s(tmpl, strlen(tmpl) + 1) != 0) return -1;
  return _open(tmpl, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#endif
