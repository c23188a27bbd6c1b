// What the burner object offers the drive layer: the stop level, progress
// reports of the drive waits, and whether a job runs; and the object's
// answer when a job took the drive from a waiting member.
#pragma once

#include "base/check.h"
#include "drive/drive_control.h"
#include "job_runner.h"

namespace viz::burner {

class RunnerDriveHost final : public drive::DriveHost {
 public:
  explicit RunnerDriveHost(JobRunner& runner) : runner_(runner) {}
  StopLevel get_stop_level() override { return runner_.get_stop_level(); }
  void report_progress(std::int32_t complete) override {
    runner_.update(runner_.state(), runner_.phase(), complete, nullptr);
  }
  bool job_running() override { return runner_.state() != ZKVIZIvidev_State_Idle; }

 private:
  JobRunner& runner_;
};

// The busy rule's refusal, with its reason.
inline HRESULT busy_refusal() {
  return fail_with(kBusy, "a job is running on this object: wait until State reads Idle");
}

// The busy rule for a member that waited for the drive: a job that started
// meanwhile refuses the call as a job running at its start would have.
inline HRESULT member_result(HRESULT hr) {
  return hr == drive::kJobStarted ? busy_refusal() : hr;
}

}  // namespace viz::burner
