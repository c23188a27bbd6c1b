/*
 * Carries the drive layer's requests to the operating system through one device handle, which is
 * the state all Device methods share. A device must be opened first: the pass-through and both
 * queries refuse a closed one with ERROR_INVALID_HANDLE. Opening and enumerating report an
 * HRESULT, while the pass-through and the queries return false and hand system errors back as
 * Win32 codes.
 */
#include "device_io.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/bytes.h"
#include "platform/devices.h"
#include "platform/scsi.h"
#include "platform/version.h"

namespace viz::drive {

namespace {
constexpr DWORD kDescriptorBytes = 2048;
}  // namespace

struct Device::Impl {
  devices::DeviceHandle handle;
};

Device::Device() : impl_(std::make_unique<Impl>()) {}
// Defaulted here rather than in the class, because unique_ptr needs the complete Impl to delete
// it.
Device::~Device() = default;

HRESULT Device::open(const devices::DeviceSource& devices, const std::string& path,
                     bool exclusive) {
  DWORD error = impl_->handle.open(devices, path, exclusive);
  if (error == 0) return S_OK;
  // A Win32 code keeps its number in the low half: 5 (access denied) becomes 0x80070005.
  return HRESULT_FROM_WIN32(error);
}

bool Device::is_open() const {
  return impl_->handle.is_open();
}

void Device::close() {
  impl_->handle.close();
}

// The buffer is both input and output, so the reply overwrites the request in place. True means
// only that the system carried the request out; the drive may still have refused the command,
// which the SCSI status in the buffer tells.
bool Device::pass_through(const char* /*tag*/, std::uint8_t* buffer, std::size_t size,
                          DWORD& error) {
  if (!impl_->handle.is_open()) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  DWORD returned = 0;
  if (impl_->handle.DeviceIoControl(scsi::IOCTL_SCSI_PASS_THROUGH, buffer, static_cast<DWORD>(size),
                                    buffer, static_cast<DWORD>(size), &returned)) {
    return true;
  }
  error = impl_->handle.last_error();
  return false;
}

// Gives the smaller of the adapter's two limits, its transfer length and its page count.
bool Device::max_transfer(std::uint32_t& bytes, DWORD& error) {
  if (!impl_->handle.is_open()) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  std::array<std::uint8_t, scsi::kCapabilitiesBytes> caps{};
  DWORD returned = 0;
  if (!impl_->handle.DeviceIoControl(scsi::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, caps.data(),
                                     static_cast<DWORD>(caps.size()), &returned)) {
    error = impl_->handle.last_error();
    return false;
  }
  // Both limits must lie within what was returned, or zeros from the cleared array would pass for
  // limits.
  if (returned < scsi::kCapOffMaximumPhysicalPages + 4) {
    error = ERROR_NOT_SUPPORTED;
    return false;
  }
  bytes = get_le32(caps.data() + scsi::kCapOffMaximumTransferLength);
  // A buffer that does not start on a page boundary spans one page more
  // than its size in pages.
  const std::uint32_t pages = get_le32(caps.data() + scsi::kCapOffMaximumPhysicalPages);
  // With 0 pages the subtraction would wrap round, and with 1 it would give a limit of zero bytes,
  // so the length alone decides then. A limit of 17 pages counts as 16; the product is formed in
  // 64 bits so that a huge page count cannot overflow.
  if (pages > 1) {
    bytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes, std::uint64_t{pages - 1} * scsi::kCapPageBytes));
  }
  return true;
}

// A reply that names no product returns false with `error` untouched; only a closed device or a
// failed call sets it.
bool Device::product_id(const char* /*tag*/, std::string& product, DWORD& error) {
  if (!impl_->handle.is_open()) {
    error = ERROR_INVALID_HANDLE;
    return false;
  }
  std::array<std::uint8_t, devices::kQueryBytes> query{};  // StorageDeviceProperty, standard
  std::array<std::uint8_t, kDescriptorBytes> descriptor{};
  DWORD returned = 0;
  if (!impl_->handle.DeviceIoControl(scsi::IOCTL_STORAGE_QUERY_PROPERTY, query.data(),
                                     static_cast<DWORD>(query.size()), descriptor.data(),
                                     kDescriptorBytes, &returned)) {
    error = impl_->handle.last_error();
    return false;
  }
  // Only what the call wrote is read, and a string without its NUL ends
  // there.
  std::size_t filled = std::min<std::size_t>(returned, descriptor.size());
  if (filled < devices::kDescOffProductIdOffset + 4) return false;
  std::uint32_t offset = get_le32(descriptor.data() + devices::kDescOffProductIdOffset);
  // Offset 0 means that the device gives no product name.
  if (offset == 0 || offset >= filled) return false;
  const char* begin = reinterpret_cast<const char*>(descriptor.data() + offset);
  const char* end = static_cast<const char*>(std::memchr(begin, 0, filled - offset));
  product.assign(begin, end ? end : begin + (filled - offset));
  return true;
}

HRESULT enumerate_cdrom_interfaces(const devices::DeviceSource& devices,
                                   std::vector<std::string>& paths) {
  DWORD error = devices::enumerate_cdrom_interfaces(devices, paths);
  return error == 0 ? S_OK : HRESULT_FROM_WIN32(error);
}

bool system_supported() {
  OSVERSIONINFOA info{};
  // The system reads this size to tell which structure it was given, so it must be set before the
  // call.
  info.dwOSVersionInfoSize = kOsVersionInfoSize;
  return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT &&
         info.dwMajorVersion > 4;
}

}  // namespace viz::drive
