// Stand-in for the CD-ROM device interface enumeration (SetupAPI with
// GUID_DEVINTERFACE_CDROM), CreateFileA on a device path, and DeviceIoControl
// with IOCTL_SCSI_PASS_THROUGH and IOCTL_STORAGE_QUERY_PROPERTY.
//
// The machine's optical drives are the Linux `sr` block devices ("/dev/sr0",
// ...), reached through SG_IO. They are followed by the virtual devices of
// the DeviceSource that the caller passes ("virtual:0", "virtual:1", ...;
// a set of the virtual writers of vdrive/ is one).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com.h"

namespace viz::devices {

#ifndef _WIN32
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
#endif

// The path prefix of virtual writers.
constexpr const char* kVirtualPathPrefix = "virtual:";

// An in-process device that answers pass-through requests itself. Members are
// called from any thread.
class VirtualDevice {
 public:
  virtual ~VirtualDevice() = default;
  // "virtual:N".
  virtual std::string device_path() const = 0;
  // False while the unit has vanished: it is not enumerated then.
  virtual bool present() const = 0;
  // Called when a handle opens and closes: 0, or the Windows error that the
  // open fails with (170 busy: held for another job, 2 gone). An exclusive
  // handle holds the unit for one job: a second exclusive open fails while
  // it is held, in this process or another; shared handles open beside it.
  virtual DWORD acquire_handle(bool exclusive) = 0;
  virtual void release_handle(bool exclusive) = 0;
  // Whether an exclusive handle holds the unit for a job now, in this
  // process or another; asked without taking anything.
  virtual bool held_by_job() const { return false; }
  // Carries out one request in the layout of platform/scsi.h: 0, or the
  // Windows error of a send that failed.
  virtual DWORD execute(std::span<std::uint8_t> request) = 0;
  // The most data bytes one request may carry, as the host adapter the
  // unit sits behind reports it: 0 with `bytes` set, or the Windows error
  // when it reports none (by default).
  virtual DWORD max_transfer(std::uint32_t& /*bytes*/) const { return ERROR_NOT_SUPPORTED; }
  // INQUIRY identification strings, as the unit reports them.
  virtual std::string vendor() const = 0;
  virtual std::string product() const = 0;
  virtual std::string revision() const = 0;
};

// What a component lists and opens: the machine's drives, followed by the
// virtual devices the source offers. Whoever makes the component chooses
// it: the tool and the COM server the system's drives with the virtual
// writers the environment configures, tests writers of their own. This
// base offers the system's drives alone. Members are called from any thread.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  // The virtual devices, in order, asked at every enumeration and open.
  virtual std::vector<std::shared_ptr<VirtualDevice>> virtual_devices() const { return {}; }
  // Why the source offers none of the virtual devices it was configured
  // with ("" when there was nothing wrong).
  virtual std::string configuration_error() const { return {}; }
};

// The device paths of the present CD-ROM class interfaces, in enumeration
// order: the sr devices by number, then the source's present virtual
// devices in its order. Returns 0, or a Windows error when the system's
// device list cannot be read (the list is then empty).
DWORD enumerate_cdrom_interfaces(const DeviceSource& source, std::vector<std::string>& paths);

// STORAGE_PROPERTY_QUERY (12 bytes) and STORAGE_DEVICE_DESCRIPTOR offsets.
constexpr std::size_t kQueryOffPropertyId = 0;  // 4: StorageDeviceProperty = 0
constexpr std::size_t kQueryOffQueryType = 4;   // 4: PropertyStandardQuery = 0
constexpr std::size_t kQueryBytes = 12;
constexpr std::size_t kDescOffVersion = 0;                 // 4
constexpr std::size_t kDescOffSize = 4;                    // 4: bytes of the whole descriptor
constexpr std::size_t kDescOffDeviceType = 8;              // 1: 05h CD/DVD
constexpr std::size_t kDescOffDeviceTypeModifier = 9;      // 1
constexpr std::size_t kDescOffRemovableMedia = 10;         // 1
constexpr std::size_t kDescOffCommandQueueing = 11;        // 1
constexpr std::size_t kDescOffVendorIdOffset = 12;         // 4
constexpr std::size_t kDescOffProductIdOffset = 16;        // 4
constexpr std::size_t kDescOffProductRevisionOffset = 20;  // 4
constexpr std::size_t kDescOffSerialNumberOffset = 24;     // 4
constexpr std::size_t kDescOffBusType = 28;                // 4: BusTypeAtapi = 2
constexpr std::size_t kDescOffRawPropertiesLength = 32;    // 4
constexpr std::size_t kDescHeaderBytes = 40;               // strings follow, NUL-terminated

// Builds a STORAGE_DEVICE_DESCRIPTOR with the INQUIRY identification strings
// (kept as the drive reports them, trailing blanks included) into `out`.
// Writes what fits; returns the bytes written, or 0 when not even the Version
// and Size fields fit.
std::uint32_t build_device_descriptor(const std::string& vendor, const std::string& product,
                                      const std::string& revision, std::span<std::uint8_t> out);

// Whether a job holds the drive at `path`: a DeviceHandle opened exclusive,
// of this process or another program. Asked without taking the drive, so
// that a job starting meanwhile is not refused for the question. False when
// the drive cannot be asked (the open that follows says why). A virtual
// path is looked up in `source`.
bool held_by_job(const DeviceSource& source, const std::string& path);

class DeviceBackend;

// An open device: the CreateFileA handle stand-in. Closed on destruction.
class DeviceHandle {
 public:
  DeviceHandle();
  ~DeviceHandle();
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  DeviceHandle(DeviceHandle&&) noexcept;
  DeviceHandle& operator=(DeviceHandle&&) noexcept;

  // Opens `path` for reading and writing, shared or exclusive. An exclusive
  // handle holds the drive for one job (the claim): another exclusive open,
  // of this process or another program, fails with 170 (busy) until it is
  // closed, and held_by_job answers true meanwhile; shared opens (queries)
  // still succeed, except on Windows, where the job's handle keeps other
  // writers out (they fail with 32, a sharing violation). 0 or a Windows
  // error: 2 no such device, 5 access denied, 170 held for another job (on
  // Linux also: mounted). A handle that is open is closed first. A virtual
  // path is looked up in `source`, which need not outlive the handle.
  DWORD open(const DeviceSource& source, const std::string& path, bool exclusive);
  void close();
  bool is_open() const;
  const std::string& path() const { return path_; }

  // DeviceIoControl: returns true when the request was carried out; false with
  // last_error() set otherwise ("the send failed"). IOCTL_SCSI_PASS_THROUGH
  // takes the request buffer as input and output (the same buffer and size is
  // the normal use; distinct buffers are allowed, the input is then copied to
  // the output first). IOCTL_STORAGE_QUERY_PROPERTY takes a
  // STORAGE_PROPERTY_QUERY and answers the device descriptor. `returned` may
  // be null; it receives the bytes written to the output.
  // IOCTL_SCSI_GET_CAPABILITIES answers an IO_SCSI_CAPABILITIES with the
  // largest transfer the host adapter takes (on Linux what SG_IO takes of the
  // device, on a virtual device what its writer reports), or fails when the
  // system cannot tell.
  bool DeviceIoControl(DWORD control_code, const void* in_buffer, DWORD in_size, void* out_buffer,
                       DWORD out_size, DWORD* returned);
  // The Windows error of the last failed call on this handle.
  DWORD last_error() const { return last_error_; }

 private:
  std::unique_ptr<DeviceBackend> backend_;
  std::string path_;
  DWORD last_error_ = 0;
};

}  // namespace viz::devices
