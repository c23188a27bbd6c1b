// The writer drives of the machine, the selection among them and the disc
// type vocabulary members.
#include <new>

#include "drive/disc_types.h"
#include "state.h"

namespace viz::drive {
namespace {

// CD-R, CD-RW, DVD-R and DVD-RAM write bits of the capabilities page.
constexpr std::uint8_t kWriterBits = 0x33;
constexpr const char* kTag = "RefreshDriveList";

// Inspects the drive at `path`; true when it is a writer, with `info` filled.
// A drive that answers but writes nothing is added to `readers`.
bool inspect_drive(DriveState& s, const std::string& path, DriveInfo& info,
                   std::vector<ReaderDrive>& readers) {
  Device device;
  if (FAILED(device.open(path, false))) return false;

  LocalRequest inquiry;
  inquiry->init(Direction::kIn, inquiry_cdb(), kReplyBytes);
  send_on(s, device, kTag, *inquiry);  // only wakes the drive; outcome unused

  LocalRequest caps;
  caps->init(Direction::kIn, capabilities_cdb(), kReplyBytes);
  if (FAILED(send_on(s, device, kTag, *caps)) || caps->status() != kStatusGood) return false;
  Reply caps_reply = caps->reply();
  std::uint8_t read_bits = capability_read_bits(caps_reply);
  std::uint8_t write_bits = capability_write_bits(caps_reply);
  std::string product;
  DWORD error = 0;
  if ((write_bits & kWriterBits) == 0) {
    if (device.product_id(kTag, product, error) && !product.empty()) {
      readers.push_back({std::move(product), path});
    }
    return false;
  }
  if (!device.product_id(kTag, product, error) || product.empty()) return false;

  LocalRequest config;
  config->init(Direction::kIn, profile_list_cdb(), kReplyBytes);
  if (SUCCEEDED(send_on(s, device, kTag, *config)) && config->status() == kStatusGood) {
    info.has_get_configuration = true;
    merge_profile_list(config->reply(), info.disc_types);
  } else {
    info.has_get_configuration = false;
    info.disc_types = cd_types_from_capabilities(read_bits, write_bits);
  }
  info.name = std::move(product);
  info.device_path = path;
  return true;
}

}  // namespace

HRESULT DriveControl::refresh_drive_list() {
  // Nobody else may open a drive while the list is rebuilt under it.
  AccessScope scope(s_->access);
  {
    // clear_drive_list keeps the selection: it may now point past the end.
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    s_->drives.clear();
    s_->readers.clear();
  }
  try {
    std::vector<std::string> paths;
    HRESULT hr = enumerate_cdrom_interfaces(paths);
    if (FAILED(hr)) return hr;
    for (const std::string& path : paths) {
      DriveInfo info;
      std::vector<ReaderDrive> readers;
      const bool writer = inspect_drive(*s_, path, info, readers);
      std::lock_guard<std::mutex> lists(s_->lists_lock);
      for (ReaderDrive& r : readers) s_->readers.push_back(std::move(r));
      if (writer) s_->drives.push_back(std::move(info));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // the drives found so far stay listed
  }
  return S_OK;
}

std::int32_t DriveControl::drive_count() const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  return static_cast<std::int32_t>(s_->drives.size());
}

HRESULT DriveControl::select_drive(std::int32_t index) {
  {
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    if (index < -1 || index >= static_cast<std::int32_t>(s_->drives.size())) return E_INVALIDARG;
    if (index == s_->current_drive) return S_FALSE;
    s_->current_drive = index;
  }
  refresh_speed_list();  // the list now belongs to the new drive; failures leave it empty
  return S_OK;
}

std::optional<std::string> DriveControl::drive_name(std::int32_t index) const {
  if (index == -1) return "None";
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= s_->drives.size()) return std::nullopt;
  return s_->drives[static_cast<std::size_t>(index)].name;
}

std::optional<std::string> DriveControl::drive_path(std::int32_t index) const {
  if (index == -1) return "";
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= s_->drives.size()) return std::nullopt;
  return s_->drives[static_cast<std::size_t>(index)].device_path;
}

std::optional<std::vector<std::int32_t>> DriveControl::drive_disc_types(std::int32_t index) const {
  if (index == -1) return std::vector<std::int32_t>{};
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= s_->drives.size()) return std::nullopt;
  return s_->drives[static_cast<std::size_t>(index)].disc_types;
}

bool DriveControl::system_supported() {
  return drive::system_supported();
}

}  // namespace viz::drive
