/*
 * Keeps the state, progress text and result of one job, shared between the worker that runs it and
 * the client threads that poll it. A job goes through begin, any number of update calls, then
 * finish or finish_with_report, which looks up the reason noted for the failing code and sets the
 * state to Idle. One lock guards the progress and result fields, another the stop level, and the
 * callback is called with neither held by this code.
 */
#include "job_runner.h"

#include <cstring>
#include <new>
#include <utility>

namespace viz::burner {

namespace {
void copy_description(char (&dst)[kDescriptionBytes], const char* text) {
  // strncpy writes no terminator when the text fills the count, so the last byte is set by hand;
  // longer text is cut.
  std::strncpy(dst, text, kDescriptionBytes - 1);
  dst[kDescriptionBytes - 1] = '\0';
}
}  // namespace

void ReasonLog::note(std::string_view reason, HRESULT code) {
  for (const Entry& e : entries_) {
    // The first reason noted for a code wins; later ones for the same code are dropped.
    if (e.code == code) return;
  }
  if (entries_.size() >= kMaxCodes) return;
  try {
    entries_.push_back({code, std::string(reason)});
  } catch (const std::bad_alloc&) {
    // A reason that cannot be kept leaves the failure its code alone.
  }
}

std::string ReasonLog::reason_for(HRESULT result) const {
  try {
    for (const Entry& e : entries_) {
      if (e.code == result) return e.reason;
    }
  } catch (const std::bad_alloc&) {
  }
  return {};
}

void JobRunner::begin(LONG state, LONG phase, LONG complete, const char* text) {
  // Reset before the new state is published, so a stop requested by someone who sees the job
  // running is not overwritten.
  set_stop_level(StopLevel::kRun);
  // No worker runs at a job start; the lock only makes the writes well-defined
  // against readers on other client threads.
  CriticalSectionLock g(object_lock_);
  last_error_ = S_OK;
  last_reason_.clear();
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
    // Taken under the lock, so the callback gets this call's text; with a null `text` that is the
    // previous description.
    std::memcpy(copy, description_, sizeof copy);
  }
  // The callback may call back into GetProgress, State or LastError.
  if (ProgressCallback cb = callback_.load()) cb(state, phase, complete, copy);
}

ProgressSnapshot JobRunner::snapshot() {
  CriticalSectionLock g(object_lock_);
  // Relaxed is enough here: the state is stored only under this same lock.
  return {job_state_.load(std::memory_order_relaxed), phase_, complete_, description_};
}

void JobRunner::finish(HRESULT result) {
  std::string reason = FAILED(result) ? job_reasons_.reason_for(result) : std::string();
  CriticalSectionLock g(object_lock_);
  last_error_ = result;
  last_reason_ = std::move(reason);
  // Stored after the result, so a client that sees Idle finds the error and reason in place.
  job_state_.store(ZKVIZIvidev_State_Idle, std::memory_order_release);
}

void JobRunner::finish_with_report(HRESULT result, LONG phase, LONG complete, const char* text) {
  std::string reason = FAILED(result) ? job_reasons_.reason_for(result) : std::string();
  char copy[kDescriptionBytes];
  {
    CriticalSectionLock g(object_lock_);
    last_error_ = result;
    last_reason_ = std::move(reason);
    phase_ = phase;
    complete_ = complete;
    if (text) copy_description(description_, text);
    std::memcpy(copy, description_, sizeof copy);
  }
  // The callback is told Idle while the stored state still names the job; that changes only once
  // the callback has returned.
  if (ProgressCallback cb = callback_.load()) cb(ZKVIZIvidev_State_Idle, phase, complete, copy);
  CriticalSectionLock g(object_lock_);
  job_state_.store(ZKVIZIvidev_State_Idle, std::memory_order_release);
}

std::string JobRunner::last_reason() {
  CriticalSectionLock g(object_lock_);
  return last_reason_;
}

void JobRunner::set_last_reason(std::string reason) {
  CriticalSectionLock g(object_lock_);
  last_reason_ = std::move(reason);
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
  // Joined first, so a finishing worker cannot write over the cleared fields. The stop level and
  // the callback are kept.
  join_worker();
  CriticalSectionLock g(object_lock_);
  last_error_ = S_OK;
  last_reason_.clear();
  job_reasons_.clear();
  job_state_.store(ZKVIZIvidev_State_Idle, std::memory_order_release);
  phase_ = ZKVIZIvidev_Progress_Idle;
  complete_ = 0;
  description_[0] = '\0';
}

}  // namespace viz::burner
