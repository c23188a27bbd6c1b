// What a system's device file gives the portable device layer
// (devices_common.cpp): the drives the system lists, and a backend for a drive
// it opens. Each system has one implementation (devices.cpp, win/devices.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace viz::devices {

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  // A device of the system that answers DeviceIoControl itself returns true,
  // with `succeeded` and, when it did not, `error` set; the others return
  // false and are served through pass_through and identify.
  virtual bool system_io_control(DWORD /*control_code*/, const void* /*in_buffer*/,
                                 DWORD /*in_size*/, void* /*out_buffer*/, DWORD /*out_size*/,
                                 DWORD* /*returned*/, bool& /*succeeded*/, DWORD& /*error*/) {
    return false;
  }
  // 0, or the Windows error of a send that failed.
  virtual DWORD pass_through(std::span<std::uint8_t> request) = 0;
  // The INQUIRY identification strings.
  virtual DWORD identify(std::string& vendor, std::string& product, std::string& revision) = 0;
  // The most data bytes one pass-through request may carry to or from the
  // drive: 0 with `bytes` set, or the Windows error when the system cannot
  // tell.
  virtual DWORD max_transfer(std::uint32_t& /*bytes*/) { return ERROR_NOT_SUPPORTED; }
};

// Appends the system's optical drives to `paths`, in the system's order.
// Returns 0, or a Windows error when the system's device list cannot be read.
DWORD enumerate_system_drives(std::vector<std::string>& paths);

// Opens a drive of the system for reading and writing, shared or exclusive
// (held for one job, as DeviceHandle::open says): 0 with `backend` set, or a
// Windows error, ERROR_BUSY when another holds the drive.
DWORD open_system_drive(const std::string& path, bool exclusive,
                        std::unique_ptr<DeviceBackend>& backend);

// Whether a job of any process holds a drive of the system (see held_by_job).
bool system_drive_held(const std::string& path);

}  // namespace viz::devices
