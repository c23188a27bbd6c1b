// The owner a drive layer reports to, faked: a stop level and a job flag the
// test sets, and the progress figures it was told. By default it is the host
// of a part driven on its own, outside any job.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "drive/drive_control.h"

namespace viz::test {

class FakeDriveHost final : public drive::DriveHost {
 public:
  StopLevel get_stop_level() override { return stop.load(); }
  void report_progress(std::int32_t complete) override {
    std::lock_guard<std::mutex> lock(m);
    reports.push_back(complete);
  }
  bool job_running() override { return job.load(); }
  std::vector<std::int32_t> progress() {
    std::lock_guard<std::mutex> lock(m);
    return reports;
  }

  std::atomic<StopLevel> stop{StopLevel::kRun};
  std::atomic<bool> job{false};

 private:
  std::mutex m;
  std::vector<std::int32_t> reports;
};

}  // namespace viz::test
