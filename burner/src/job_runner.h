// The job runner's state: job state, last result, progress record, stop
// level, the worker thread and the progress callback, with the locks that
// guard them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/check.h"
#include "base/stop_level.h"
#include "burner/zkvizividev.h"
#include "platform/threads.h"

namespace viz::burner {

constexpr std::size_t kDescriptionBytes = 1024;

struct ProgressSnapshot {
  LONG state;
  LONG phase;
  LONG complete;
  std::string description;
};

// The reasons that failing checks report during one job or one member call.
// The one kept for a result is the first reported with the result's own
// code: the checks further up the same failure report after it, and a
// reason with another code belongs to a failure that was met and got past.
class ReasonLog {
 public:
  CodedCheckSink sink() {
    return [this](std::string_view reason, std::int32_t code) { note(reason, code); };
  }
  void note(std::string_view reason, HRESULT code);
  // Empty when no reason came with `result`.
  std::string reason_for(HRESULT result) const;
  void clear() { entries_.clear(); }

 private:
  // One reason per code; a failure meets only a few.
  static constexpr std::size_t kMaxCodes = 8;
  struct Entry {
    HRESULT code;
    std::string reason;
  };
  std::vector<Entry> entries_;
};

class JobRunner {
 public:
  // The job start's report: clears the last result, its reason and the stop
  // level, then stores the record. No callback is made.
  void begin(LONG state, LONG phase, LONG complete, const char* text);
  // Stores the record (state into the job state; text only when given), then
  // calls the progress callback, outside the lock, on the calling thread.
  void update(LONG state, LONG phase, LONG complete, const char* text);
  ProgressSnapshot snapshot();
  // The job's end: last result and its reason from the job's reasons
  // stored, and the object idle, without a callback.
  void finish(HRESULT result);
  // The job's end with a last report: the result, its reason and the record
  // stored, the callback called with the Idle state, and only once it has
  // returned the object idle. A client that lets go of what its callback
  // uses when State reads Idle is never called again after that.
  void finish_with_report(HRESULT result, LONG phase, LONG complete, const char* text);

  // The reasons reported on the job's worker, cleared as it starts; touched
  // by that thread alone while the job runs.
  ReasonLog& job_reasons() { return job_reasons_; }
  // The reason of the last failure: the job's that set the last result, or
  // that of a member call that failed since. Empty when there is none.
  std::string last_reason();
  void set_last_reason(std::string reason);

  // Read without object_lock by the busy checks; written under it.
  LONG state() const { return job_state_.load(std::memory_order_acquire); }
  LONG last_error();
  LONG phase();
  LONG complete();

  StopLevel get_stop_level();
  void set_stop_level(StopLevel level);

  void set_callback(ProgressCallback cb);

  // Waits without limit for the worker of an earlier job, then releases it.
  void join_worker();
  HRESULT start_worker(std::function<void()> body);
  // True while a worker has not yet returned from its job.
  bool worker_running() const { return worker_.running(); }
  // True on the worker's own thread.
  bool worker_is_current() const { return worker_.is_current(); }

  // ResetToDefaults: idle, empty record, no last result, worker released.
  void reset();

 private:
  std::atomic<LONG> job_state_{ZKVIZIvidev_State_Idle};
  CriticalSection object_lock_;
  HRESULT last_error_ = S_OK;
  LONG phase_ = ZKVIZIvidev_Progress_Idle;
  LONG complete_ = 0;
  char description_[kDescriptionBytes] = {};
  std::string last_reason_;
  ReasonLog job_reasons_;

  CriticalSection stop_lock_;
  StopLevel stop_level_ = StopLevel::kRun;

  std::atomic<ProgressCallback> callback_{nullptr};
  Thread worker_;
};

}  // namespace viz::burner
