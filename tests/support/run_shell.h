// Runs a shell command line for the tests of the command-line tool: its exit
// status and its output as it stands.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace viz::test {

struct RunResult {
  int status;
  std::string output;  // what the command line sends to its standard output
};

inline RunResult run_shell(const std::string& cmd) {
  RunResult r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace viz::test
