// The subcommands of vizburn. Each takes the words after its name and
// returns the exit status: 0 success, 1 the operation failed, 2 usage error.
#pragma once

namespace viz::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* usage;    // the arguments, after "vizburn NAME"
  const char* summary;  // one line
  int (*run)(int argc, char** argv);
};

int cmd_write(int argc, char** argv);
int cmd_size(int argc, char** argv);
int cmd_erase(int argc, char** argv);
int cmd_watch(int argc, char** argv);
int cmd_drives(int argc, char** argv);
int cmd_disc(int argc, char** argv);
int cmd_speeds(int argc, char** argv);
int cmd_eject(int argc, char** argv);
int cmd_load(int argc, char** argv);

}  // namespace viz::cli
