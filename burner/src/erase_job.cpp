#include "erase_job.h"

#include "drive/drive_control.h"
#include "drive/recording_session.h"
#include "image_composer.h"
#include "job_runner.h"
#include "output_writer.h"

namespace viz::burner {

HRESULT EraseJob::run() {
  drive::DriveControl& drive = parts_.drive;
  JobRunner& runner = parts_.runner;
  parts_.writer.clear();
  parts_.composer.reset_builder();
  drive.forget_device();
  const LONG state = runner.state();
  // The drive, from the moment the job takes it to the end of the job.
  drive::Result<std::unique_ptr<drive::RecordingSession>> taken =
      drive::RecordingSession::take(drive);
  HRESULT hr = taken.hr;
  std::unique_ptr<drive::RecordingSession> disc = std::move(taken.value);
  if (SUCCEEDED(hr)) hr = disc->start_erase();
  if (SUCCEEDED(hr)) {
    runner.update(state, ZKVIZIvidev_Progress_Erasing, runner.complete(), "Erasing disc.");
    hr = disc->wait_erase();
    if (SUCCEEDED(hr)) hr = disc->finish_erase();
    if (FAILED(hr)) {
      drive.hold_failed_command();
      runner.update(state, ZKVIZIvidev_Progress_Aborting, 0, "Aborting Operation.");
      disc->abort_erase();
    }
  }
  if (FAILED(hr)) drive.hold_failed_command();
  if (parts_.settings.auto_eject && disc) disc->eject();
  disc.reset();
  report_end(runner, state, hr);
  return hr;
}

}  // namespace viz::burner
