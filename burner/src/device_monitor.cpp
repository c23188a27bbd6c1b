#include "device_monitor.h"

#include "base/check.h"

namespace viz::burner {

namespace {
constexpr std::uint32_t kPollIntervalMs = 1000;
// A value Loadable never answers: the first poll always reports the tray.
constexpr std::int16_t kUnknownTrayState = 1;
}  // namespace

HRESULT DeviceMonitor::start(DeviceEventCallback callback) {
  if (HRESULT hr = stop(); FAILED(hr)) return hr;
  callback_ = callback;
  last_seen_ = kUnknownTrayState;
  stop_event_.reset();
  if (FAILED(thread_.start([this] { thread_proc(); }))) {
    callback_ = nullptr;
    last_seen_ = 0;
    return viz::check_failed("the device monitor thread could not be started");
  }
  return S_OK;
}

HRESULT DeviceMonitor::stop() {
  if (is_current()) {
    return viz::fail_with(kIllegalMethodCall,
                          "the device monitor cannot be stopped or restarted from inside its own "
                          "device-event callback");
  }
  if (thread_.holds_thread()) {
    stop_event_.set();
    thread_.join();
  }
  callback_ = nullptr;
  last_seen_ = 0;
  return S_OK;
}

void DeviceMonitor::thread_proc() {
  const DeviceEventCallback callback = callback_;
  if (!callback) return;
  polling_thread_.store(std::this_thread::get_id());
  do {
    if (!probes_.job_worker_running()) poll();
  } while (stop_event_.wait(kPollIntervalMs) == WaitResult::kTimeout);
  polling_thread_.store(std::thread::id());
  // The owner may go here, and this object with it: the hook is called
  // from a copy, and nothing of this object is touched after it.
  if (const std::function<void()> ended = probes_.thread_ended) ended();
}

void DeviceMonitor::poll() {
  VARIANT_BOOL loadable = VARIANT_FALSE;
  if (SUCCEEDED(probes_.loadable(&loadable)) && loadable != last_seen_) {
    const DeviceEvent& e = loadable == VARIANT_TRUE ? kDeviceRemoval : kDeviceArrival;
    callback_(e.code, e.name);
    last_seen_ = loadable;
  }
  VARIANT_BOOL changed = VARIANT_FALSE;
  if (SUCCEEDED(probes_.speed_list_changed(&changed)) && changed == VARIANT_TRUE &&
      SUCCEEDED(probes_.refresh_speed_list())) {
    callback_(kSpeedListChanged.code, kSpeedListChanged.name);
  }
}

}  // namespace viz::burner
