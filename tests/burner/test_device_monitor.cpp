// The device monitor against a virtual writer: tray events, restarts, and
// silence after a stop.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "burner_fixture.h"
#include "platform/threads.h"
#include "vdrive/virtual_writer.h"

namespace viz::test {
namespace {

std::mutex g_events_mutex;
std::vector<LONG> g_events;
std::atomic<int> g_second_calls{0};

void record_event(LONG code, const char*) {
  std::lock_guard<std::mutex> g(g_events_mutex);
  g_events.push_back(code);
}
void count_second(LONG, const char*) {
  ++g_second_calls;
}

std::vector<LONG> events() {
  std::lock_guard<std::mutex> g(g_events_mutex);
  return g_events;
}

class Monitor : public BurnerDriveTest {
 protected:
  void SetUp() override {
    BurnerTest::SetUp();
    {
      std::lock_guard<std::mutex> g(g_events_mutex);
      g_events.clear();
    }
    vdrive::VirtualWriterConfig c = config(vdrive::Medium::kDvdPlusR);
    c.tray_open = false;
    add_drive(c);
  }
  // Waits (real time, bounded) until `n` events have arrived.
  bool wait_for_events(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (events().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(Monitor, ReportsTheTrayFirstThenItsChanges) {
  ASSERT_EQ(native()->start_device_monitor(record_event), S_OK);
  ASSERT_TRUE(wait_for_events(1));
  EXPECT_EQ(events()[0], 0x8000);  // tray closed: "Device Arrival"
  writer_->open_tray();
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_EQ(events()[1], 0x8004);  // tray open: "Device Removal"
  // Another kind of disc wants another speed list.
  ASSERT_EQ(writer_->change_medium(vdrive::Medium::kCdR), S_OK);
  writer_->close_tray();
  ASSERT_TRUE(wait_for_events(4));
  const auto seen_now = events();
  EXPECT_NE(std::find(seen_now.begin() + 2, seen_now.end(), 0x8006), seen_now.end());
  EXPECT_NE(std::find(seen_now.begin() + 2, seen_now.end(), 0x8000), seen_now.end());
  ASSERT_EQ(obj()->ResetToDefaults(), S_OK);
  const std::size_t seen = events().size();
  writer_->open_tray();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(events().size(), seen);  // stopped: no callback after the reset
}

TEST_F(Monitor, NoDriveSelectedStartsNothingAndARestartReplacesTheCallback) {
  ASSERT_EQ(native()->start_device_monitor(record_event), S_OK);
  ASSERT_TRUE(wait_for_events(1));
  g_second_calls = 0;
  ASSERT_EQ(native()->start_device_monitor(count_second), S_OK);
  const std::size_t before = events().size();
  for (int i = 0; i < 500 && g_second_calls.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(g_second_calls.load(), 1);  // the new monitor reports the tray again
  EXPECT_EQ(events().size(), before);   // the first callback is no longer called

  ASSERT_EQ(obj()->ResetToDefaults(), S_OK);  // the drive list is empty: drive -1
  EXPECT_EQ(native()->start_device_monitor(record_event), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events().size(), before);
}

// The last reference released from inside the device-event callback, on the
// monitor's thread: the thread cannot wait for itself, so it ends the object
// once its poll is over.
IZKVIZIvidev* g_release_in_event = nullptr;
std::atomic<int> g_events_seen{0};
void release_on_first_event(LONG, const char*) {
  ++g_events_seen;
  if (IZKVIZIvidev* o = g_release_in_event) {
    g_release_in_event = nullptr;
    o->Release();
  }
}

TEST_F(Monitor, LastReleaseInsideTheEventCallbackEndsTheObjectAfterThePoll) {
  g_events_seen = 0;
  g_release_in_event = obj();
  ASSERT_EQ(native()->start_device_monitor(release_on_first_event), S_OK);
  take();  // the callback holds the last reference now
  for (int i = 0; i < 5000 && DllCanUnloadNow() != S_OK; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_GE(g_events_seen.load(), 1);
}

// Members that would stop the monitor, called from inside its callback: they
// are refused and change nothing, the monitor goes on, and a release of the
// object on another thread while the callback still runs waits for it.
enum class Reentry { kReset, kRestart, kStop };
CZKVIZIvidev* g_reenter_object = nullptr;
Reentry g_reentry = Reentry::kReset;
std::atomic<HRESULT> g_reentry_result{S_OK};
std::atomic<bool> g_in_callback{false};
ManualResetEvent g_reentered;
ManualResetEvent g_callback_may_return;

void reenter_on_first_event(LONG, const char*) {
  CZKVIZIvidev* o = g_reenter_object;
  if (o == nullptr) return;
  g_reenter_object = nullptr;
  g_in_callback = true;
  HRESULT hr = S_OK;
  switch (g_reentry) {
    case Reentry::kReset:
      hr = o->ResetToDefaults();
      break;
    case Reentry::kRestart:
      hr = o->start_device_monitor(record_event);
      break;
    case Reentry::kStop:
      hr = o->start_device_monitor(nullptr);
      break;
  }
  g_reentry_result = hr;
  g_reentered.set();
  g_callback_may_return.wait(kInfinite);
  g_in_callback = false;
}

TEST_F(Monitor, MembersThatStopTheMonitorAreRefusedInsideItsCallback) {
  const struct {
    const char* what;
    Reentry reentry;
  } cases[] = {
      {"ResetToDefaults", Reentry::kReset},
      {"start_device_monitor with a callback", Reentry::kRestart},
      {"start_device_monitor without one", Reentry::kStop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (obj() == nullptr) SetUp();
    g_reentered.reset();
    g_callback_may_return.reset();
    g_reentry = c.reentry;
    g_reentry_result = S_OK;
    g_reenter_object = native();
    ASSERT_EQ(native()->start_device_monitor(reenter_on_first_event), S_OK);
    ASSERT_EQ(g_reentered.wait(60000), WaitResult::kSignaled);
    EXPECT_EQ(g_reentry_result.load(), static_cast<HRESULT>(0x8000000E));
    // Nothing was reset: the drive is still selected.
    LONG drive = -1;
    EXPECT_EQ(obj()->get_CurrentDrive(&drive), S_OK);
    EXPECT_GE(drive, 0);
    // The release comes while the callback still runs; it returns once the
    // monitor's thread has ended.
    IZKVIZIvidev* o = take();
    g_callback_may_return.set();
    o->Release();
    EXPECT_FALSE(g_in_callback.load());
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }
}

}  // namespace
}  // namespace viz::test
