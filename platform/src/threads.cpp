#include "platform/threads.h"

#include <chrono>

#include "module_hold.h"

namespace viz {

namespace {

class SystemClock : public Clock {
 public:
  std::uint32_t tick_count() override { return GetTickCount(); }
  void sleep(std::uint32_t ms) override { Sleep(ms); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

AcceleratedClock::AcceleratedClock(std::uint32_t factor)
    : factor_(factor == 0 ? 1 : factor), start_(std::chrono::steady_clock::now()) {}

std::uint32_t AcceleratedClock::tick_count() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start_);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(us.count()) * factor_ / 1000);
}

void AcceleratedClock::sleep(std::uint32_t ms) {
  std::this_thread::sleep_for(
      std::chrono::microseconds(static_cast<std::uint64_t>(ms) * 1000 / factor_ + 1));
}

std::uint32_t GetTickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}
void Sleep(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ManualResetEvent::set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
  }
  cv_.notify_all();
}

void ManualResetEvent::reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool ManualResetEvent::is_set() {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

WaitResult ManualResetEvent::wait(std::uint32_t timeout_ms) {
  std::unique_lock<std::mutex> g(m_);
  if (timeout_ms == kInfinite) {
    cv_.wait(g, [this] { return set_; });
    return WaitResult::kSignaled;
  }
  return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return set_; })
             ? WaitResult::kSignaled
             : WaitResult::kTimeout;
}

HRESULT Thread::start(std::function<void()> body) {
  if (t_.joinable()) return E_FAIL;
  state_->running.store(true, std::memory_order_release);
  state_->id.store(std::thread::id());
  try {
    // The body waits until t_ holds the thread: a body that ends its own
    // owner joins (detaches) t_, which must be written by then.
    std::lock_guard<std::mutex> published(state_->publish);
    t_ = std::thread([state = state_, body = std::move(body)]() mutable {
      // Held from before the body until the thread is gone; what the thread
      // owns is freed first, as it may not return to free it.
      ModuleHold hold;
      state->id.store(std::this_thread::get_id());
      { std::lock_guard<std::mutex> wait_for_publish(state->publish); }
      body();
      body = nullptr;
      state->running.store(false, std::memory_order_release);
      state.reset();
      hold.exit_thread();
    });
  } catch (...) {
    state_->running.store(false, std::memory_order_release);
    return E_FAIL;
  }
  return S_OK;
}

void Thread::join() {
  if (!t_.joinable()) return;
  // A worker that ends its own owner cannot join itself; let it run out.
  if (is_current()) {
    t_.detach();
  } else {
    t_.join();
  }
}

}  // namespace viz
