// How a recording is closed, by the row of the kind of disc, and what an
// erase needs once the drive has done it or after it failed.
#include <array>

#include "base/check.h"
#include "drive/disc_types.h"
#include "media_rules.h"
#include "state.h"

namespace viz::drive {
namespace {

HRESULT run_step(DriveControl& drive, DiscStep step, bool* accepted) {
  switch (step) {
    case DiscStep::kFlushCache:
      return drive.flush_dvd_cache(accepted);
    case DiscStep::kCloseTrack:
      return drive.close_dvd_track(1, accepted);
    case DiscStep::kCloseSession:
      return drive.close_dvd_session(0, accepted);
    case DiscStep::kFinalizeSession:
      return drive.close_dvd_session(1, accepted);
    case DiscStep::kWaitFormat:
      return drive.wait_format_ready();
  }
  return check_failed("a closing step without an operation");
}

}  // namespace

HRESULT DriveControl::close_recording(bool aborted) {
  const MediumRow& row = medium_row(s_->active_profile.load());
  if (aborted) {
    for (DiscStep step : row.abort.list()) run_step(*this, step, nullptr);
    return S_OK;
  }
  const std::span<const DiscStep> closing = row.closing.list();
  // The last step that sends the drive a command; what follows it only waits.
  std::size_t last_command = 0;
  for (std::size_t i = 0; i < closing.size(); ++i) {
    if (closing[i] != DiscStep::kWaitFormat) last_command = i;
  }
  for (std::size_t i = 0; i < closing.size(); ++i) {
    bool accepted = false;
    const HRESULT hr = run_step(*this, closing[i], &accepted);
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

HRESULT DriveControl::finish_erase() {
  for (DiscStep step : medium_row(s_->active_profile.load()).erase_finish.list()) {
    if (HRESULT hr = run_step(*this, step, nullptr); FAILED(hr)) return hr;
  }
  return S_OK;
}

void DriveControl::abort_erase() {
  for (DiscStep step : medium_row(s_->active_profile.load()).erase_abort.list()) {
    run_step(*this, step, nullptr);
  }
}

}  // namespace viz::drive
