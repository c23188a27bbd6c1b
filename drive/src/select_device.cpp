// One given drive, listed alone and selected whatever it can write: for
// tools that examine a drive discovery leaves out, a read-only one among
// them.
#include <new>

#include "base/check.h"
#include "state.h"

namespace viz::drive {
namespace {

constexpr const char* kTag = "select_device";

}  // namespace

HRESULT DriveControl::select_device(const std::string& path) {
  // Nobody else may open a drive while the list is replaced under it.
  AccessScope scope(s_->access);
  try {
    Device device;
    HRESULT hr = device.open(s_->devices, path, false);
    if (FAILED(hr)) return hr;

    LocalRequest inquiry;
    inquiry->init(Direction::kIn, inquiry_cdb(), kReplyBytes);
    send_on(*s_, device, kTag, *inquiry);  // only wakes the drive; outcome unused

    DriveInfo info;
    DWORD error = 0;
    if (!device.product_id(kTag, info.name, error) || info.name.empty()) {
      return check_failed("select_device: the device names no product");
    }
    info.device_path = path;

    // The disc types as discovery reads them: the profile list, else the CD
    // kinds of the capabilities page.
    LocalRequest config;
    config->init(Direction::kIn, profile_list_cdb(), kReplyBytes);
    if (SUCCEEDED(send_on(*s_, device, kTag, *config)) && config->status() == kStatusGood) {
      info.has_get_configuration = true;
      merge_profile_list(config->reply(), info.disc_types);
    } else {
      LocalRequest caps;
      caps->init(Direction::kIn, capabilities_cdb(), kReplyBytes);
      if (SUCCEEDED(send_on(*s_, device, kTag, *caps)) && caps->status() == kStatusGood) {
        Reply reply = caps->reply();
        info.disc_types =
            cd_types_from_capabilities(capability_read_bits(reply), capability_write_bits(reply));
      }
    }

    std::lock_guard<std::mutex> lists(s_->lists_lock);
    s_->drives.clear();
    s_->drives.push_back(std::move(info));
    s_->current_drive = 0;
    s_->speeds.clear();
    s_->speed_profile = -1;
    s_->current_speed = -1;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace viz::drive
