// Serialises use of the one device handle between the client's thread and
// the device monitor: held from open_device to close_device of a call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace viz::drive {

class AccessLock {
 public:
  // Waits until no other thread holds the lock. Returns false, without
  // waiting, when the calling thread holds it already.
  bool acquire() {
    std::unique_lock<std::mutex> lock(m_);
    if (owner_ == std::this_thread::get_id()) return false;
    free_.wait(lock, [this] { return owner_ == std::thread::id(); });
    owner_ = std::this_thread::get_id();
    return true;
  }
  enum class Outcome { kTaken, kAlreadyHeld, kGaveUp };
  // As acquire, but stops waiting once `give_up` answers true. `give_up` is
  // asked without the internal lock held, and once more when the lock comes
  // free after a wait: what made it answer true may have happened while the
  // holder was letting go.
  template <typename GiveUp>
  Outcome acquire_unless(GiveUp give_up) {
    std::unique_lock<std::mutex> lock(m_);
    if (owner_ == std::this_thread::get_id()) return Outcome::kAlreadyHeld;
    bool waited = false;
    for (;;) {
      const bool free = owner_ == std::thread::id();
      if (free && !waited) break;
      lock.unlock();
      const bool stop = give_up();
      lock.lock();
      if (stop) return Outcome::kGaveUp;
      if (free && owner_ == std::thread::id()) break;
      waited = true;
      free_.wait_for(lock, std::chrono::milliseconds(20),
                     [this] { return owner_ == std::thread::id(); });
    }
    owner_ = std::this_thread::get_id();
    return Outcome::kTaken;
  }
  // Only the holder releases; a call from any other thread does nothing.
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (owner_ != std::this_thread::get_id()) return;
      owner_ = std::thread::id();
    }
    free_.notify_one();
  }
  bool held_by_other() {
    std::lock_guard<std::mutex> lock(m_);
    return owner_ != std::thread::id() && owner_ != std::this_thread::get_id();
  }

 private:
  std::mutex m_;
  std::condition_variable free_;
  std::thread::id owner_;
};

// Holds the lock for a scope (RefreshDriveList, which opens drives by path
// rather than through the device handle).
class AccessScope {
 public:
  explicit AccessScope(AccessLock& lock) : lock_(lock), took_(lock.acquire()) {}
  ~AccessScope() {
    if (took_) lock_.release();
  }
  AccessScope(const AccessScope&) = delete;
  AccessScope& operator=(const AccessScope&) = delete;

 private:
  AccessLock& lock_;
  bool took_;
};

}  // namespace viz::drive
