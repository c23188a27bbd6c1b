// Stand-in for the Win32 thread primitives: threads, manual-reset events,
// waits with time-out, critical sections, Sleep and GetTickCount.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com.h"

namespace viz {

// A source of time for the code whose waits tests control: the drive
// layer's waits, the job runner's drive wait and the virtual writers' busy
// periods take one from whoever makes them (system_clock() at the edge).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint32_t tick_count() = 0;
  virtual void sleep(std::uint32_t ms) = 0;
};

// GetTickCount and Sleep.
Clock& system_clock();

// A clock that runs `factor` times faster than real time, for every thread
// alike: a 20 s wait made of 100 ms sleeps takes 20 s / factor.
class AcceleratedClock : public Clock {
 public:
  explicit AcceleratedClock(std::uint32_t factor);
  std::uint32_t tick_count() override;
  void sleep(std::uint32_t ms) override;

 private:
  std::uint32_t factor_;
  std::chrono::steady_clock::time_point start_;
};

// The system's millisecond count since an arbitrary start, wrapping at
// 2^32, and a pause in real time. Nothing replaces them: what a test must
// hurry takes a Clock.
std::uint32_t GetTickCount();
void Sleep(std::uint32_t ms);

class CriticalSection {
 public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }

 private:
  std::mutex m_;
};
using CriticalSectionLock = std::lock_guard<CriticalSection>;

enum class WaitResult { kSignaled, kTimeout };
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initially_set = false) : set_(initially_set) {}
  void set();
  void reset();
  bool is_set();
  // Waits in real time, kInfinite for no limit.
  WaitResult wait(std::uint32_t timeout_ms);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_;
};

// A joinable worker. The destructor waits for a thread that still runs.
class Thread {
 public:
  Thread() = default;
  ~Thread() { join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // E_FAIL when the system cannot start a thread, or one is already held.
  HRESULT start(std::function<void()> body);
  void join();
  bool holds_thread() const { return t_.joinable(); }
  // True while the body has not returned yet.
  bool running() const { return state_->running.load(std::memory_order_acquire); }
  bool is_current() const { return state_->id.load() == std::this_thread::get_id(); }

 private:
  std::thread t_;
  // Shared with the thread, which may outlive this object when its body
  // ended the object's owner.
  struct State {
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> id{};
    std::mutex publish;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace viz
