// The system's side of the device layer on Linux: the optical drives are the
// `sr` block devices, reached through SG_IO.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "device_backend.h"
#include "mmc/commands.h"
#include "platform/fs.h"
#include "platform/scsi.h"
#include "platform/scsi_sg.h"

namespace viz::devices {

namespace {

class SgBackend : public DeviceBackend {
 public:
  explicit SgBackend(int fd) : fd_(fd) {}
  ~SgBackend() override { ::close(fd_); }

  DWORD pass_through(std::span<std::uint8_t> request) override {
    scsi::PassThroughHeader header;
    if (DWORD e = scsi::check_request(request, header)) return e;
    sg_io_hdr hdr;
    scsi::to_sg_io(request, header, hdr);
    // Only an ioctl interrupted by a signal is sent again. Success here means the kernel took the
    // request; how the drive answered is in hdr.
    while (::ioctl(fd_, SG_IO, &hdr) < 0) {
      if (errno != EINTR) return fs::win32_error(errno);
    }
    return scsi::from_sg_io(hdr, request, header);
  }

  // What SG_IO takes of this device: SG_GET_RESERVED_SIZE, which on a
  // block device is the request queue's limit, else the queue's limit as
  // sysfs shows it.
  DWORD max_transfer(std::uint32_t& bytes) override {
    int reserved = 0;
    if (::ioctl(fd_, SG_GET_RESERVED_SIZE, &reserved) == 0 && reserved > 0) {
      bytes = static_cast<std::uint32_t>(reserved);
      return 0;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fs::win32_error(errno);
    if (!S_ISBLK(st.st_mode)) return ERROR_NOT_SUPPORTED;
    const std::string path = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev)) + "/queue/max_sectors_kb";
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return ERROR_NOT_SUPPORTED;
    unsigned long kib = 0;
    const bool read = std::fscanf(f, "%lu", &kib) == 1;
    std::fclose(f);
    if (!read || kib == 0) return ERROR_NOT_SUPPORTED;
    bytes = static_cast<std::uint32_t>(std::min<unsigned long>(kib, 0xFFFFFFFFul / 1024) * 1024);
    return 0;
  }

  DWORD identify(std::string& vendor, std::string& product, std::string& revision) override {
    // Just enough for the three strings: the last starts at byte 32 and is 4 long, 32 + 4 = 36.
    constexpr std::uint32_t kInquiryBytes = 36;
    std::uint8_t request[scsi::kDataOffset + kInquiryBytes] = {};
    const mmc::Cdb inquiry = mmc::inquiry(kInquiryBytes);
    scsi::encode_data_in_request(inquiry.bytes(), kInquiryBytes, 10, request);
    if (DWORD e = pass_through(request)) return e;
    // A 0 from pass_through does not mean the drive accepted the command. Without this check the
    // zeroed buffer could pass for names.
    if (request[scsi::kOffScsiStatus] != scsi::kStatusGood) return ERROR_IO_DEVICE;
    const char* data = reinterpret_cast<const char*>(request + scsi::kDataOffset);
    // The fields have fixed widths and no terminating zero, so the lengths are given and any
    // padding stays in the strings.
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

// The mark a job's handle carries while it holds the drive: a write lock on
// the device node's first byte, of this open alone (an open file description
// lock, which another open of this process meets as well). It is asked with
// F_OFD_GETLK, which takes nothing: a question never makes a job that starts
// at that moment fail.
struct flock held_mark(short type) {
  struct flock mark {};
  mark.l_type = type;
  mark.l_whence = SEEK_SET;
  mark.l_start = 0;
  mark.l_len = 1;
  return mark;
}

}  // namespace

bool system_drive_held(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock mark = held_mark(F_RDLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &mark) == 0 && mark.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

DWORD enumerate_system_drives(std::vector<std::string>& paths) {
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
  // The number sorts first, so sr2 comes before sr10; sorted by name they would change places.
  std::sort(found.begin(), found.end());
  for (auto& [n, path] : found) paths.push_back(std::move(path));
  return 0;
}

DWORD open_system_drive(const std::string& path, bool exclusive,
                        std::unique_ptr<DeviceBackend>& backend) {
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : 0));
  if (fd < 0) {
    // O_EXCL on a block device claims it: another claim (a job of this
    // process or another program, a mount) makes it EBUSY, while plain
    // opens for queries go on.
    if (exclusive && errno == EBUSY) return ERROR_BUSY;
    DWORD e = fs::win32_error(errno);
    return e != 0 ? e : ERROR_GEN_FAILURE;
  }
  if (exclusive) {
    // The claim is O_EXCL; the mark only tells the queries, which take
    // nothing, so no other holder can be in its way.
    struct flock mark = held_mark(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &mark) != 0) {
      const DWORD e = fs::win32_error(errno);
      ::close(fd);
      return e != 0 ? e : ERROR_GEN_FAILURE;
    }
  }
  backend = std::make_unique<SgBackend>(fd);
  return 0;
}

}  // namespace viz::devices
