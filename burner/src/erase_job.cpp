/*
 * Blanks or formats the disc by handing run_plan three tables of steps: the work itself, the abort
 * and the closing. The steps share one recording session, made by take_drive and destroyed by
 * release_drive, and a flag that tells whether the erase was started. The work steps must keep
 * their order, since those after take_drive use the session unchecked.
 */
#include "erase_job.h"

#include "drive/drive_control.h"
#include "drive/recording_session.h"
#include "image_composer.h"
#include "job_runner.h"
#include "output_writer.h"

namespace viz::burner {

bool EraseJob::started() const {
  return started_;
}

// Without a session there is nothing to eject through: take_drive may have failed, and eject_disc
// dereferences it.
bool EraseJob::ejects() const {
  return parts_.settings.auto_eject && disc_ != nullptr;
}

HRESULT EraseJob::forget_image() {
  parts_.writer.clear();
  parts_.composer.reset_builder();
  parts_.drive.close_device_left_open();
  return S_OK;
}

HRESULT EraseJob::take_drive() {
  drive::Result<std::unique_ptr<drive::RecordingSession>> taken =
      drive::RecordingSession::take(parts_.drive);
  disc_ = std::move(taken.value);
  return taken.hr;
}

HRESULT EraseJob::start_erase() {
  const HRESULT hr = disc_->start_erase();
  // Set only on success, so the abort row is skipped for an erase that never began.
  started_ = SUCCEEDED(hr);
  return hr;
}

HRESULT EraseJob::wait_erased() {
  return disc_->wait_erase();
}

HRESULT EraseJob::finish_erase() {
  return disc_->finish_erase();
}

HRESULT EraseJob::hold_failed_command() {
  parts_.drive.hold_failed_command();
  return S_OK;
}

HRESULT EraseJob::abort_erase() {
  disc_->abort_erase();
  return S_OK;
}

HRESULT EraseJob::eject_disc() {
  disc_->eject();
  return S_OK;
}

HRESULT EraseJob::release_drive() {
  // Comes last in the closing table because the eject still needs the session.
  disc_.reset();
  return S_OK;
}

HRESULT EraseJob::run() {
  using J = EraseJob;
  using R = JobReport;
  static constexpr JobStep<J> kSteps[] = {
      {nullptr, &J::forget_image},
      // The drive, from the moment the job takes it to the end of the job.
      {nullptr, &J::take_drive},
      {nullptr, &J::start_erase},
      {nullptr, &J::wait_erased, R::kErasing},
      {nullptr, &J::finish_erase},
  };
  static constexpr JobStep<J> kAbort[] = {
      {nullptr, &J::hold_failed_command},
      {&J::started, &J::abort_erase, R::kAborting},
      // Held again: when the failure itself sent no command, the abort's
      // refused one is the failed command shown.
      {nullptr, &J::hold_failed_command},
  };
  static constexpr JobStep<J> kClosing[] = {
      {&J::ejects, &J::eject_disc},
      {nullptr, &J::release_drive},
  };
  return run_plan(*this, JobPlan<J>{kSteps, kAbort, kClosing}, parts_.runner, /*test=*/false);
}

}  // namespace viz::burner
