// The device monitor: a thread that watches the selected drive once a
// second while no job runs and tells the client when the tray state changes
// or the loaded disc calls for a new speed list.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "burner/zkvizividev.h"
#include "platform/threads.h"

namespace viz::burner {

struct DeviceEvent {
  LONG code;
  const char* name;
};

// E_ILLEGAL_METHOD_CALL: what the members that would stop the monitor answer
// from inside its callback.
constexpr HRESULT kIllegalMethodCall = static_cast<HRESULT>(0x8000000Eu);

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
  // E_FAIL when the thread cannot be started; refused as stop is.
  HRESULT start(DeviceEventCallback callback);
  // Ends the thread and waits for it; no callback runs after it returns.
  // From inside the callback it is refused with kIllegalMethodCall and
  // changes nothing: the thread cannot wait for itself, and one left to run
  // on its own would outlive the object it polls.
  HRESULT stop();
  bool running() const { return thread_.holds_thread(); }
  // True on the monitor's thread while it polls (inside the callback);
  // false once its polling has ended, in the hook that may end the owner.
  bool is_current() const { return polling_thread_.load() == std::this_thread::get_id(); }
  // Asks the thread to end after the poll under way, without waiting.
  void request_stop() { stop_event_.set(); }

 private:
  void thread_proc();
  void poll();

  Probes probes_;
  DeviceEventCallback callback_ = nullptr;
  std::int16_t last_seen_ = 0;
  ManualResetEvent stop_event_;
  std::atomic<std::thread::id> polling_thread_{};
  Thread thread_;
};

}  // namespace viz::burner
