// The CD-ROM interface enumeration through SetupAPI, device handles through
// CreateFileA and DeviceIoControl: real drives by the system, the registered
// virtual devices in process, as on Linux.
#include "platform/devices.h"

#include "platform/scsi.h"

// clang-format off
#include <initguid.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddstor.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <mutex>

namespace viz::devices {

// The layer's own names for the two control codes carry the system's values.
static_assert(scsi::IOCTL_SCSI_PASS_THROUGH == CTL_CODE(FILE_DEVICE_CONTROLLER, 0x0401,
                                                        METHOD_BUFFERED,
                                                        FILE_READ_ACCESS | FILE_WRITE_ACCESS));
static_assert(scsi::IOCTL_STORAGE_QUERY_PROPERTY ==
              CTL_CODE(IOCTL_STORAGE_BASE, 0x0500, METHOD_BUFFERED, FILE_ANY_ACCESS));

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  // A device of the system answers DeviceIoControl itself.
  virtual HANDLE system_handle() { return nullptr; }
  // 0, or the Windows error of a send that failed.
  virtual DWORD pass_through(std::span<std::uint8_t> request) = 0;
  // The INQUIRY identification strings.
  virtual DWORD identify(std::string& vendor, std::string& product, std::string& revision) = 0;
};

namespace {

constexpr DWORD kStorageDeviceProperty = 0;
constexpr DWORD kPropertyStandardQuery = 0;
constexpr DWORD kPropertyExistsQuery = 1;

class VirtualBackend : public DeviceBackend {
 public:
  VirtualBackend(std::shared_ptr<VirtualDevice> writer, bool exclusive)
      : writer_(std::move(writer)), exclusive_(exclusive) {}
  ~VirtualBackend() override { writer_->release_handle(exclusive_); }

  DWORD pass_through(std::span<std::uint8_t> request) override { return writer_->execute(request); }
  DWORD identify(std::string& vendor, std::string& product, std::string& revision) override {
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

// The one registered source of virtual devices.
struct VirtualSourceSlot {
  std::mutex lock;
  VirtualDeviceSource source = nullptr;
};

VirtualSourceSlot& virtual_source_slot() {
  static VirtualSourceSlot slot;
  return slot;
}

std::vector<std::shared_ptr<VirtualDevice>> registered_virtual_devices() {
  VirtualDeviceSource source;
  {
    VirtualSourceSlot& slot = virtual_source_slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    source = slot.source;
  }
  if (source == nullptr) return {};
  return source();
}

std::shared_ptr<VirtualDevice> find_virtual_device(const std::string& path) {
  for (auto& d : registered_virtual_devices())
    if (d->device_path() == path) return d;
  return nullptr;
}

class SystemBackend : public DeviceBackend {
 public:
  explicit SystemBackend(HANDLE h) : h_(h) {}
  ~SystemBackend() override { ::CloseHandle(h_); }
  HANDLE system_handle() override { return h_; }
  DWORD pass_through(std::span<std::uint8_t>) override { return ERROR_INVALID_FUNCTION; }
  DWORD identify(std::string&, std::string&, std::string&) override {
    return ERROR_INVALID_FUNCTION;
  }

 private:
  HANDLE h_;
};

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

void register_virtual_device_source(VirtualDeviceSource source) {
  VirtualSourceSlot& slot = virtual_source_slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  slot.source = source;
}

std::uint32_t build_device_descriptor(const std::string& vendor, const std::string& product,
                                      const std::string& revision, std::span<std::uint8_t> out) {
  if (out.size() < 8) return 0;
  const std::uint32_t total = static_cast<std::uint32_t>(kDescHeaderBytes + vendor.size() +
                                                         product.size() + revision.size() + 3);
  std::memset(out.data(), 0, std::min<std::size_t>(out.size(), total));
  put_le32(out.data() + kDescOffVersion, static_cast<std::uint32_t>(kDescHeaderBytes));
  put_le32(out.data() + kDescOffSize, total);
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

DWORD enumerate_cdrom_interfaces(std::vector<std::string>& paths) {
  paths.clear();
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
  for (const auto& w : registered_virtual_devices())
    if (w->present()) paths.push_back(w->device_path());
  return 0;
}

DeviceHandle::DeviceHandle() = default;
DeviceHandle::~DeviceHandle() {
  close();
}
DeviceHandle::DeviceHandle(DeviceHandle&&) noexcept = default;
DeviceHandle& DeviceHandle::operator=(DeviceHandle&& o) noexcept {
  if (this != &o) {
    close();
    backend_ = std::move(o.backend_);
    path_ = std::move(o.path_);
    last_error_ = o.last_error_;
  }
  return *this;
}

DWORD DeviceHandle::open(const std::string& path, bool exclusive) {
  close();
  if (path.rfind(kVirtualPathPrefix, 0) == 0) {
    std::shared_ptr<VirtualDevice> writer = find_virtual_device(path);
    if (writer == nullptr) return last_error_ = ERROR_FILE_NOT_FOUND;
    if (DWORD e = writer->acquire_handle(exclusive)) return last_error_ = e;
    backend_ = std::make_unique<VirtualBackend>(std::move(writer), exclusive);
  } else {
    const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = ::GetLastError();
      return last_error_ = (e != 0 ? e : ERROR_GEN_FAILURE);
    }
    backend_ = std::make_unique<SystemBackend>(h);
  }
  path_ = path;
  last_error_ = 0;
  return 0;
}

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
  if (HANDLE h = backend_->system_handle()) {
    if (::DeviceIoControl(h, control_code, const_cast<void*>(in_buffer), in_size, out_buffer,
                          out_size, returned, nullptr)) {
      return true;
    }
    return fail(::GetLastError());
  }
  if (control_code == scsi::IOCTL_SCSI_PASS_THROUGH) {
    if (in_buffer == nullptr || out_buffer == nullptr || in_size < scsi::kHeaderBytes ||
        out_size < in_size)
      return fail(ERROR_INVALID_PARAMETER);
    auto* out = static_cast<std::uint8_t*>(out_buffer);
    if (in_buffer != out_buffer) std::memmove(out, in_buffer, in_size);
    if (DWORD e = backend_->pass_through(std::span<std::uint8_t>(out, out_size))) return fail(e);
    if (returned != nullptr) *returned = out_size;
    return true;
  }
  if (control_code == scsi::IOCTL_STORAGE_QUERY_PROPERTY) {
    if (in_buffer == nullptr || in_size < 8) return fail(ERROR_INVALID_PARAMETER);
    const auto* q = static_cast<const std::uint8_t*>(in_buffer);
    const DWORD property = get_le32(q + kQueryOffPropertyId);
    const DWORD query = get_le32(q + kQueryOffQueryType);
    if (property != kStorageDeviceProperty) return fail(ERROR_NOT_SUPPORTED);
    if (query == kPropertyExistsQuery) return true;
    if (query != kPropertyStandardQuery) return fail(ERROR_INVALID_PARAMETER);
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
