// The part of the device layer that is the same on every system: the virtual
// devices of a source, the device descriptor, and device handles that
// serve virtual devices in process and hand the rest to the system's backend
// (device_backend.h).
#include <algorithm>
#include <cstring>

#include "device_backend.h"
#include "platform/devices.h"
#include "platform/scsi.h"

namespace viz::devices {

namespace {

// Answers Win32-style device control requests for a drive, virtual or of the system.
// DeviceHandle::open picks the backend by path prefix, and owning that backend is what holds the
// drive. DeviceIoControl offers each request to the backend's system_io_control first, then serves
// pass-through, capabilities and property queries through pass_through, max_transfer and identify.
// Failures leave their Windows error in last_error_, while a successful control call does not
// reset it.
constexpr DWORD kStorageDeviceProperty = 0;
constexpr DWORD kPropertyStandardQuery = 0;
constexpr DWORD kPropertyExistsQuery = 1;

// Gives back one handle on destruction, so acquire_handle must have succeeded before, with the
// same exclusive flag.
class VirtualBackend : public DeviceBackend {
 public:
  VirtualBackend(std::shared_ptr<VirtualDevice> writer, bool exclusive)
      : writer_(std::move(writer)), exclusive_(exclusive) {}
  ~VirtualBackend() override { writer_->release_handle(exclusive_); }

  DWORD pass_through(std::span<std::uint8_t> request) override { return writer_->execute(request); }
  DWORD max_transfer(std::uint32_t& bytes) override { return writer_->max_transfer(bytes); }
  DWORD identify(std::string& vendor, std::string& product, std::string& revision) override {
    // A device can stop being present while a handle to it is still open, so this is asked on each
    // call.
    if (!writer_->present()) return ERROR_DEVICE_NOT_CONNECTED;
    vendor = writer_->vendor();
    product = writer_->product();
    revision = writer_->revision();
    return 0;
  }

 private:
  std::shared_ptr<VirtualDevice> writer_;
  bool exclusive_;
};

// Presence is not checked here, so an absent device is still found by its path.
std::shared_ptr<VirtualDevice> find_virtual_device(const DeviceSource& source,
                                                   const std::string& path) {
  for (auto& d : source.virtual_devices())
    if (d->device_path() == path) return d;
  return nullptr;
}

// The cursor moves on even when the string does not fit, so no later string can slip into the gap.
// With 60 bytes of room and the cursor at 40, a 4-character string takes 40 to 44; a 16-character
// one would end at 62 and is skipped, as is whatever follows.
void put_string(std::span<std::uint8_t> out, std::uint32_t& cursor, const std::string& s,
                std::size_t offset_field) {
  std::uint32_t at = cursor;
  cursor += static_cast<std::uint32_t>(s.size() + 1);
  if (cursor > out.size()) return;  // does not fit: its offset stays 0
  std::memcpy(out.data() + at, s.data(), s.size());
  out[at + s.size()] = 0;
  if (offset_field + 4 <= out.size()) put_le32(out.data() + offset_field, at);
}

}  // namespace

std::uint32_t build_device_descriptor(const std::string& vendor, const std::string& product,
                                      const std::string& revision, std::span<std::uint8_t> out) {
  if (out.size() < 8) return 0;
  // The 3 counts the terminating NULs: strings of 8, 16 and 4 characters add 31 bytes to the
  // header. The size field carries this full total even when `out` is shorter, so a caller can
  // learn how much room to bring.
  const std::uint32_t total = static_cast<std::uint32_t>(kDescHeaderBytes + vendor.size() +
                                                         product.size() + revision.size() + 3);
  std::memset(out.data(), 0, std::min<std::size_t>(out.size(), total));
  put_le32(out.data() + kDescOffVersion, static_cast<std::uint32_t>(kDescHeaderBytes));
  put_le32(out.data() + kDescOffSize, total);
  // Between 8 bytes and a whole header, only the version and size are filled in; the rest stays
  // zero.
  if (out.size() < kDescHeaderBytes) return static_cast<std::uint32_t>(out.size());
  out[kDescOffDeviceType] = 0x05;
  out[kDescOffRemovableMedia] = 1;
  put_le32(out.data() + kDescOffBusType, 2);  // ATAPI
  std::uint32_t cursor = kDescHeaderBytes;
  put_string(out, cursor, vendor, kDescOffVendorIdOffset);
  put_string(out, cursor, product, kDescOffProductIdOffset);
  put_string(out, cursor, revision, kDescOffProductRevisionOffset);
  return std::min<std::uint32_t>(total, static_cast<std::uint32_t>(out.size()));
}

DWORD enumerate_cdrom_interfaces(const DeviceSource& source, std::vector<std::string>& paths) {
  paths.clear();
  // A failed system listing fails the whole call: no partial list and no virtual devices either.
  if (DWORD e = enumerate_system_drives(paths)) {
    paths.clear();
    return e;
  }
  for (const auto& w : source.virtual_devices())
    if (w->present()) paths.push_back(w->device_path());
  return 0;
}

bool held_by_job(const DeviceSource& source, const std::string& path) {
  // rfind from position 0 can match only at the start, which makes it a prefix test.
  if (path.rfind(kVirtualPathPrefix, 0) == 0) {
    std::shared_ptr<VirtualDevice> writer = find_virtual_device(source, path);
    return writer != nullptr && writer->held_by_job();
  }
  return system_drive_held(path);
}

DeviceHandle::DeviceHandle() = default;
DeviceHandle::~DeviceHandle() {
  close();
}
DeviceHandle::DeviceHandle(DeviceHandle&&) noexcept = default;
// Closes its own drive before taking the other's; the self check keeps a handle from closing
// itself.
DeviceHandle& DeviceHandle::operator=(DeviceHandle&& o) noexcept {
  if (this != &o) {
    close();
    backend_ = std::move(o.backend_);
    path_ = std::move(o.path_);
    last_error_ = o.last_error_;
  }
  return *this;
}

// Closing first keeps a reopen of the same drive from colliding with this handle's own claim.
// After a failure the handle is therefore closed, whatever it held before.
DWORD DeviceHandle::open(const DeviceSource& source, const std::string& path, bool exclusive) {
  close();
  if (path.rfind(kVirtualPathPrefix, 0) == 0) {
    std::shared_ptr<VirtualDevice> writer = find_virtual_device(source, path);
    if (writer == nullptr) return last_error_ = ERROR_FILE_NOT_FOUND;
    if (DWORD e = writer->acquire_handle(exclusive)) return last_error_ = e;
    backend_ = std::make_unique<VirtualBackend>(std::move(writer), exclusive);
  } else {
    if (DWORD e = open_system_drive(path, exclusive, backend_)) return last_error_ = e;
  }
  path_ = path;
  last_error_ = 0;
  return 0;
}

// Leaves last_error_ alone, so an earlier failure can still be read.
void DeviceHandle::close() {
  backend_.reset();
  path_.clear();
}

bool DeviceHandle::is_open() const {
  return backend_ != nullptr;
}

bool DeviceHandle::DeviceIoControl(DWORD control_code, const void* in_buffer, DWORD in_size,
                                   void* out_buffer, DWORD out_size, DWORD* returned) {
  if (returned != nullptr) *returned = 0;
  auto fail = [this](DWORD e) {
    last_error_ = e;
    return false;
  };
  if (backend_ == nullptr) return fail(ERROR_INVALID_HANDLE);
  bool succeeded = false;
  DWORD error = 0;
  // True means the backend dealt with the request, even if it failed; the code below must not try
  // it again.
  if (backend_->system_io_control(control_code, in_buffer, in_size, out_buffer, out_size, returned,
                                  succeeded, error))
    return succeeded || fail(error);
  if (control_code == scsi::IOCTL_SCSI_PASS_THROUGH) {
    // The request is carried out in place in the output buffer, so that buffer must hold at least
    // the whole input.
    if (in_buffer == nullptr || out_buffer == nullptr || in_size < scsi::kHeaderBytes ||
        out_size < in_size)
      return fail(ERROR_INVALID_PARAMETER);
    auto* out = static_cast<std::uint8_t*>(out_buffer);
    if (in_buffer != out_buffer) std::memmove(out, in_buffer, in_size);
    // Success means the command was carried to the drive; the drive's own verdict is the SCSI
    // status inside the request.
    if (DWORD e = backend_->pass_through(std::span<std::uint8_t>(out, out_size))) return fail(e);
    if (returned != nullptr) *returned = out_size;
    return true;
  }
  if (control_code == scsi::IOCTL_SCSI_GET_CAPABILITIES) {
    if (out_buffer == nullptr || out_size < scsi::kCapabilitiesBytes)
      return fail(ERROR_INSUFFICIENT_BUFFER);
    std::uint32_t bytes = 0;
    if (DWORD e = backend_->max_transfer(bytes)) return fail(e);
    auto* out = static_cast<std::uint8_t*>(out_buffer);
    std::memset(out, 0, scsi::kCapabilitiesBytes);
    put_le32(out + scsi::kCapOffLength, static_cast<std::uint32_t>(scsi::kCapabilitiesBytes));
    put_le32(out + scsi::kCapOffMaximumTransferLength, bytes);
    // A buffer that does not start on a page spans one page more.
    const std::uint64_t pages = std::uint64_t{bytes} / scsi::kCapPageBytes + 1;
    put_le32(out + scsi::kCapOffMaximumPhysicalPages,
             static_cast<std::uint32_t>(std::min<std::uint64_t>(pages, 0xFFFFFFFFu)));
    if (returned != nullptr) *returned = static_cast<DWORD>(scsi::kCapabilitiesBytes);
    return true;
  }
  if (control_code == scsi::IOCTL_STORAGE_QUERY_PROPERTY) {
    if (in_buffer == nullptr || in_size < 8) return fail(ERROR_INVALID_PARAMETER);
    const auto* q = static_cast<const std::uint8_t*>(in_buffer);
    const DWORD property = get_le32(q + kQueryOffPropertyId);
    const DWORD query = get_le32(q + kQueryOffQueryType);
    if (property != kStorageDeviceProperty) return fail(ERROR_NOT_SUPPORTED);
    // Answered before the output buffer is checked, so this query needs none and returns 0 bytes.
    if (query == kPropertyExistsQuery) return true;
    if (query != kPropertyStandardQuery) return fail(ERROR_INVALID_PARAMETER);
    // 8 bytes are enough for the version and total size, so a caller can ask once for the size and
    // again with a full buffer.
    if (out_buffer == nullptr || out_size < 8) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::string vendor, product, revision;
    if (DWORD e = backend_->identify(vendor, product, revision)) return fail(e);
    std::uint32_t n = build_device_descriptor(
        vendor, product, revision,
        std::span<std::uint8_t>(static_cast<std::uint8_t*>(out_buffer), out_size));
    if (returned != nullptr) *returned = n;
    return true;
  }
  return fail(ERROR_INVALID_FUNCTION);
}

}  // namespace viz::devices
