// The device monitor: a thread that watches the selected drive once a
// second while no job runs and tells the client when the tray state changes
// or the loaded disc calls for a new speed list.
#pragma once

#include <atomic>
#include <functional>

#include "burner/zkvizividev.h"
#include "platform/threads.h"

namespace viz::burner {

struct DeviceEvent {
  LONG code;
  const char* name;
};

// The codes of the system's device-change notifications.
constexpr DeviceEvent kDeviceArrival = {0x8000, "Device Arrival"};
constexpr DeviceEvent kDeviceRemoval = {0x8004, "Device Removal"};
constexpr DeviceEvent kSpeedListChanged = {0x8006, "Device Media Speed List Changed"};

class DeviceMonitor {
 public:
  // What one poll reads through the object's own members.
  struct Probes {
    std::function<bool()> job_worker_running;
    std::function<HRESULT(VARIANT_BOOL*)> loadable;
    std::function<HRESULT(VARIANT_BOOL*)> speed_list_changed;
    std::function<HRESULT()> refresh_speed_list;
    // Called on the monitor's thread as its last step.
    std::function<void()> thread_ended;
  };

  explicit DeviceMonitor(Probes probes) : probes_(std::move(probes)) {}
  ~DeviceMonitor() { stop(); }
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // Starts polling with this callback (a running monitor is stopped first).
  // E_FAIL when the thread cannot be started.
  HRESULT start(DeviceEventCallback callback);
  // Ends the thread and waits for it; no callback runs after it returns.
  // Must not be called from inside the callback.
  void stop();
  bool running() const { return thread_.holds_thread(); }
  // True on the monitor's own thread (inside the callback).
  bool is_current() const { return thread_.is_current(); }
  // Asks the thread to end after the poll under way, without waiting.
  void request_stop() { stop_event_.set(); }

 private:
  void thread_proc();
  void poll();

  Probes probes_;
  DeviceEventCallback callback_ = nullptr;
  std::int16_t last_seen_ = 0;
  ManualResetEvent stop_event_;
  Thread thread_;
};

}  // namespace viz::burner
