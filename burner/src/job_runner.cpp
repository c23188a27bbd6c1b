#include "job_runner.h"

#include <cstring>

namespace viz::burner {

namespace {
void copy_description(char (&dst)[kDescriptionBytes], const char* text) {
  std::strncpy(dst, text, kDescriptionBytes - 1);
  dst[kDescriptionBytes - 1] = '\0';
}
}  // namespace

void JobRunner::begin(LONG state, LONG phase, LONG complete, const char* text) {
  set_stop_level(StopLevel::kRun);
  // No worker runs at a job start; the lock only makes the writes well-defined
  // against readers on other client threads.
  CriticalSectionLock g(object_lock_);
  last_error_ = S_OK;
  job_state_.store(state, std::memory_order_release);
  phase_ = phase;
  complete_ = complete;
  if (text) copy_description(description_, text);
}

void JobRunner::update(LONG state, LONG phase, LONG complete, const char* text) {
  char copy[kDescriptionBytes];
  {
    CriticalSectionLock g(object_lock_);
    job_state_.store(state, std::memory_order_release);
    phase_ = phase;
    complete_ = complete;
    if (text) copy_description(description_, text);
    std::memcpy(copy, description_, sizeof copy);
  }
  // The callback may call back into GetProgress, State or LastError.
  if (ProgressCallback cb = callback_.load()) cb(state, phase, complete, copy);
}

ProgressSnapshot JobRunner::snapshot() {
  CriticalSectionLock g(object_lock_);
  return {job_state_.load(std::memory_order_relaxed), phase_, complete_, description_};
}

void JobRunner::finish(HRESULT result) {
  CriticalSectionLock g(object_lock_);
  last_error_ = result;
  job_state_.store(ZKVIZIvidev_State_Idle, std::memory_order_release);
}

void JobRunner::set_last_error(HRESULT result) {
  CriticalSectionLock g(object_lock_);
  last_error_ = result;
}

LONG JobRunner::last_error() {
  CriticalSectionLock g(object_lock_);
  return last_error_;
}

LONG JobRunner::phase() {
  CriticalSectionLock g(object_lock_);
  return phase_;
}

LONG JobRunner::complete() {
  CriticalSectionLock g(object_lock_);
  return complete_;
}

StopLevel JobRunner::get_stop_level() {
  CriticalSectionLock g(stop_lock_);
  return stop_level_;
}

void JobRunner::set_stop_level(StopLevel level) {
  CriticalSectionLock g(stop_lock_);
  stop_level_ = level;
}

void JobRunner::set_callback(ProgressCallback cb) {
  callback_.store(cb);
}

void JobRunner::join_worker() {
  worker_.join();
}

HRESULT JobRunner::start_worker(std::function<void()> body) {
  return worker_.start(std::move(body));
}

void JobRunner::reset() {
  join_worker();
  CriticalSectionLock g(object_lock_);
  last_error_ = S_OK;
  job_state_.store(ZKVIZIvidev_State_Idle, std::memory_order_release);
  phase_ = ZKVIZIvidev_Progress_Idle;
  complete_ = 0;
  description_[0] = '\0';
}

}  // namespace viz::burner
