// The drive layer object: construction, the write request, reset and the
// small accessors the burner object reads.
#include "drive/drive_control.h"

#include "state.h"

namespace viz::drive {

DriveControl::DriveControl(DriveHost& host, const devices::DeviceSource& devices, Clock& clock)
    : host_(host), s_(std::make_unique<DriveState>(devices, clock)) {}

DriveControl::~DriveControl() = default;

std::uint8_t* DriveControl::write_data() {
  return s_->write_request + kReqData;
}

std::uint32_t DriveControl::active_profile() const {
  return s_->active_profile.load();
}

std::int32_t DriveControl::current_drive() const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  return s_->current_drive;
}

void DriveControl::set_command_trace(CommandTrace trace) {
  s_->trace = std::move(trace);
}

void DriveControl::reset_to_defaults() {
  // Waits for a device monitor poll that may be using the drive right now.
  AccessScope scope(s_->access);
  {
    CriticalSectionLock lock(s_->device_lock);
    s_->device.close();
    s_->device_is_open.store(false);
  }
  s_->active_profile.store(0);
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  s_->drives.clear();
  s_->readers.clear();
  s_->current_drive = -1;
  s_->speeds.clear();
  s_->speed_profile = -1;
  s_->current_speed = -1;
}

}  // namespace viz::drive
