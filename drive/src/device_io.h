// The drive layer's window on the platform: enumerating the CD-ROM device
// interfaces, opening a device path, the pass-through call and the product
// identification query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/devices.h"

namespace viz::drive {

// An open drive; closed on destruction.
class Device {
 public:
  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Read and write access, shared unless `exclusive`. A device already open
  // is closed first. The mapped system error on failure.
  HRESULT open(const devices::DeviceSource& devices, const std::string& path, bool exclusive);
  bool is_open() const;
  void close();

  // IOCTL_SCSI_PASS_THROUGH with `buffer` as both the input and the output.
  // False with the system error when the command did not reach the drive.
  bool pass_through(const char* tag, std::uint8_t* buffer, std::size_t size, DWORD& error);
  // IOCTL_SCSI_GET_CAPABILITIES: the most data bytes one request may carry
  // through the host adapter. False with the system error when it cannot tell.
  bool max_transfer(std::uint32_t& bytes, DWORD& error);
  // IOCTL_STORAGE_QUERY_PROPERTY: the product identification string.
  bool product_id(const char* tag, std::string& product, DWORD& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The device paths of the present CD-ROM class interfaces of `devices`, in
// the system's order.
HRESULT enumerate_cdrom_interfaces(const devices::DeviceSource& devices,
                                   std::vector<std::string>& paths);

// The NT 5 or later check behind SystemSupported.
bool system_supported();

}  // namespace viz::drive
