// What the write and erase jobs share: the parts of the object they work
// with, their steps as tables and the run of those, the drive wait before a
// disc job, the one final report, and the run of a job on the object's
// worker.
#pragma once

#include <cstdint>
#include <span>

#include "burner/job_settings.h"
#include "burner/zkvizividev.h"
#include "job_runner.h"
#include "progress_reports.h"

namespace viz {
class Clock;
}
namespace viz::drive {
class DriveControl;
}

namespace viz::burner {

class OutputWriter;
class ImageComposer;

// The object's parts that a job uses, by reference; the object owns them
// and outlives the job. Progress goes through the runner; the drive wait
// takes the time of the clock.
struct JobParts {
  const JobSettings& settings;
  drive::DriveControl& drive;
  JobRunner& runner;
  OutputWriter& writer;
  ImageComposer& composer;
  Clock& clock;
};

// The job the runner's state names, on the worker: the drive wait (only
// when no image file is named), then the write or erase job, then the
// result stored and the object idle.
void run_job(const JobParts& parts);

// The drive wait before a disc job, from `t0` of `clock` on. Returns true
// when the job may go on; otherwise the wait has already ended the job.
bool wait_for_drive(drive::DriveControl& drive, JobRunner& runner, Clock& clock, std::uint32_t t0);

// The one final report of a write or erase job.
void report_end(JobRunner& runner, LONG state, HRESULT hr);

// One report of a running job, from the report table.
void report(JobRunner& runner, LONG state, JobReport which);

// One step of a job: it runs when its condition holds (none: always), its
// report first; a step without work is a report alone.
template <class Job>
struct JobStep {
  bool (Job::*applies)() const;
  HRESULT (Job::*work)();
  JobReport report = JobReport::kNone;
  JobReport test_report = JobReport::kNone;
};

// A job as three tables: its steps, which end at the first failure; after
// a failure, the abort steps, whose own results are ignored; then, on every
// path, the closing steps, whose first failure fails a job that had none.
template <class Job>
struct JobPlan {
  std::span<const JobStep<Job>> steps;
  std::span<const JobStep<Job>> abort;
  std::span<const JobStep<Job>> closing;
};

// Runs the plan, then makes the one final report. `test`: a test write,
// which shows the steps' test reports.
template <class Job>
HRESULT run_plan(Job& job, const JobPlan<Job>& plan, JobRunner& runner, bool test) {
  const LONG state = runner.state();
  const auto run_step = [&](const JobStep<Job>& step) {
    if (step.applies != nullptr && !(job.*step.applies)()) return S_OK;
    report(runner, state, test ? step.test_report : step.report);
    return step.work != nullptr ? (job.*step.work)() : S_OK;
  };
  HRESULT hr = S_OK;
  for (const JobStep<Job>& step : plan.steps) {
    hr = run_step(step);
    if (FAILED(hr)) break;
  }
  if (FAILED(hr)) {
    for (const JobStep<Job>& step : plan.abort) run_step(step);
  }
  for (const JobStep<Job>& step : plan.closing) {
    if (const HRESULT closed = run_step(step); FAILED(closed) && SUCCEEDED(hr)) hr = closed;
  }
  report_end(runner, state, hr);
  return hr;
}

}  // namespace viz::burner
