// The writer drives of the machine, the selection among them and the disc
// type vocabulary members.
#include <new>

#include "drive/disc_types.h"
#include "platform/text.h"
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

HRESULT make_bstr(std::string_view text, BSTR* out) {
  *out = text::ansi_to_bstr(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT DriveControl::RefreshDriveList() {
  if (host_.job_running()) return kBusy;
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

HRESULT DriveControl::get_DriveCount(LONG* pVal) {
  if (!pVal) return E_POINTER;
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  *pVal = static_cast<LONG>(s_->drives.size());
  return S_OK;
}

HRESULT DriveControl::get_CurrentDrive(LONG* pVal) {
  if (!pVal) return E_POINTER;
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  *pVal = s_->current_drive;
  return S_OK;
}

HRESULT DriveControl::put_CurrentDrive(LONG newVal) {
  if (host_.job_running()) return kBusy;
  {
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    if (newVal < -1 || newVal >= static_cast<LONG>(s_->drives.size())) return DISP_E_BADINDEX;
    if (newVal == s_->current_drive) return S_FALSE;
    s_->current_drive = newVal;
  }
  RefreshSpeedList();  // the list now belongs to the new drive; failures leave it empty
  return S_OK;
}

HRESULT DriveControl::GetDriveName(LONG Index, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (Index == -1) return make_bstr("None", pVal);
  std::string name;
  {
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    if (Index < 0 || static_cast<std::size_t>(Index) >= s_->drives.size()) return DISP_E_BADINDEX;
    name = s_->drives[static_cast<std::size_t>(Index)].name;
  }
  return make_bstr(name, pVal);
}

HRESULT DriveControl::GetDriveId(LONG Index, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (Index == -1) return make_bstr("", pVal);
  std::string path;
  {
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    if (Index < 0 || static_cast<std::size_t>(Index) >= s_->drives.size()) return DISP_E_BADINDEX;
    path = s_->drives[static_cast<std::size_t>(Index)].device_path;
  }
  return make_bstr(path, pVal);
}

HRESULT DriveControl::GetDriveDiscTypeCount(LONG Drive, LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 0;
  if (Drive == -1) return S_OK;
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (Drive < 0 || static_cast<std::size_t>(Drive) >= s_->drives.size()) return DISP_E_BADINDEX;
  *pVal = static_cast<LONG>(s_->drives[static_cast<std::size_t>(Drive)].disc_types.size());
  return S_OK;
}

HRESULT DriveControl::GetDriveDiscType(LONG Drive, LONG Index, LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 0;
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (Drive < 0 || static_cast<std::size_t>(Drive) >= s_->drives.size()) return DISP_E_BADINDEX;
  const std::vector<LONG>& types = s_->drives[static_cast<std::size_t>(Drive)].disc_types;
  if (Index < 0 || static_cast<std::size_t>(Index) >= types.size()) return DISP_E_BADINDEX;
  *pVal = types[static_cast<std::size_t>(Index)];
  return S_OK;
}

HRESULT DriveControl::GetDiscTypeName(LONG type, BSTR* pVal) {
  if (!pVal) return E_POINTER;
  std::optional<std::string_view> name = disc_type_name(type);
  if (!name) return E_INVALIDARG;
  return make_bstr(*name, pVal);
}

HRESULT DriveControl::GetDiscTypeWriteable(LONG type, VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = VARIANT_FALSE;
  if (!disc_type_name(type)) return E_INVALIDARG;
  if (disc_type_writeable(type)) *pVal = VARIANT_TRUE;
  return S_OK;
}

HRESULT DriveControl::get_SystemSupported(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = system_supported() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace viz::drive
