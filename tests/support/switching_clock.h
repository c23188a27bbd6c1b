// A clock whose time is that of another clock the test chooses, so that
// the objects made with it run hurried, or in real time, for a part of a
// test only.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/threads.h"

namespace viz::test {

class SwitchingClock final : public Clock {
 public:
  std::uint32_t tick_count() override { return current_.load()->tick_count(); }
  void sleep(std::uint32_t ms) override { current_.load()->sleep(ms); }
  void use(Clock& clock) { current_.store(&clock); }
  Clock& current() const { return *current_.load(); }

 private:
  std::atomic<Clock*> current_{&system_clock()};
};

// `clock` for the lifetime of the scope, then the one before it.
class ClockScope {
 public:
  ClockScope(SwitchingClock& target, Clock& clock) : target_(target), previous_(target.current()) {
    target_.use(clock);
  }
  ~ClockScope() { target_.use(previous_); }
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;

 private:
  SwitchingClock& target_;
  Clock& previous_;
};

}  // namespace viz::test
