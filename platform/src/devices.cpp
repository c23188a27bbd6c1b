// The CD-ROM interface enumeration, device handles and DeviceIoControl: real
// drives through SG_IO, virtual writers in process.
#include "platform/devices.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "mmc/commands.h"
#include "platform/fs.h"
#include "platform/scsi.h"
#include "platform/scsi_sg.h"

namespace viz::devices {

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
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

class SgBackend : public DeviceBackend {
 public:
  explicit SgBackend(int fd) : fd_(fd) {}
  ~SgBackend() override { ::close(fd_); }

  DWORD pass_through(std::span<std::uint8_t> request) override {
    scsi::PassThroughHeader header;
    if (DWORD e = scsi::check_request(request, header)) return e;
    sg_io_hdr hdr;
    scsi::to_sg_io(request, header, hdr);
    while (::ioctl(fd_, SG_IO, &hdr) < 0) {
      if (errno != EINTR) return fs::win32_error(errno);
    }
    return scsi::from_sg_io(hdr, request, header);
  }

  DWORD identify(std::string& vendor, std::string& product, std::string& revision) override {
    constexpr std::uint32_t kInquiryBytes = 36;
    std::uint8_t request[scsi::kDataOffset + kInquiryBytes] = {};
    scsi::PassThroughHeader h;
    h.length = scsi::kHeaderBytes;
    const mmc::Cdb inquiry = mmc::inquiry(kInquiryBytes);
    h.cdb_length = inquiry.length();
    h.sense_info_length = scsi::kSenseBytes;
    h.data_in = scsi::SCSI_IOCTL_DATA_IN;
    h.data_transfer_length = kInquiryBytes;
    h.timeout_value = 10;
    h.data_buffer_offset = scsi::kDataOffset;
    h.sense_info_offset = scsi::kSenseOffset;
    std::copy(inquiry.bytes().begin(), inquiry.bytes().end(), h.cdb);
    scsi::encode_header(h, request);
    if (DWORD e = pass_through(request)) return e;
    if (request[scsi::kOffScsiStatus] != scsi::kStatusGood) return ERROR_IO_DEVICE;
    const char* data = reinterpret_cast<const char*>(request + scsi::kDataOffset);
    vendor.assign(data + 8, 8);
    product.assign(data + 16, 16);
    revision.assign(data + 32, 4);
    return 0;
  }

 private:
  int fd_;
};

// "sr12" -> 12; -1 for other names.
long sr_number(const std::string& name) {
  if (name.size() < 3 || name.compare(0, 2, "sr") != 0) return -1;
  long n = 0;
  for (std::size_t i = 2; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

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
  std::vector<std::pair<long, std::string>> found;
  std::error_code ec;
  std::filesystem::directory_iterator it("/sys/block", ec);
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      long n = sr_number(name);
      if (n >= 0) found.emplace_back(n, "/dev/" + name);
    }
  }
  std::sort(found.begin(), found.end());
  for (auto& [n, path] : found) paths.push_back(std::move(path));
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
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0));
    if (fd < 0) {
      // An exclusive open of a device someone else holds.
      if (exclusive && errno == EBUSY) return last_error_ = ERROR_SHARING_VIOLATION;
      DWORD e = fs::win32_error(errno);
      return last_error_ = (e != 0 ? e : ERROR_GEN_FAILURE);
    }
    backend_ = std::make_unique<SgBackend>(fd);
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
