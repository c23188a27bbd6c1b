// The drive layer's share of the burner object: the open device, the drive
// list, the speed list and the long-lived write request.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "access_lock.h"
#include "device_io.h"
#include "drive/drive_control.h"
#include "drive_link.h"
#include "platform/threads.h"
#include "replies.h"
#include "scsi_request.h"

namespace viz::drive {

// One writer drive found by RefreshDriveList.
struct DriveInfo {
  std::string name;         // product identification, trailing blanks kept
  std::string device_path;  // what open_device opens
  std::vector<std::int32_t> disc_types;
  bool has_get_configuration = false;
  // Why the drive could not be asked at discovery ("did not answer MODE
  // SENSE: ..."), "" when it answered. Such a drive is asked again when
  // it is opened.
  std::string problem;
};

struct DriveState {
  DriveState(const devices::DeviceSource& source, Clock& time) : devices(source), clock(time) {}

  // What the drives are listed and opened from, and the time of the waits.
  const devices::DeviceSource& devices;
  Clock& clock;

  // The write request: header and sense, then the output writer's buffer.
  alignas(64) std::uint8_t write_request[kReqData + kWriteDataBytes] = {};

  // The device and its serialisation. `device_lock` guards the close;
  // `access` is held from open_device to close_device.
  Device device;
  CriticalSection device_lock;
  AccessLock access;
  std::atomic<bool> device_is_open{false};
  // The job has sent PREVENT MEDIUM REMOVAL on the open device: allowed again
  // before an eject and before the device closes. The holder's thread only.
  bool removal_prevented = false;
  bool use_get_configuration = false;
  // Read by DiscType on the client's thread while the job thread sets it.
  std::atomic<std::uint32_t> active_profile{0};
  // The sectors a WRITE(10) of the job's recording carries, from what the
  // host adapter reports; `large_write_taken` once one of more than 16 has
  // reached the drive. The job's thread only.
  std::uint32_t write_sectors = kWriteBufferSectors;
  bool large_write_taken = false;

  // The lists, read by the client, the monitor and the job thread alike.
  std::mutex lists_lock;
  std::vector<DriveInfo> drives;
  std::int32_t current_drive = -1;
  std::vector<SpeedEntry> speeds;
  std::int32_t speed_profile = -1;
  std::int32_t current_speed = -1;

  CommandTrace trace;
  CommandResultTrace result_trace;

  // The last failed command; written by whichever thread sends.
  mutable std::mutex failure_lock;
  FailedCommand failure;
  bool has_failure = false;
  bool failure_held = false;

  // Drives that read but cannot write, from the last RefreshDriveList.
  std::vector<ReaderDrive> readers;
};

// The drive opened for the length of one member call.
class MemberSession {
 public:
  explicit MemberSession(DriveLink& drive) : drive_(drive), hr_(drive.open_for_member()) {}
  ~MemberSession() {
    if (SUCCEEDED(hr_)) drive_.close_device();
  }
  MemberSession(const MemberSession&) = delete;
  MemberSession& operator=(const MemberSession&) = delete;
  HRESULT result() const { return hr_; }
  bool opened() const { return SUCCEEDED(hr_); }

 private:
  DriveLink& drive_;
  HRESULT hr_;
};

// Asks the drive at `index` of the list, open on `s.device`, what
// discovery could not learn, and completes its record when it answers.
void complete_drive_record(DriveState& s, std::int32_t index, const std::string& path);

// How often the waits for a busy drive ask it again.
constexpr std::uint32_t kIdlePollMs = 500;

// NOT READY, MEDIUM NOT PRESENT (2/3A/xx): the disc went, or the tray was
// opened. No retry brings it back.
bool medium_gone(const Request& r);
// The failure of a command that found the disc gone; the reason names it.
HRESULT disc_gone(const char* tag, const Request& r);

// Sends a built request with the operation's tag on `device`. S_OK when the
// command reached the drive (whatever its status), else the mapped system
// error. A command that meets a unit attention reporting a past event (a
// disc change, a reset, changed parameters) is sent again: each such
// condition is reported once, so a few repeats see them all.
HRESULT send_on(DriveState& s, Device& device, const char* tag, Request& request);
// Records the outcome of a command that was sent (the last failure, the
// result trace). A command that is sent again (`repeated`) goes to the
// trace alone: only its last outcome can be a failure.
void note_command(DriveState& s, const char* tag, Request& request, HRESULT send_result,
                  bool repeated = false);
// The same on the open device.
HRESULT send_request(DriveState& s, const char* tag, Request& request);
// The same, and a nonzero SCSI status gives E_FAIL.
HRESULT send_expect_good(DriveState& s, const char* tag, Request& request);
// E_FAIL for a command the drive answered with a status the operation has
// no rule for; the reason names the operation, the command, the status and
// the sense. A disc that went (2/3A/xx) gives what disc_gone gives.
HRESULT command_refused(const char* tag, const Request& request);

// READ DISC INFORMATION where a nonzero status is a failure: the disc
// status byte (the erasable bit, the state of the last session and the disc
// status).
Result<std::uint8_t> disc_status_good(DriveState& s, const char* tag);
// The sectors a recording can use on the loaded disc of `profile`, whose
// disc information says `disc_status`: what DiscCapacity answers. A disc
// recorded over in place offers its formatted capacity; any other disc
// the free blocks of its blank track, none once it holds a recording.
// `no_medium` tells that the format capacities describe no disc: the disc
// went after the profile was read.
struct FreeRoom {
  std::uint32_t sectors = 0;
  bool no_medium = false;
};
Result<FreeRoom> disc_free_sectors(DriveState& s, const char* tag, std::uint32_t profile,
                                   std::uint8_t disc_status);

// The requests that discovery and the open drive share: INQUIRY, MODE
// SENSE(10) of the capabilities page and GET CONFIGURATION of the Profile
// List, each asking for the whole local reply area.
inline mmc::Cdb inquiry_cdb() {
  return mmc::inquiry(kReplyBytes);
}
inline mmc::Cdb capabilities_cdb() {
  return mmc::mode_sense10(mmc::mode_sense10_cdb::kPageCapabilities, kReplyBytes);
}
inline mmc::Cdb profile_list_cdb() {
  return mmc::get_configuration(mmc::get_configuration_cdb::kRtOne,
                                mmc::get_configuration_cdb::kFeatureProfileList, kReplyBytes);
}

// "drive N is in use by another job (of this or another program)", with the
// busy code.
HRESULT drive_in_use(std::int32_t index);
// PREVENT ALLOW MEDIUM REMOVAL on the open device.
HRESULT prevent_removal(DriveState& s, const char* tag, bool prevent);

// MODE SENSE(10) of the capabilities page into `request`.
HRESULT sense_capabilities(DriveState& s, const char* tag, Request& request);

}  // namespace viz::drive
