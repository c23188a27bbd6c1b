// How a recording is closed, by the kind of disc, and what an erase needs
// once the drive has done it.
#include <array>

#include "base/check.h"
#include "drive/disc_types.h"
#include "state.h"

namespace viz::drive {
namespace {

enum class DiscStep { kFlushCache, kCloseTrack, kCloseSession, kFinalizeSession, kWaitFormat };

struct ClosingRow {
  std::uint32_t profile;  // kProfileNone: every other profile
  std::array<DiscStep, 3> closing;
  std::size_t closing_steps;
  std::array<DiscStep, 3> abort;
  std::size_t abort_steps;
};

constexpr ClosingRow kClosingTable[] = {
    // DVD-R and DVD-RW, sequential recording: the flush closes the disc.
    {kProfileDvdR, {DiscStep::kFlushCache}, 1, {DiscStep::kFlushCache, DiscStep::kCloseSession}, 2},
    {kProfileDvdRwSequential,
     {DiscStep::kFlushCache},
     1,
     {DiscStep::kFlushCache, DiscStep::kCloseSession},
     2},
    // DVD+RW: no track to close; the background format must end.
    {kProfileDvdPlusRw,
     {DiscStep::kFlushCache, DiscStep::kFinalizeSession, DiscStep::kWaitFormat},
     3,
     {DiscStep::kFlushCache, DiscStep::kCloseSession, DiscStep::kWaitFormat},
     3},
    // BD-RE: recorded over in place; the flush ends it.
    {kProfileBdRe, {DiscStep::kFlushCache}, 1, {DiscStep::kFlushCache}, 1},
    // CD-R, CD-RW, DVD+R, DVD+R DL, BD-R and the rest.
    {kProfileNone,
     {DiscStep::kFlushCache, DiscStep::kCloseTrack, DiscStep::kFinalizeSession},
     3,
     {DiscStep::kFlushCache, DiscStep::kCloseTrack, DiscStep::kCloseSession},
     3},
};

const ClosingRow& closing_row(std::uint32_t profile) {
  for (const ClosingRow& r : kClosingTable) {
    if (r.profile == profile || r.profile == kProfileNone) return r;
  }
  return kClosingTable[std::size(kClosingTable) - 1];
}

}  // namespace

HRESULT DriveControl::close_recording(bool aborted) {
  const ClosingRow& row = closing_row(s_->active_profile.load());
  auto run = [this](DiscStep step, bool* accepted) -> HRESULT {
    switch (step) {
      case DiscStep::kFlushCache:
        return flush_dvd_cache(accepted);
      case DiscStep::kCloseTrack:
        return close_dvd_track(1, accepted);
      case DiscStep::kCloseSession:
        return close_dvd_session(0, accepted);
      case DiscStep::kFinalizeSession:
        return close_dvd_session(1, accepted);
      case DiscStep::kWaitFormat:
        return wait_format_ready();
    }
    return check_failed("close_recording: a closing step without an operation");
  };
  if (aborted) {
    for (std::size_t i = 0; i < row.abort_steps; ++i) run(row.abort[i], nullptr);
    return S_OK;
  }
  // The last step that sends the drive a command; what follows it only waits.
  std::size_t last_command = 0;
  for (std::size_t i = 0; i < row.closing_steps; ++i) {
    if (row.closing[i] != DiscStep::kWaitFormat) last_command = i;
  }
  for (std::size_t i = 0; i < row.closing_steps; ++i) {
    bool accepted = false;
    const HRESULT hr = run(row.closing[i], &accepted);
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
  if (s_->active_profile.load() != kProfileDvdPlusRw) return S_OK;
  HRESULT hr = close_dvd_session(0);
  if (SUCCEEDED(hr)) hr = wait_format_ready();
  return hr;
}

}  // namespace viz::drive
