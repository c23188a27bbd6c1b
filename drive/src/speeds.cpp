// The write speeds the selected drive offers for the loaded disc, their
// names and selection, and setting the speed before a recording.
#include <new>

#include "state.h"

namespace viz::drive {
namespace {

// All three fields change under one lock, so no reader sees a selected index that points into a
// list already emptied.
void clear_speed_list(DriveState& s) {
  std::lock_guard<std::mutex> lists(s.lists_lock);
  s.speeds.clear();
  s.speed_profile = -1;
  s.current_speed = -1;
}

}  // namespace

HRESULT DriveControl::refresh_speed_list() {
  // Clearing comes first, so a failure further down leaves an empty list and the selection at
  // maximum, not the speeds of an earlier disc.
  clear_speed_list(*s_);
  MemberSession session(*link_);
  if (!session.opened()) return session.result();
  const Result<std::uint32_t> active = link_->get_active_profile();
  if (FAILED(active.hr)) return active.hr;
  const std::uint32_t profile = active.value;
  LocalRequest caps;
  HRESULT hr = S_OK;
  hr = sense_capabilities(*s_, "RefreshSpeedList", *caps);
  if (SUCCEEDED(hr) && caps->status() != kStatusGood) {
    hr = command_refused("RefreshSpeedList", *caps);
  }
  if (FAILED(hr)) return hr;
  try {
    // Parsing happens before the lock is taken, so other threads wait only for the move. The
    // profile is stored together with the speeds because their names are worked out from it.
    std::vector<SpeedEntry> speeds = speed_descriptors(caps->reply());
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    s_->speeds = std::move(speeds);
    s_->speed_profile = static_cast<std::int32_t>(profile);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

std::int32_t DriveControl::speed_count() const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  return static_cast<std::int32_t>(s_->speeds.size());
}

std::int32_t DriveControl::current_speed() const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  return s_->current_speed;
}

HRESULT DriveControl::select_speed(std::int32_t index) {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  // Index -1 stands for the maximum speed and is valid even with an empty list; with three speeds
  // the range is -1 to 2.
  if (index < -1 || index >= static_cast<std::int32_t>(s_->speeds.size())) return E_INVALIDARG;
  s_->current_speed = index;
  return S_OK;
}

std::optional<std::uint32_t> DriveControl::speed_value(std::int32_t index) const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (index < -1 || index >= static_cast<std::int32_t>(s_->speeds.size())) return std::nullopt;
  return index == -1 ? kMaxSpeed : s_->speeds[static_cast<std::size_t>(index)].write_speed;
}

std::optional<std::string> DriveControl::speed_name(std::int32_t index) const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  if (index < -1 || index >= static_cast<std::int32_t>(s_->speeds.size())) return std::nullopt;
  return index == -1 ? std::string("MAX")
                     : drive::speed_name(static_cast<std::uint32_t>(s_->speed_profile),
                                         s_->speeds[static_cast<std::size_t>(index)].write_speed);
}

bool DriveControl::speed_list_changed() {
  return media_flag([this] {
    const Result<std::uint32_t> profile = link_->get_active_profile();
    // A profile that cannot be read counts as no change.
    if (FAILED(profile.hr)) return false;
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    // Compared in 64 bits so that the -1 of a cleared list stays negative and differs from every
    // profile; a cleared list thus counts as changed.
    return static_cast<std::int64_t>(profile.value) != s_->speed_profile;
  });
}

// Reads the descriptors afresh instead of using the stored list, since the command also needs the
// rotation control that goes with the speed.
HRESULT DriveLink::set_write_speed(std::uint32_t speed) {
  LocalRequest caps;
  HRESULT hr = sense_capabilities(*s_, "set_write_speed", *caps);
  if (FAILED(hr)) return hr;
  if (caps->status() != kStatusGood) return command_refused("set_write_speed", *caps);
  std::vector<SpeedEntry> speeds;
  try {
    speeds = speed_descriptors(caps->reply());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (speeds.empty()) return S_OK;  // the drive keeps its own speed

  const SpeedEntry* match = nullptr;
  for (const SpeedEntry& entry : speeds) {
    // A request for the maximum matches the first entry, which then supplies only the rotation
    // control.
    if (speed == kMaxSpeed || entry.write_speed == speed) {
      match = &entry;
      break;
    }
  }
  // A speed the drive no longer lists gives way to the maximum.
  std::uint8_t rotation = match ? match->rotation_control : speeds.front().rotation_control;
  // For a maximum request `speed` is already kMaxSpeed. If 7056 is asked for but not listed,
  // kMaxSpeed is sent with the first entry's rotation control.
  std::uint16_t write_speed = static_cast<std::uint16_t>(match ? speed : kMaxSpeed);

  LocalRequest set;
  set->init(Direction::kOut,
            mmc::set_cd_speed(rotation, mmc::set_cd_speed_cdb::kMaximumSpeed, write_speed), 0);
  return send_expect_good(*s_, "set_write_speed", *set);
}

}  // namespace viz::drive
