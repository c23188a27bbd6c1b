// Opening and closing the selected drive, the send path every command takes,
// and the readiness and busy probes with the two waits made of them.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/check.h"
#include "platform/devices.h"
#include "state.h"

namespace viz::drive {
namespace {

constexpr std::uint32_t kReadyPollMs = 1;

// UNIT ATTENTION conditions that tell of an event before the command, not
// of the command: the drive did nothing with it and takes it when sent again.
constexpr std::uint8_t kPastEventAscs[] = {
    mmc::sense::kAscMediumMayHaveChanged,  // 28h: the disc may have changed
    mmc::sense::kAscPowerOnOrReset,        // 29h: power on, bus or device reset
    mmc::sense::kAscParametersChanged,     // 2Ah: mode or other parameters changed
};
// Each condition is reported once: a drive that still answers one after a
// repeat for each has another cause.
constexpr int kPastEventRepeats = static_cast<int>(std::size(kPastEventAscs));

bool past_event(const Request& r) {
  if (r.status() != kStatusCheckCondition ||
      (r.sense(mmc::sense::fixed::kKey) & mmc::sense::kKeyMask) != mmc::sense::kUnitAttention)
    return false;
  const std::uint8_t asc = r.sense(mmc::sense::fixed::kAsc);
  return std::find(std::begin(kPastEventAscs), std::end(kPastEventAscs), asc) !=
         std::end(kPastEventAscs);
}

}  // namespace

bool medium_gone(const Request& r) {
  return r.status() == kStatusCheckCondition &&
         r.sense(mmc::sense::fixed::kKey) == mmc::sense::kNotReady &&
         r.sense(mmc::sense::fixed::kAsc) == mmc::sense::kAscMediumNotPresent;
}

HRESULT disc_gone(const char* tag, const Request& r) {
  char reason[128];
  std::snprintf(reason, sizeof reason,
                "%s: command %02Xh found no disc in the drive (sense 2/3A/%02X): it was taken "
                "out or the tray opened",
                tag, r.opcode(), r.sense(mmc::sense::fixed::kAscq));
  return fail_with(HRESULT_FROM_WIN32(ERROR_NO_MEDIA_IN_DRIVE), reason);
}

HRESULT send_on(DriveState& s, Device& device, const char* tag, Request& request) {
  for (int repeat = 0;; ++repeat) {
    if (repeat > 0) request.prepare_resend();
    if (s.trace)
      s.trace(tag, std::span<const std::uint8_t>(request.cdb_bytes(), request.cdb_length()));
    DWORD error = 0;
    HRESULT hr = S_OK;
    if (!device.pass_through(tag, request.bytes(), request.size(), error)) {
      // A send that failed without a recorded cause must still read as a failure.
      hr = error != 0 ? HRESULT_FROM_WIN32(error) : check_failed("send failed without a cause");
    }
    const bool again = SUCCEEDED(hr) && repeat < kPastEventRepeats && past_event(request);
    note_command(s, tag, request, hr, again);
    if (!again) return hr;
  }
}

HRESULT command_refused(const char* tag, const Request& request) {
  // A disc that went is the same event whichever command meets it.
  if (medium_gone(request)) return disc_gone(tag, request);
  char reason[128];
  std::snprintf(reason, sizeof reason,
                "%s: command %02Xh ended with status %02Xh, sense %X/%02X/%02X", tag,
                request.opcode(), request.status(),
                request.sense(mmc::sense::fixed::kKey) & mmc::sense::kKeyMask,
                request.sense(mmc::sense::fixed::kAsc), request.sense(mmc::sense::fixed::kAscq));
  return check_failed(reason);
}

HRESULT send_request(DriveState& s, const char* tag, Request& request) {
  return send_on(s, s.device, tag, request);
}

HRESULT send_expect_good(DriveState& s, const char* tag, Request& request) {
  HRESULT hr = send_request(s, tag, request);
  if (FAILED(hr)) return hr;
  return request.status() == kStatusGood ? S_OK : command_refused(tag, request);
}

HRESULT drive_in_use(std::int32_t index) {
  char reason[96];
  std::snprintf(reason, sizeof reason,
                "drive %ld is in use by another job (of this or another program)",
                static_cast<long>(index));
  return fail_with(kBusy, reason);
}

HRESULT prevent_removal(DriveState& s, const char* tag, bool prevent) {
  LocalRequest lock;
  lock->init(Direction::kOut, mmc::prevent_allow_medium_removal(prevent), 0);
  HRESULT hr = send_request(s, tag, *lock);
  if (FAILED(hr)) return hr;
  if (lock->status() == kStatusGood) {
    s.removal_prevented = prevent;
    return S_OK;
  }
  if (medium_gone(*lock)) return disc_gone(tag, *lock);
  // A drive that keeps no lock on its tray leaves the job unlocked: the
  // job's hold still keeps this component's other objects and programs out.
  if (prevent) return S_FALSE;
  return command_refused(tag, *lock);
}

HRESULT DriveControl::check_drive_free() {
  std::string path;
  std::int32_t index = -1;
  {
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    index = s_->current_drive;
    if (index < 0 || static_cast<std::size_t>(index) >= s_->drives.size()) return S_OK;
    path = s_->drives[static_cast<std::size_t>(index)].device_path;
  }
  return devices::held_by_job(s_->devices, path) ? drive_in_use(index) : S_OK;
}

HRESULT DriveLink::open_device(bool exclusive) {
  return open_after_acquire(s_->access.acquire(), exclusive);
}

HRESULT DriveLink::open_for_member() {
  AccessLock::Outcome got = s_->access.acquire_unless([this] { return host_.job_running(); });
  if (got == AccessLock::Outcome::kGaveUp) return kJobStarted;
  return open_after_acquire(got == AccessLock::Outcome::kTaken, false);
}

HRESULT DriveLink::open_after_acquire(bool took, bool exclusive) {
  std::string path;
  bool has_get_configuration = false;
  bool asked = true;
  std::int32_t index = -1;
  {
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    index = s_->current_drive;
    if (index < 0 || static_cast<std::size_t>(index) >= s_->drives.size()) {
      if (took) s_->access.release();
      return check_failed("open_device: no drive at the selected index");
    }
    path = s_->drives[static_cast<std::size_t>(index)].device_path;
    has_get_configuration = s_->drives[static_cast<std::size_t>(index)].has_get_configuration;
    asked = s_->drives[static_cast<std::size_t>(index)].problem.empty();
  }
  s_->use_get_configuration = has_get_configuration;

  HRESULT hr;
  {
    CriticalSectionLock lock(s_->device_lock);
    hr = s_->device.open(s_->devices, path, exclusive);
    s_->device_is_open.store(SUCCEEDED(hr), std::memory_order_release);
  }
  if (FAILED(hr)) {
    if (took) s_->access.release();
    if (exclusive && hr == kBusy) return drive_in_use(index);
    return hr;
  }

  LocalRequest inquiry;
  inquiry->init(Direction::kIn, inquiry_cdb(), kReplyBytes);
  hr = send_expect_good(*s_, "open_device", *inquiry);
  if (FAILED(hr)) {
    close_device();
    return hr;
  }
  if (!asked) complete_drive_record(*s_, index, path);
  return S_OK;
}

void DriveLink::close_device() {
  // A device held by another thread is that thread's to close: closing it
  // here would pull the handle from under a command in flight.
  if (s_->access.held_by_other()) return;
  // The tray is let go on every way out of a job: a failed allow is the
  // drive's to end when its handle closes.
  if (s_->removal_prevented && s_->device.is_open()) {
    prevent_removal(*s_, "close_device", false);
  }
  s_->removal_prevented = false;
  {
    CriticalSectionLock lock(s_->device_lock);
    s_->device.close();
    s_->device_is_open.store(false, std::memory_order_release);
  }
  s_->access.release();
}

bool DriveLink::device_open() const {
  return s_->device_is_open.load(std::memory_order_acquire) && !s_->access.held_by_other();
}

namespace {

// TEST UNIT READY: whether the drive is ready, and how far the work of a
// NOT READY drive has come, in ten-thousandths, when the drive tells.
struct Readiness {
  bool ready = false;
  std::optional<std::int32_t> progress;
};

// With `disc_expected`, a drive that finds no disc is a failure: it will
// never be ready with what it was doing.
Result<Readiness> unit_ready(DriveState& s, bool disc_expected) {
  LocalRequest tur;
  tur->init(Direction::kIn, mmc::test_unit_ready(), 0);
  HRESULT hr = send_request(s, "get_drive_ready", *tur);
  if (FAILED(hr)) return {hr};
  if (tur->status() == kStatusGood) return {S_OK, Readiness{true, std::nullopt}};
  if (tur->status() != kStatusCheckCondition) return {command_refused("get_drive_ready", *tur)};
  if (disc_expected && medium_gone(*tur)) return {disc_gone("get_drive_ready", *tur)};
  namespace fixed = mmc::sense::fixed;
  Readiness not_ready;
  if (tur->sense(fixed::kKey) == mmc::sense::kNotReady &&
      (tur->sense(fixed::kKeySpecific) & fixed::kSksv) != 0) {
    const std::uint32_t part =
        (std::uint32_t{tur->sense(fixed::kProgress)} << 8) | tur->sense(fixed::kProgress + 1);
    not_ready.progress = static_cast<std::int32_t>(std::uint64_t{part} * 10000 / 65536);
  }
  return {S_OK, not_ready};
}

}  // namespace

Result<bool> DriveLink::get_drive_ready() {
  const Result<Readiness> unit = unit_ready(*s_, /*disc_expected=*/false);
  return {unit.hr, SUCCEEDED(unit.hr) && unit.value.ready};
}

Result<DriveBusy> DriveLink::get_drive_busy() {
  LocalRequest gesn;
  gesn->init(Direction::kIn,
             mmc::get_event_status_notification(
                 mmc::get_event_status_notification_cdb::kClassDeviceBusyBit, kReplyBytes),
             kReplyBytes);
  HRESULT hr = send_expect_good(*s_, "get_drive_busy", *gesn);
  if (FAILED(hr)) return {hr};
  Reply reply = gesn->reply();
  if (!busy_status(reply)) return {S_OK, DriveBusy{false, 0}};
  return {S_OK, DriveBusy{true, busy_time_ms(reply)}};
}

HRESULT DriveLink::wait_drive_idle(bool report) {
  std::uint32_t estimate = 0;
  bool first = true;
  std::uint32_t start = s_->clock.tick_count();
  for (;;) {
    const StopLevel stop = host_.get_stop_level();
    if ((report && stop != StopLevel::kRun) || stop == StopLevel::kDestroying) return E_ABORT;
    // A drive whose disc went will not finish what it was doing: the wait
    // ends with that, cancelled or not.
    const Result<Readiness> unit = unit_ready(*s_, /*disc_expected=*/true);
    if (FAILED(unit.hr)) return unit.hr;
    const std::optional<std::int32_t>& progress = unit.value.progress;
    if (unit.value.ready) {
      if (report) host_.report_progress(10000);
      return S_OK;
    }
    // The drive's own count of its progress comes before the estimate.
    if (progress) {
      if (report) host_.report_progress(*progress);
      s_->clock.sleep(kIdlePollMs);
      continue;
    }
    const Result<DriveBusy> busy = get_drive_busy();
    if (FAILED(busy.hr)) return busy.hr;
    if (first) estimate = busy.value.time_ms;
    if (first && estimate != 0) {
      start = s_->clock.tick_count();
      first = false;
    }
    std::uint32_t elapsed = s_->clock.tick_count() - start;
    if (report && estimate != 0) {
      std::uint64_t done = std::min(estimate, elapsed);
      host_.report_progress(static_cast<std::int32_t>(done * 10000 / estimate));
    }
    s_->clock.sleep(kIdlePollMs);
  }
}

HRESULT DriveLink::wait_drive_ready() {
  // A drive with an empty or open tray may never get ready: a cancel request
  // ends the wait as well as the owner's destruction does.
  if (host_.get_stop_level() != StopLevel::kRun) return E_ABORT;
  for (;;) {
    const Result<bool> ready = get_drive_ready();
    if (FAILED(ready.hr)) return ready.hr;
    if (ready.value) return S_OK;
    s_->clock.sleep(kReadyPollMs);
    if (host_.get_stop_level() != StopLevel::kRun) return E_ABORT;
  }
}

}  // namespace viz::drive
