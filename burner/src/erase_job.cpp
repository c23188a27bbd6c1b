#include "erase_job.h"

#include "drive/drive_control.h"
#include "image_composer.h"
#include "job_runner.h"
#include "output_writer.h"

namespace viz::burner {

bool EraseJob::started_drive_open() const {
  return started_ && parts_.drive.device_open();
}

bool EraseJob::ejects() const {
  return parts_.settings.auto_eject && parts_.drive.device_open();
}

HRESULT EraseJob::forget_image() {
  parts_.writer.clear();
  parts_.composer.reset_builder();
  parts_.drive.forget_device();
  return S_OK;
}

HRESULT EraseJob::start_erase() {
  const HRESULT hr = parts_.drive.init_dvd_erase();
  started_ = SUCCEEDED(hr);
  return hr;
}

HRESULT EraseJob::wait_erased() {
  return parts_.drive.wait_drive_idle(true);
}

HRESULT EraseJob::finish_erase() {
  return parts_.drive.finish_erase();
}

HRESULT EraseJob::hold_failed_command() {
  parts_.drive.hold_failed_command();
  return S_OK;
}

HRESULT EraseJob::abort_erase() {
  parts_.drive.close_dvd_session(0);
  parts_.drive.wait_format_ready();
  return S_OK;
}

HRESULT EraseJob::eject_disc() {
  parts_.drive.eject_disc();
  return S_OK;
}

HRESULT EraseJob::close_drive() {
  parts_.drive.close_device();
  return S_OK;
}

HRESULT EraseJob::run() {
  using J = EraseJob;
  using R = JobReport;
  static constexpr JobStep<J> kSteps[] = {
      {nullptr, &J::forget_image},
      {nullptr, &J::start_erase},
      {nullptr, &J::wait_erased, R::kErasing},
      {nullptr, &J::finish_erase},
  };
  static constexpr JobStep<J> kAbort[] = {
      {nullptr, &J::hold_failed_command},
      {&J::started_drive_open, &J::abort_erase, R::kAborting},
      // Held again: when the failure itself sent no command, the abort's
      // refused one is the failed command shown.
      {nullptr, &J::hold_failed_command},
  };
  static constexpr JobStep<J> kClosing[] = {
      {&J::ejects, &J::eject_disc},
      {nullptr, &J::close_drive},
  };
  return run_plan(*this, JobPlan<J>{kSteps, kAbort, kClosing}, parts_.runner, /*test=*/false);
}

}  // namespace viz::burner
