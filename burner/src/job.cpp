#include "job.h"

#include <cstdio>
#include <string>

#include "base/check.h"
#include "drive/drive_control.h"
#include "drive/recording_session.h"
#include "erase_job.h"
#include "job_runner.h"
#include "platform/threads.h"
#include "write_job.h"

namespace viz::burner {
namespace {

constexpr std::uint32_t kDriveWaitLimitMs = 20000;
constexpr std::uint32_t kDriveWaitRetryMs = 100;
constexpr std::size_t kReportBytes = 260;

std::string error_report(HRESULT hr) {
  char text[kReportBytes];
  std::snprintf(text, sizeof text, report_row(JobReport::kFailed).text, static_cast<unsigned>(hr));
  return text;
}

}  // namespace

void run_job(const JobParts& parts) {
  JobRunner& runner = parts.runner;
  const std::uint32_t t0 = parts.clock.tick_count();
  if (!parts.settings.has_image_file() && !wait_for_drive(parts.drive, runner, parts.clock, t0)) {
    return;
  }
  // The drive wait's refused probes are no part of the job's outcome.
  parts.drive.clear_failed_command();
  runner.job_reasons().clear();
  HRESULT hr;
  switch (runner.state()) {
    case ZKVIZIvidev_State_Writing:
      hr = WriteJob(parts, /*test=*/false).run();
      break;
    case ZKVIZIvidev_State_TestWriting:
      hr = WriteJob(parts, /*test=*/true).run();
      break;
    case ZKVIZIvidev_State_Erasing:
      hr = EraseJob(parts).run();
      break;
    default:
      hr = check_failed("no job for this state");
      break;
  }
  runner.finish(hr);
}

bool wait_for_drive(drive::DriveControl& drive, JobRunner& runner, Clock& clock, std::uint32_t t0) {
  for (;;) {
    // Only the last probe's reasons say why the drive is not ready.
    runner.job_reasons().clear();
    // Opened as the job will hold it: a drive that another job holds is
    // refused at once, not waited for.
    const drive::Result<bool> probe = drive::RecordingSession::probe_ready(drive);
    const HRESULT opened = probe.hr;
    const bool ready = probe.value;
    // A cancel that came while the drive was being asked ends the wait even
    // when the disc has just arrived: the job has not touched it yet.
    HRESULT end = S_OK;
    if (opened == kBusy) {
      end = opened;
    } else if (runner.get_stop_level() != StopLevel::kRun) {
      end = E_ABORT;
    } else if (ready) {
      return true;
    } else if (clock.tick_count() - t0 > kDriveWaitLimitMs) {
      std::string reason = "the drive was not ready within 20 s";
      if (std::string last = runner.job_reasons().reason_for(E_FAIL); !last.empty()) {
        reason += " (" + last + ")";
      }
      runner.job_reasons().clear();
      end = check_failed(reason);
    }
    if (FAILED(end)) {
      const ReportRow& row = report_row(JobReport::kDriveWaitAborted);
      runner.finish_with_report(end, row.phase, report_complete(row, runner.complete()), row.text);
      return false;
    }
    clock.sleep(kDriveWaitRetryMs);
  }
}

void report_end(JobRunner& runner, LONG state, HRESULT hr) {
  if (SUCCEEDED(hr)) return report(runner, state, JobReport::kCompleted);
  const ReportRow& row = report_row(JobReport::kFailed);
  runner.update(state, row.phase, report_complete(row, runner.complete()),
                error_report(hr).c_str());
}

void report(JobRunner& runner, LONG state, JobReport which) {
  if (which == JobReport::kNone) return;
  const ReportRow& row = report_row(which);
  runner.update(state, row.phase, report_complete(row, runner.complete()), row.text);
}

}  // namespace viz::burner
