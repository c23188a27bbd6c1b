// The drive layer object and its link: construction, the write request,
// reset and the small accessors the burner object reads.
#include "drive/drive_control.h"

#include "drive_link.h"
#include "state.h"

namespace viz::drive {

DriveLink::DriveLink(DriveHost& host, const devices::DeviceSource& devices, Clock& clock)
    : host_(host), s_(std::make_unique<DriveState>(devices, clock)) {}

DriveLink::~DriveLink() = default;

std::uint32_t DriveLink::active_profile() const {
  return s_->active_profile.load();
}

DriveControl::DriveControl(DriveHost& host, const devices::DeviceSource& devices, Clock& clock)
    : host_(host), link_(std::make_unique<DriveLink>(host, devices, clock)), s_(&link_->state()) {}

DriveControl::~DriveControl() = default;

DriveLink& drive_link(DriveControl& drive) {
  return *drive.link_;
}

std::uint8_t* DriveControl::write_data() {
  return s_->write_request + kReqData;
}

std::int32_t DriveControl::current_drive() const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  return s_->current_drive;
}

void DriveControl::close_device_left_open() {
  link_->close_device();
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
