// The system's side of the device layer on Windows: the CD-ROM interfaces
// through SetupAPI, drives opened with CreateFileA and served by the system's
// own DeviceIoControl.
#include "../device_backend.h"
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

class SystemBackend : public DeviceBackend {
 public:
  explicit SystemBackend(HANDLE h) : h_(h) {}
  ~SystemBackend() override { ::CloseHandle(h_); }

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
  const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    return e != 0 ? e : ERROR_GEN_FAILURE;
  }
  backend = std::make_unique<SystemBackend>(h);
  return 0;
}

}  // namespace viz::devices
