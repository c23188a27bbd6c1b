#include "erase_job.h"

#include "drive/drive_control.h"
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
  HRESULT hr = drive.init_dvd_erase();
  if (SUCCEEDED(hr)) {
    runner.update(state, ZKVIZIvidev_Progress_Erasing, runner.complete(), "Erasing disc.");
    hr = drive.wait_drive_idle(true);
    if (SUCCEEDED(hr)) hr = drive.finish_erase();
    if (FAILED(hr)) drive.hold_failed_command();
    if (FAILED(hr) && drive.device_open()) {
      runner.update(state, ZKVIZIvidev_Progress_Aborting, 0, "Aborting Operation.");
      drive.abort_erase();
    }
  }
  if (FAILED(hr)) drive.hold_failed_command();
  if (parts_.settings.auto_eject && drive.device_open()) drive.eject_disc();
  drive.close_device();
  report_end(runner, state, hr);
  return hr;
}

}  // namespace viz::burner
