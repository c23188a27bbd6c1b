// How a recording is closed, by the row of the kind of disc, and what an
// erase needs once the drive has done it or after it failed.
#include <array>

#include "base/check.h"
#include "drive/disc_types.h"
#include "media_rules.h"
#include "state.h"

namespace viz::drive {
namespace {

StepResult run_step(DriveLink& drive, DiscStep step) {
  switch (step) {
    case DiscStep::kFlushCache:
      return drive.flush_dvd_cache();
    case DiscStep::kCloseTrack:
      return drive.close_dvd_track(1);
    case DiscStep::kCloseSession:
      return drive.close_dvd_session(0);
    case DiscStep::kFinalizeSession:
      return drive.close_dvd_session(1);
    case DiscStep::kWaitFormat:
      return {drive.wait_format_ready()};
  }
  return {check_failed("a closing step without an operation")};
}

}  // namespace

HRESULT DriveLink::close_recording(bool aborted) {
  const MediumRow& row = medium_row(s_->active_profile.load());
  if (aborted) {
    bool any_accepted = false;
    for (DiscStep step : row.abort.list()) {
      any_accepted = run_step(*this, step).accepted || any_accepted;
    }
    // A cancel ends the abort steps' waits as soon as each command is
    // accepted, but the drive goes on closing on its own: the job waits for
    // that (only the owner's destruction ends it), so that the disc can be
    // ejected or used once the job reports.
    if (any_accepted && host_.get_stop_level() == StopLevel::kCancelRequested) {
      wait_drive_idle(/*report=*/false);
    }
    return S_OK;
  }
  const std::span<const DiscStep> closing = row.closing.list();
  // The last step that sends the drive a command; what follows it only waits.
  std::size_t last_command = 0;
  for (std::size_t i = 0; i < closing.size(); ++i) {
    if (closing[i] != DiscStep::kWaitFormat) last_command = i;
  }
  for (std::size_t i = 0; i < closing.size(); ++i) {
    const StepResult step = run_step(*this, closing[i]);
    const HRESULT hr = step.hr;
    const bool accepted = step.accepted;
    if (SUCCEEDED(hr)) continue;
    // The drive finishes an accepted last command on its own: a cancel
    // during the wait for it cannot undo the complete recording. The wait
    // goes on (only the owner's destruction ends it), so that the disc can
    // be ejected and used once the job reports.
    if (hr == E_ABORT && accepted && i == last_command &&
        host_.get_stop_level() == StopLevel::kCancelRequested) {
      if (HRESULT waited = wait_drive_idle(/*report=*/false); FAILED(waited)) return waited;
      continue;
    }
    return hr;
  }
  return S_OK;
}

HRESULT DriveLink::finish_erase() {
  for (DiscStep step : medium_row(s_->active_profile.load()).erase_finish.list()) {
    if (HRESULT hr = run_step(*this, step).hr; FAILED(hr)) return hr;
  }
  return S_OK;
}

void DriveLink::abort_erase() {
  for (DiscStep step : medium_row(s_->active_profile.load()).erase_abort.list()) {
    run_step(*this, step);
  }
}

}  // namespace viz::drive
