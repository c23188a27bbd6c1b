// The system's side of the device layer on Windows: the CD-ROM interfaces
// through SetupAPI (else the drive letters of type CD-ROM), drives opened
// with CreateFileA and served by the system's own DeviceIoControl.
#include <algorithm>
#include <array>
#include <cstring>

#include "../device_backend.h"
#include "base/bytes.h"
#include "mmc/commands.h"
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
// The host adapter's limits (IO_SCSI_CAPABILITIES) come from the system as
// every other control code does: the port driver answers it.
static_assert(scsi::IOCTL_SCSI_GET_CAPABILITIES ==
              CTL_CODE(FILE_DEVICE_CONTROLLER, 0x0404, METHOD_BUFFERED, FILE_ANY_ACCESS));

namespace {

// True when a device descriptor the system wrote names a product: drivers
// that answer the storage query at all may leave the product out, or give it
// as blanks.
bool descriptor_names_product(const std::uint8_t* descriptor, DWORD filled) {
  if (filled < kDescOffProductIdOffset + 4) return false;
  const std::uint32_t offset = get_le32(descriptor + kDescOffProductIdOffset);
  if (offset == 0 || offset >= filled) return false;
  for (DWORD i = offset; i < filled && descriptor[i] != 0; ++i)
    if (descriptor[i] != ' ') return true;
  return false;
}

// The INQUIRY identification strings, asked through the system's pass-through:
// what names a drive whose driver does not answer the storage query (Wine's,
// for one). 0, or the Windows error.
DWORD inquiry_strings(HANDLE h, std::string& vendor, std::string& product, std::string& revision) {
  constexpr std::uint32_t kInquiryBytes = 36;
  std::array<std::uint8_t, scsi::kDataOffset + kInquiryBytes> request{};
  const mmc::Cdb inquiry = mmc::inquiry(kInquiryBytes);
  scsi::encode_data_in_request(inquiry.bytes(), kInquiryBytes, 10, request.data());
  DWORD returned = 0;
  if (!::DeviceIoControl(h, scsi::IOCTL_SCSI_PASS_THROUGH, request.data(),
                         static_cast<DWORD>(request.size()), request.data(),
                         static_cast<DWORD>(request.size()), &returned, nullptr)) {
    const DWORD e = ::GetLastError();
    return e != 0 ? e : ERROR_GEN_FAILURE;
  }
  if (request[scsi::kOffScsiStatus] != scsi::kStatusGood) return ERROR_IO_DEVICE;
  // The system says how much came back in the header, not in `returned`.
  if (get_le32(request.data() + scsi::kOffDataTransferLength) < kInquiryBytes)
    return ERROR_IO_DEVICE;
  const char* data = reinterpret_cast<const char*>(request.data() + scsi::kDataOffset);
  vendor.assign(data + 8, 8);
  product.assign(data + 16, 16);
  revision.assign(data + 32, 4);
  return 0;
}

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

// The names of a drive's two kernel objects, which every process of the
// component sees: "<base>-job", a semaphore of one count that a job takes
// while it holds the drive (the claim; not a mutex, which the thread that
// owns it would take again), and "<base>-held", an event that exists while a
// job holds it (the mark, which queries only look for). The base comes from
// the device path, letters and digits as they are (folded to lower case:
// device paths ignore case) and every other character as two hex digits
// behind '_', so that no backslash can name another namespace; a long path
// is cut and a hash of it whole added.
std::wstring object_name(const std::string& path, const wchar_t* suffix) {
  constexpr std::size_t kReadable = 96;
  static constexpr char kHex[] = "0123456789abcdef";
  std::wstring name = L"Global\\vizburn-drive-";
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  std::size_t readable = 0;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    hash = (hash ^ c) * 1099511628211ull;
    if (readable >= kReadable) continue;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      name += static_cast<wchar_t>(c);
      ++readable;
    } else {
      name += L'_';
      name += static_cast<wchar_t>(kHex[c >> 4]);
      name += static_cast<wchar_t>(kHex[c & 15]);
      readable += 3;
    }
  }
  name += L'-';
  for (int shift = 60; shift >= 0; shift -= 4)
    name += static_cast<wchar_t>(kHex[(hash >> shift) & 15]);
  return name + suffix;
}

// A job's hold on a drive across processes, where the exclusive-access lock
// is not offered (Wine) as well as where it is. Released on destruction, and
// by the system when the process ends.
class JobHold {
 public:
  JobHold() = default;
  JobHold(const JobHold&) = delete;
  JobHold& operator=(const JobHold&) = delete;
  ~JobHold() {
    // The mark goes first: once the claim is free, another job may mark.
    if (mark_) ::CloseHandle(mark_);
    if (claim_) {
      if (taken_) ::ReleaseSemaphore(claim_, 1, nullptr);
      ::CloseHandle(claim_);
    }
  }
  // 0, ERROR_BUSY when another job holds the drive, or the system's error.
  // A process that ends closes its handles: a claim it held is gone with
  // the object once no other process has it open.
  DWORD take(const std::string& path) {
    claim_ = ::CreateSemaphoreW(nullptr, 1, 1, object_name(path, L"-job").c_str());
    if (claim_ == nullptr) return error_or_failure();
    const DWORD waited = ::WaitForSingleObject(claim_, 0);
    if (waited != WAIT_OBJECT_0) return waited == WAIT_TIMEOUT ? ERROR_BUSY : error_or_failure();
    taken_ = true;
    mark_ = ::CreateEventW(nullptr, TRUE, FALSE, object_name(path, L"-held").c_str());
    return mark_ != nullptr ? 0 : error_or_failure();
  }

 private:
  static DWORD error_or_failure() {
    const DWORD e = ::GetLastError();
    return e != 0 ? e : ERROR_GEN_FAILURE;
  }
  HANDLE claim_ = nullptr;
  bool taken_ = false;
  HANDLE mark_ = nullptr;
};

class SystemBackend : public DeviceBackend {
 public:
  SystemBackend(HANDLE h, bool locked, std::unique_ptr<JobHold> hold)
      : h_(h), locked_(locked), hold_(std::move(hold)) {}
  ~SystemBackend() override {
    if (locked_) release_exclusive_access(h_);
    ::CloseHandle(h_);
  }

  bool system_io_control(DWORD control_code, const void* in_buffer, DWORD in_size, void* out_buffer,
                         DWORD out_size, DWORD* returned, bool& succeeded, DWORD& error) override {
    DWORD written = 0;
    succeeded = ::DeviceIoControl(h_, control_code, const_cast<void*>(in_buffer), in_size,
                                  out_buffer, out_size, &written, nullptr) != FALSE;
    if (!succeeded) error = ::GetLastError();
    if (control_code == scsi::IOCTL_STORAGE_QUERY_PROPERTY &&
        standard_device_query(in_buffer, in_size) && out_buffer != nullptr &&
        (!succeeded || !descriptor_names_product(static_cast<const std::uint8_t*>(out_buffer),
                                                 std::min(written, out_size))))
      answer_from_inquiry(out_buffer, out_size, written, succeeded, error);
    if (returned != nullptr) *returned = written;
    return true;
  }
  DWORD pass_through(std::span<std::uint8_t>) override { return ERROR_INVALID_FUNCTION; }
  DWORD identify(std::string&, std::string&, std::string&) override {
    return ERROR_INVALID_FUNCTION;
  }

 private:
  static bool standard_device_query(const void* in_buffer, DWORD in_size) {
    if (in_buffer == nullptr || in_size < 8) return false;
    const auto* q = static_cast<const std::uint8_t*>(in_buffer);
    // StorageDeviceProperty (0), PropertyStandardQuery (0).
    return get_le32(q + kQueryOffPropertyId) == 0 && get_le32(q + kQueryOffQueryType) == 0;
  }

  // The device descriptor built from INQUIRY in place of the system's. When
  // INQUIRY fails too, the system's own answer stands.
  void answer_from_inquiry(void* out_buffer, DWORD out_size, DWORD& written, bool& succeeded,
                           DWORD& error) {
    std::string vendor, product, revision;
    if (inquiry_strings(h_, vendor, product, revision) != 0) return;
    written = build_device_descriptor(
        vendor, product, revision,
        std::span<std::uint8_t>(static_cast<std::uint8_t*>(out_buffer), out_size));
    if (written == 0) {
      succeeded = false;
      error = ERROR_INSUFFICIENT_BUFFER;
      return;
    }
    succeeded = true;
    error = 0;
  }

  HANDLE h_;
  bool locked_;
  std::unique_ptr<JobHold> hold_;
};

// The present CD-ROM device interfaces that SetupAPI lists.
void setupapi_cdrom_interfaces(std::vector<std::string>& paths) {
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
}

// The drive letters of type CD-ROM, as device paths ("\\.\D:"): the drives
// of a system whose drive manager registers no device interface for them.
void cdrom_drive_letters(std::vector<std::string>& paths) {
  const DWORD letters = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((letters & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const char root[] = {letter, ':', '\\', 0};
    if (::GetDriveTypeA(root) != DRIVE_CDROM) continue;
    paths.push_back(std::string("\\\\.\\") + letter + ':');
  }
}

}  // namespace

DWORD enumerate_system_drives(std::vector<std::string>& paths) {
  const std::size_t before = paths.size();
  setupapi_cdrom_interfaces(paths);
  if (paths.size() == before) cdrom_drive_letters(paths);
  return 0;
}

bool system_drive_held(const std::string& path) {
  // Looked for, never created: a question takes nothing a job needs.
  HANDLE mark = ::OpenEventW(SYNCHRONIZE, FALSE, object_name(path, L"-held").c_str());
  if (mark == nullptr) return false;
  ::CloseHandle(mark);
  return true;
}

DWORD open_system_drive(const std::string& path, bool exclusive,
                        std::unique_ptr<DeviceBackend>& backend) {
  // The job's hold first, before the device is touched: the component's own
  // claim, which holds across processes whatever the driver offers.
  std::unique_ptr<JobHold> hold;
  if (exclusive) {
    hold = std::make_unique<JobHold>();
    if (DWORD e = hold->take(path)) return e;
  }
  // Shared either way: pass-through needs write access, so a share mode that
  // kept other writers out would shut out other programs' queries (and
  // their drive lists) too; a job's hold is the claim above and the
  // exclusive-access lock.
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
  backend = std::make_unique<SystemBackend>(h, locked, std::move(hold));
  return 0;
}

}  // namespace viz::devices
