// What the write and erase jobs share: the parts of the object they work
// with, the drive wait before a disc job, the one final report, and the run
// of a job on the object's worker.
#pragma once

#include <cstdint>

#include "burner/job_settings.h"
#include "burner/zkvizividev.h"

namespace viz::drive {
class DriveControl;
}

namespace viz::burner {

class JobRunner;
class OutputWriter;
class ImageComposer;

// The object's parts that a job uses, by reference; the object owns them
// and outlives the job. Progress goes through the runner.
struct JobParts {
  const JobSettings& settings;
  drive::DriveControl& drive;
  JobRunner& runner;
  OutputWriter& writer;
  ImageComposer& composer;
};

// The job the runner's state names, on the worker: the drive wait (only
// when no image file is named), then the write or erase job, then the
// result stored and the object idle.
void run_job(const JobParts& parts);

// The drive wait before a disc job, from `t0` on. Returns true when the job
// may go on; otherwise the wait has already ended the job.
bool wait_for_drive(drive::DriveControl& drive, JobRunner& runner, std::uint32_t t0);

// The one final report of a write or erase job.
void report_end(JobRunner& runner, LONG state, HRESULT hr);

}  // namespace viz::burner
