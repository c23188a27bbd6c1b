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

// The runtime's stat takes ANSI names and refuses a folder named with a
// trailing separator ("Z:\\dvd\\"): every status the tool asks is the
// platform layer's instead, which takes UTF-8 names (cli/win/console.cpp).
// The struct keeps the runtime's layout, so fstat still fills it.
#undef stat
struct viz_cli_stat : _stat32i64 {};
int viz_cli_stat(const char* path, struct viz_cli_stat* st);
#define stat viz_cli_stat

// Windows has no symbolic links the tool follows: lstat is stat.
inline int lstat(const char* path, struct stat* st) {
  return ::stat(path, st);
}

// Output to the console in a form it shows: the tool's text is UTF-8,
// written with WriteConsoleW to a console and as UTF-8 bytes elsewhere.
#include <cstdio>
int viz_cli_printf(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
int viz_cli_fprintf(FILE* stream, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
namespace std {
using ::viz_cli_fprintf;
using ::viz_cli_printf;
}  // namespace std
#define printf viz_cli_printf
#define fprintf viz_cli_fprintf

inline int mkstemp(char* tmpl) {
  if (_mktemp_s(tmpl, strlen(tmpl) + 1) != 0) return -1;
  return _open(tmpl, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#endif
