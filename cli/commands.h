// The subcommands of vizburn. Each declares its own options and, when the
// parser chose it, what runs; that returns the exit status: 0 success, 1 the
// operation failed (or a verify found a difference), 2 usage error, 130
// interrupted twice.
#pragma once

#include "options.h"

namespace viz::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// In the order --help lists them.
void add_write_command(CLI::App& app, Invocation& run);
void add_size_command(CLI::App& app, Invocation& run);
void add_erase_command(CLI::App& app, Invocation& run);
void add_verify_command(CLI::App& app, Invocation& run);
void add_watch_command(CLI::App& app, Invocation& run);
void add_drive_commands(CLI::App& app, Invocation& run);

}  // namespace viz::cli
