// What is in the selected drive and what can be done with it, and the tray.
#include <cstdio>

#include "base/check.h"
#include "drive/disc_types.h"
#include "media_rules.h"
#include "state.h"

namespace viz::drive {
namespace {

// Disc information byte 2.
constexpr std::uint8_t kErasableBit = 0x10;
constexpr std::uint8_t kNotBlankBits = 0x0F;
// State of the last session (bits 3-2): 01b incomplete, a recording that
// did not end.
constexpr std::uint8_t kLastSessionBits = 0x0C;
constexpr std::uint8_t kLastSessionIncomplete = 0x04;

// Capability word (page 2Ah bytes 4-7).
constexpr std::uint32_t kCapsEject = 0x0800;
// The mechanism type is a three-bit field, so it is masked and compared whole: 0x2000 is the value
// 1 in bits 15-13, and testing that bit alone would also match 3, 5 and 7.
constexpr std::uint32_t kCapsLoadingMechanism = 0xE000;
constexpr std::uint32_t kCapsTray = 0x2000;

bool is_blank(std::uint8_t disc_status) {
  return (disc_status & kNotBlankBits) == 0;
}

}  // namespace

Result<std::uint8_t> disc_status_good(DriveState& s, const char* tag) {
  LocalRequest rdi;
  rdi->init(Direction::kIn, mmc::read_disc_information(kReplyBytes), kReplyBytes);
  HRESULT hr = send_expect_good(s, tag, *rdi);
  if (FAILED(hr)) return {hr};
  return {S_OK, disc_status_byte(rdi->reply())};
}

Result<std::uint32_t> DriveLink::get_active_profile() {
  if (s_->use_get_configuration) {
    LocalRequest config;
    config->init(Direction::kIn, profile_list_cdb(), kReplyBytes);
    HRESULT hr = send_expect_good(*s_, "get_active_profile", *config);
    if (FAILED(hr)) return {hr};
    return {S_OK, current_profile(config->reply())};
  }
  // A drive without GET CONFIGURATION is taken for a CD drive.
  const Result<std::uint8_t> disc = disc_status_good(*s_, "get_active_profile");
  if (FAILED(disc.hr)) return {S_OK, kProfileNone};
  const std::uint8_t disc_status = disc.value;
  if (disc_status & kErasableBit) return {S_OK, kProfileCdRw};
  return {S_OK, is_blank(disc_status) ? kProfileCdR : kProfileCdRom};
}

namespace {

bool check_condition(Request& r, std::uint8_t key, std::uint8_t asc) {
  return r.status() == kStatusCheckCondition && r.sense(mmc::sense::fixed::kKey) == key &&
         r.sense(mmc::sense::fixed::kAsc) == asc;
}

// The door state of a drive that does not know MECHANISM STATUS, from what
// it does report: TEST UNIT READY (a ready drive has its tray closed; no
// medium, tray open 3A/02 or tray closed 3A/01), else the media event status.
Result<bool> door_open_from_unit(DriveState& s) {
  LocalRequest tur;
  tur->init(Direction::kIn, mmc::test_unit_ready(), 0);
  HRESULT hr = send_request(s, "get_door_open", *tur);
  if (FAILED(hr)) return {hr};
  if (tur->status() == kStatusGood) return {S_OK, false};
  if (check_condition(*tur, mmc::sense::kNotReady, mmc::sense::kAscMediumNotPresent)) {
    if (tur->sense(mmc::sense::fixed::kAscq) == mmc::sense::kAscqTrayOpen) return {S_OK, true};
    if (tur->sense(mmc::sense::fixed::kAscq) == mmc::sense::kAscqTrayClosed) return {S_OK, false};
  }
  LocalRequest gesn;
  gesn->init(Direction::kIn,
             mmc::get_event_status_notification(
                 mmc::get_event_status_notification_cdb::kClassMediaBit, kReplyBytes),
             kReplyBytes);
  hr = send_expect_good(s, "get_door_open", *gesn);
  if (FAILED(hr)) return {hr};
  std::optional<bool> tray_open = media_tray_open(gesn->reply());
  if (!tray_open) return {check_failed("no door state: no media event status")};
  return {S_OK, *tray_open};
}

}  // namespace

Result<bool> DriveLink::get_door_open() {
  LocalRequest mech;
  mech->init(Direction::kIn, mmc::mechanism_status(kReplyBytes), kReplyBytes);
  HRESULT hr = send_request(*s_, "get_door_open", *mech);
  if (FAILED(hr)) return {hr};
  if (mech->status() != kStatusGood) {
    // No medium reads as an open door, whatever the tray.
    if (check_condition(*mech, mmc::sense::kNotReady, mmc::sense::kAscMediumNotPresent)) {
      return {S_OK, true};
    }
    if (check_condition(*mech, mmc::sense::kIllegalRequest,
                        mmc::sense::kAscInvalidCommandOperationCode)) {
      return door_open_from_unit(*s_);
    }
    return {command_refused("get_door_open", *mech)};
  }
  return {S_OK, door_open_bit(mech->reply())};
}

// The SCSI status is not looked at here, so a caller must test it before reading the reply from
// `request`.
HRESULT sense_capabilities(DriveState& s, const char* tag, Request& request) {
  request.init(Direction::kIn, capabilities_cdb(), kReplyBytes);
  return send_request(s, tag, request);
}

Result<std::uint32_t> DriveLink::get_media_caps() {
  LocalRequest caps;
  HRESULT hr = sense_capabilities(*s_, "get_media_caps", *caps);
  if (SUCCEEDED(hr) && caps->status() != kStatusGood) hr = command_refused("get_media_caps", *caps);
  if (FAILED(hr)) return {hr};
  return {S_OK, media_caps_word(caps->reply())};
}

// With the load/eject bit set, `start` chooses the direction: false opens the tray, true pulls it
// in. No data is sent, hence the length 0.
static HRESULT start_stop(DriveState& s, const char* tag, bool start) {
  LocalRequest ssu;
  ssu->init(Direction::kOut, mmc::start_stop_unit(/*load_eject=*/true, start), 0);
  return send_expect_good(s, tag, *ssu);
}

HRESULT DriveLink::eject_disc() {
  // The job's own eject at its end: the tray is let go first.
  if (s_->removal_prevented) {
    HRESULT hr = prevent_removal(*s_, "eject_disc", false);
    if (FAILED(hr)) return hr;
  }
  return start_stop(*s_, "eject_disc", false);
}
HRESULT DriveLink::load_disc() {
  return start_stop(*s_, "load_disc", true);
}

std::int32_t DriveControl::disc_type() {
  if (host_.job_running()) return profile_to_disc_type(s_->active_profile.load());
  s_->active_profile.store(kProfileNone);
  MemberSession session(*link_);
  if (session.result() == kJobStarted) {
    // A job took the drive while this call waited for it.
    return profile_to_disc_type(s_->active_profile.load());
  }
  if (session.opened()) {
    const Result<bool> ready = link_->get_drive_ready();
    if (SUCCEEDED(ready.hr) && ready.value) {
      const Result<std::uint32_t> profile = link_->get_active_profile();
      if (SUCCEEDED(profile.hr)) s_->active_profile.store(profile.value);
    }
  }
  return profile_to_disc_type(s_->active_profile.load());
}

Result<std::uint32_t> DriveControl::disc_capacity() {
  MemberSession session(*link_);
  if (!session.opened()) return {session.result()};
  std::uint32_t sectors = 0;
  HRESULT hr = [&] {
    const Result<std::uint32_t> active = link_->get_active_profile();
    if (FAILED(active.hr)) return active.hr;
    const std::uint32_t profile = active.value;
    s_->active_profile.store(profile);
    const Result<std::uint8_t> disc = disc_status_good(*s_, "get_DiscCapacity");
    if (FAILED(disc.hr)) return disc.hr;
    const Result<FreeRoom> room = disc_free_sectors(*s_, "get_DiscCapacity", profile, disc.value);
    sectors = room.value.sectors;
    return room.hr;
  }();
  // The member keeps its one code for a command the drive refused, an
  // empty drive's too.
  if (hr == HRESULT_FROM_WIN32(ERROR_NO_MEDIA_IN_DRIVE)) {
    return {check_failed("get_DiscCapacity: no disc in the drive")};
  }
  if (FAILED(hr)) return {hr};
  return {S_OK, sectors};
}

Result<FreeRoom> disc_free_sectors(DriveState& s, const char* tag, std::uint32_t profile,
                                   std::uint8_t disc_status) {
  LocalRequest req;
  const Room room = medium_row(profile).room;
  if (room == Room::kFullFormat) {
    // Formatted afresh for every recording: the full format's size is what
    // it gets.
    req->init(Direction::kIn, mmc::read_format_capacities(kReplyBytes), kReplyBytes);
    HRESULT hr = send_expect_good(s, tag, *req);
    if (FAILED(hr)) return {hr};
    return {S_OK, FreeRoom{plus_rw_full_format_blocks(req->reply()),
                           format_capacities_no_medium(req->reply())}};
  }
  if (room == Room::kFormatted || room == Room::kFormattedOrOffer) {
    // Recorded over in the format it has.
    req->init(Direction::kIn, mmc::read_format_capacities(kReplyBytes), kReplyBytes);
    HRESULT hr = send_request(s, tag, *req);
    if (FAILED(hr)) return {hr};
    if (medium_gone(*req)) return {disc_gone(tag, *req)};
    if (req->status() == kStatusGood) {
      std::optional<std::uint32_t> blocks = formatted_blocks(req->reply());
      // A blank disc formatted before it is recorded offers what that
      // format gives.
      if (!blocks && room == Room::kFormattedOrOffer) {
        if (std::optional<FormatOffer> offer = bd_re_format(req->reply())) blocks = offer->blocks;
      }
      return {S_OK, FreeRoom{blocks.value_or(0), format_capacities_no_medium(req->reply())}};
    }
    // A drive that does not list format capacities tells the last block.
    req->init(Direction::kIn, mmc::read_capacity10(), mmc::kReadCapacityReplyBytes);
    hr = send_expect_good(s, tag, *req);
    if (FAILED(hr)) return {hr};
    return {S_OK, FreeRoom{read_capacity_blocks(req->reply()), false}};
  }
  if (!is_blank(disc_status)) return {S_OK, FreeRoom{}};  // nothing left to record on
  req->init(Direction::kIn, mmc::read_track_information(0, kReplyBytes), kReplyBytes);
  HRESULT hr = send_expect_good(s, tag, *req);
  if (FAILED(hr)) return {hr};
  return {S_OK, FreeRoom{track_free_blocks(req->reply()), false}};
}

bool DriveControl::media_flag(const std::function<bool()>& probe) {
  if (host_.job_running()) return false;
  MemberSession session(*link_);
  if (!session.opened()) return false;
  return probe();
}

bool DriveControl::writeable() {
  return media_flag([this] {
    const Result<std::uint32_t> profile = link_->get_active_profile();
    if (FAILED(profile.hr)) return false;
    s_->active_profile.store(profile.value);
    const Result<std::uint8_t> disc = disc_status_good(*s_, "get_Writeable");
    if (FAILED(disc.hr)) return false;
    const std::uint8_t disc_status = disc.value;
    // A disc recorded over in place reads as complete, and is writeable.
    return is_blank(disc_status) || overwritable_profile(profile.value);
  });
}

bool DriveControl::recording_unfinished() {
  return media_flag([this] {
    const Result<std::uint8_t> disc = disc_status_good(*s_, "recording_unfinished");
    if (FAILED(disc.hr)) return false;
    const std::uint8_t disc_status = disc.value;
    return (disc_status & kLastSessionBits) == kLastSessionIncomplete;
  });
}

bool DriveControl::test_writeable() {
  return media_flag([this] {
    const Result<std::uint32_t> profile = link_->get_active_profile();
    if (FAILED(profile.hr)) return false;
    s_->active_profile.store(profile.value);
    if (!test_writeable_profile(profile.value)) return false;
    const Result<std::uint8_t> disc = disc_status_good(*s_, "get_TestWriteable");
    if (FAILED(disc.hr)) return false;
    const std::uint8_t disc_status = disc.value;
    return is_blank(disc_status);
  });
}

bool DriveControl::eraseable() {
  return media_flag([this] {
    const Result<std::uint8_t> disc = disc_status_good(*s_, "get_Eraseable");
    if (FAILED(disc.hr)) return false;
    const std::uint8_t disc_status = disc.value;
    return (disc_status & kErasableBit) && !is_blank(disc_status);
  });
}

bool DriveControl::ejectable() {
  return media_flag([this] {
    const Result<bool> open = link_->get_door_open();
    if (FAILED(open.hr) || open.value) return false;
    const Result<std::uint32_t> word = link_->get_media_caps();
    if (FAILED(word.hr)) return false;
    return (word.value & kCapsEject) != 0;
  });
}

bool DriveControl::loadable() {
  return media_flag([this] {
    const Result<bool> open = link_->get_door_open();
    if (FAILED(open.hr)) return false;
    const Result<std::uint32_t> word = link_->get_media_caps();
    if (FAILED(word.hr)) return false;
    return open.value && (word.value & kCapsEject) &&
           (word.value & kCapsLoadingMechanism) == kCapsTray;
  });
}

HRESULT DriveControl::eject_tray() {
  // A job's tray is locked; its drive is refused in words before any command.
  if (HRESULT hr = check_drive_free(); FAILED(hr)) return hr;
  MemberSession session(*link_);
  if (!session.opened()) return session.result();
  return link_->eject_disc();
}

HRESULT DriveControl::load_tray() {
  if (HRESULT hr = check_drive_free(); FAILED(hr)) return hr;
  MemberSession session(*link_);
  if (!session.opened()) return session.result();
  return link_->load_disc();
}

}  // namespace viz::drive
