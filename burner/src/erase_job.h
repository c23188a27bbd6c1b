// The erase job: the disc blanked (or formatted) and waited for, and tidied
// up after a failure.
#pragma once

#include "job.h"

namespace viz::burner {

class EraseJob {
 public:
  explicit EraseJob(const JobParts& parts) : parts_(parts) {}

  // The whole job with its progress reports and its one final report; the
  // result is not stored (run_job does).
  HRESULT run();

 private:
  JobParts parts_;
};

}  // namespace viz::burner
