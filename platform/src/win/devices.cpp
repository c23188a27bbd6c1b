// The system's side of the device layer on Windows: the CD-ROM interfaces
// through SetupAPI, drives opened with CreateFileA and served by the system's
// own DeviceIoControl.
#include <cstring>

#include "../device_backend.h"
#include "base/bytes.h"
#include "platform/scsi.h"

// clang-format off
#include <initguid.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddstor.h>
// clang-format on

namespace viz::devices {

// The layer's own names for the two control codes carry the system's values.
static_assert(scsi::IOCTL_SCSI_PASS_THROUGH == CTL_CODE(FILE_DEVICE_CONTROLLER, 0x0401,
                                                        METHOD_BUFFERED,
                                                        FILE_READ_ACCESS | FILE_WRITE_ACCESS));
static_assert(scsi::IOCTL_STORAGE_QUERY_PROPERTY ==
              CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS));

namespace {

// IOCTL_CDROM_EXCLUSIVE_ACCESS (CTL_CODE(FILE_DEVICE_CD_ROM, 0x0017,
// METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)) and its input: a
// CDROM_EXCLUSIVE_ACCESS (request type, flags), for a lock followed by the
// caller's name.
constexpr DWORD kIoctlCdromExclusiveAccess = 0x0002C05C;
constexpr std::size_t kExclOffRequestType = 0;  // 4
constexpr std::size_t kExclOffFlags = 4;        // 4
constexpr std::size_t kExclOffCallerName = 8;   // 64, NUL-terminated
constexpr std::size_t kExclCallerNameBytes = 64;
constexpr std::size_t kExclAccessBytes = kExclOffCallerName;
constexpr std::size_t kExclLockBytes = kExclOffCallerName + kExclCallerNameBytes;
constexpr std::uint32_t kExclusiveAccessLockDevice = 1;
constexpr std::uint32_t kExclusiveAccessUnlockDevice = 2;
// The lock is taken whatever file system has the disc mounted: the job
// rewrites the disc beneath it either way, and a mounted data disc must not
// read as a drive in use.
constexpr std::uint32_t kCdromLockIgnoreVolume = 0x1;
constexpr char kExclusiveCallerName[] = "vizburn";

static_assert(kIoctlCdromExclusiveAccess == CTL_CODE(FILE_DEVICE_CD_ROM, 0x0017, METHOD_BUFFERED,
                                                     FILE_READ_ACCESS | FILE_WRITE_ACCESS));

// Takes the drive for one job: 0 with `locked` set, 0 with `locked` clear
// where the driver offers no such lock (Wine), or ERROR_BUSY when another
// handle holds it.
DWORD take_exclusive_access(HANDLE h, bool& locked) {
  locked = false;
  std::uint8_t lock[kExclLockBytes] = {};
  put_le32(lock + kExclOffRequestType, kExclusiveAccessLockDevice);
  put_le32(lock + kExclOffFlags, kCdromLockIgnoreVolume);
  std::memcpy(lock + kExclOffCallerName, kExclusiveCallerName, sizeof kExclusiveCallerName);
  DWORD returned = 0;
  if (::DeviceIoControl(h, kIoctlCdromExclusiveAccess, lock, sizeof lock, nullptr, 0, &returned,
                        nullptr)) {
    locked = true;
    return 0;
  }
  const DWORD e = ::GetLastError();
  if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION) return 0;
  // ERROR_ACCESS_DENIED: locked through another handle already.
  return ERROR_BUSY;
}

void release_exclusive_access(HANDLE h) {
  std::uint8_t unlock[kExclAccessBytes] = {};
  put_le32(unlock + kExclOffRequestType, kExclusiveAccessUnlockDevice);
  DWORD returned = 0;
  // Closing the handle drops the lock as well; this only makes it explicit.
  ::DeviceIoControl(h, kIoctlCdromExclusiveAccess, unlock, sizeof unlock, nullptr, 0, &returned,
                    nullptr);
}

class SystemBackend : public DeviceBackend {
 public:
  explicit SystemBackend(HANDLE h, bool locked = false) : h_(h), locked_(locked) {}
  ~SystemBackend() override {
    if (locked_) release_exclusive_access(h_);
    ::CloseHandle(h_);
  }

  bool system_io_control(DWORD control_code, const void* in_buffer, DWORD in_size, void* out_buffer,
                         DWORD out_size, DWORD* returned, bool& succeeded, DWORD& error) override {
    succeeded = ::DeviceIoControl(h_, control_code, const_cast<void*>(in_buffer), in_size,
                                  out_buffer, out_size, returned, nullptr) != FALSE;
    if (!succeeded) error = ::GetLastError();
    return true;
  }
  DWORD pass_through(std::span<std::uint8_t>) override { return ERROR_INVALID_FUNCTION; }
  DWORD identify(std::string&, std::string&, std::string&) override {
    return ERROR_INVALID_FUNCTION;
  }

 private:
  HANDLE h_;
  bool locked_;
};

}  // namespace

DWORD enumerate_system_drives(std::vector<std::string>& paths) {
  HDEVINFO set = ::SetupDiGetClassDevsA(&GUID_DEVINTERFACE_CDROM, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set != INVALID_HANDLE_VALUE) {
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof itf;
    for (DWORD i = 0;
         ::SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_CDROM, i, &itf); ++i) {
      DWORD bytes = 0;
      ::SetupDiGetDeviceInterfaceDetailA(set, &itf, nullptr, 0, &bytes, nullptr);
      if (bytes < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
      std::vector<std::uint8_t> block(bytes);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      if (::SetupDiGetDeviceInterfaceDetailA(set, &itf, detail, bytes, nullptr, nullptr)) {
        paths.emplace_back(detail->DevicePath);
      }
    }
    ::SetupDiDestroyDeviceInfoList(set);
  }
  return 0;
}

DWORD open_system_drive(const std::string& path, bool exclusive,
                        std::unique_ptr<DeviceBackend>& backend) {
  // Shared either way: a job's hold is the exclusive-access lock, which
  // leaves other programs' queries answered.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    return e != 0 ? e : ERROR_GEN_FAILURE;
  }
  bool locked = false;
  if (exclusive) {
    if (DWORD e = take_exclusive_access(h, locked)) {
      ::CloseHandle(h);
      return e;
    }
  }
  backend = std::make_unique<SystemBackend>(h, locked);
  return 0;
}

}  // namespace viz::devices
