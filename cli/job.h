// Runs one job of the component to its end: starts it, shows progress,
// turns Ctrl-C into Cancel, waits, then prints the final report and, on
// failure, what the code means.
#pragma once

#include <cstdint>
#include <functional>

#include "component.h"
#include "progress.h"

namespace viz::cli {

enum class JobKind { kWrite, kTestWrite, kErase };

struct JobOptions {
  JobKind kind = JobKind::kWrite;
  bool quiet = false;
  std::uint64_t total_bytes = 0;
  std::function<std::uint64_t()> bytes_done;
};

// Returns the exit status.
int run_job(Component& c, const JobOptions& options);

}  // namespace viz::cli
