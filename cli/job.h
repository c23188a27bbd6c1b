// Runs one job of the component to its end: starts it, shows progress,
// turns Ctrl-C into Cancel (a second Ctrl-C releases the object and ends the
// process), waits, then prints the final report and, on failure, what the
// code means and what the drive said.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "component.h"
#include "progress.h"

namespace viz::cli {

enum class JobKind { kWrite, kTestWrite, kErase };

struct JobOptions {
  JobKind kind = JobKind::kWrite;
  bool quiet = false;
  // Nothing printed on success (a JSON object follows instead); failures
  // still go to stderr.
  bool json = false;
  std::uint64_t total_bytes = 0;
  std::function<std::uint64_t()> bytes_done;
  // The image's size once the job knows it (a folder's after its scan).
  std::function<std::uint64_t()> total_later;
  // The disc's type (ZKVIZIvidev_DiscType) and name as the job began, for
  // what a cancel leaves it as; -1 when no disc job or no disc yet.
  LONG disc_type = -1;
  std::string disc_name;
  // --progress json: one JSON object per report on stderr.
  bool progress_json = false;
  // What the job waits for while it initializes, in words ("waiting for a
  // disc in drive 0 ..."); empty when it waits for nothing.
  std::string waiting;
};

struct JobResult {
  HRESULT result = E_FAIL;  // the job's LastError, or why it did not start
  std::string message;      // the final report
  double seconds = 0;
  bool started = false;
  bool interrupted_twice = false;
  std::string failed_command;  // the drive's words, when a command failed
  std::string reason;          // the component's reason, when it failed
  // What a cancelled or released disc job left the disc as, in words.
  std::string disc_left_as;
};

// Returns the exit status.
int run_job(Component& c, const JobOptions& options, JobResult& result);

}  // namespace viz::cli
