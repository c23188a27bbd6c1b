// A read-ahead hint for tests: records every hint; with the gate closed, a
// hint waits until it opens, as on a storage that does not answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace viz::test {

struct HintCall {
  std::string path;
  std::uint64_t offset;
  std::uint64_t length;
  bool operator==(const HintCall&) const = default;
};

class GatedHint {
 public:
  fs::ReadAhead::Hint hint() {
    return [this](const std::string& path, std::uint64_t offset, std::uint64_t length) {
      std::unique_lock<std::mutex> lk(m_);
      calls_.push_back({path, offset, length});
      ++running_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return open_; });
      --running_;
      cv_.notify_all();
    };
  }
  void close_gate() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = false;
  }
  void open_gate() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits (a hang guard, not a measurement) until `n` hints have begun.
  bool wait_for_calls(std::size_t n) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
  }
  std::vector<HintCall> calls() {
    std::lock_guard<std::mutex> lk(m_);
    return calls_;
  }
  // The hints under way (begun, not yet let through).
  int running() {
    std::lock_guard<std::mutex> lk(m_);
    return running_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<HintCall> calls_;
  int running_ = 0;
  bool open_ = true;
};

}  // namespace viz::test
