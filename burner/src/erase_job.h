// The erase job: the disc blanked (or formatted) and waited for, and tidied
// up after a failure.
#pragma once

#include <memory>

#include "drive/recording_session.h"
#include "job.h"

namespace viz::burner {

class EraseJob {
 public:
  explicit EraseJob(const JobParts& parts) : parts_(parts) {}

  // The whole job with its progress reports and its one final report; the
  // result is not stored (run_job does).
  HRESULT run();

 private:
  // The conditions of the steps (see run).
  bool started() const;
  bool ejects() const;

  // The steps.
  HRESULT forget_image();
  HRESULT take_drive();
  // Starts the blank or format; from then on a failure aborts it.
  HRESULT start_erase();
  HRESULT wait_erased();
  HRESULT finish_erase();
  HRESULT hold_failed_command();
  HRESULT abort_erase();
  HRESULT eject_disc();
  HRESULT release_drive();

  JobParts parts_;
  std::unique_ptr<drive::RecordingSession> disc_;
  bool started_ = false;
};

}  // namespace viz::burner
