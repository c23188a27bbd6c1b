// The drive layer's link to the selected drive: opening and closing it, and
// every MMC operation sent on it. The catalogue (DriveControl) and a job's
// RecordingSession both work through it; nothing outside drive/ sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "drive/drive_control.h"
#include "platform/com.h"

namespace viz::drive {

struct DriveState;

// GET EVENT STATUS NOTIFICATION's device busy class: whether the drive is
// busy, and its estimate of the time left (0 when it gives none).
struct DriveBusy {
  bool busy = true;
  std::uint32_t time_ms = 0;
};

// A closing command's outcome: the step's result, and whether the drive
// took the command before the wait for it to finish (it then finishes on
// its own, whatever ended the wait).
struct StepResult {
  HRESULT hr = S_OK;
  bool accepted = false;
};

class DriveLink {
 public:
  // Lists and opens the drives of `devices`; its waits take the time of
  // `clock`. Both outlive it.
  DriveLink(DriveHost& host, const devices::DeviceSource& devices, Clock& clock);
  ~DriveLink();
  DriveLink(const DriveLink&) = delete;
  DriveLink& operator=(const DriveLink&) = delete;

  DriveState& state() { return *s_; }
  DriveHost& host() { return host_; }

  // Opens the selected drive and probes it with INQUIRY. Holds the drive
  // for the calling thread until close_device: another thread's open_device
  // (a member call, the device monitor's poll) waits until then. A job
  // opens `exclusive`: the drive is then its own against the jobs of other
  // objects and programs, and one that another job holds is refused with
  // the busy code before anything is sent (queries still open it shared).
  HRESULT open_device(bool exclusive);
  // open_device for a member call: gives up with kJobStarted when a job
  // starts while another thread holds the drive.
  HRESULT open_for_member();
  // Closes the device if open (letting the tray go where the job locked
  // it), and lets other threads at the drive again. A device that another
  // thread holds is left alone.
  void close_device();
  bool device_open() const;
  HRESULT wait_drive_ready();
  HRESULT wait_drive_idle(bool report);
  // The drive's answers, each meaningful when its `hr` succeeds.
  Result<bool> get_drive_ready();
  Result<DriveBusy> get_drive_busy();
  Result<std::uint32_t> get_active_profile();
  Result<bool> get_door_open();
  Result<std::uint32_t> get_media_caps();
  HRESULT set_write_speed(std::uint32_t speed);
  // The DVD+RW full format, or on a BD-RE the format it offers (IMMED).
  HRESULT format_disc();
  // The closing commands; `accepted` is set once the drive has taken the
  // command, before the wait for it to finish.
  StepResult flush_dvd_cache();
  StepResult close_dvd_track(int track);
  StepResult close_dvd_session(int finalize);
  HRESULT wait_format_ready();
  HRESULT eject_disc();
  HRESULT load_disc();
  // The profile of the loaded disc as last read: by a job, by DiscType.
  std::uint32_t active_profile() const;

  // --- What a job does with its drive, through its RecordingSession alone.
  // No open after a cancel request (E_ABORT), else the drive opened
  // exclusive for the job: the busy code when another job holds it.
  HRESULT take_for_job();
  // On the drive the job took: reads the profile, refuses what the disc's
  // row refuses, prevents the removal of the disc before the first command
  // that changes it (until eject_disc or close_device), formats as the row
  // says (waiting for a blank BD-RE's format), sets the job's write speed
  // and, where the row has them, the write parameters and the reserved
  // track.
  HRESULT prepare_recording(std::uint32_t image_sectors, bool test_mode, bool reserve_cd_track);
  // Writes `sectors` filled sectors of the write request's data at sector
  // address `lba`: the whole buffer on every medium but DVD-R and DVD-RW
  // sequential, which get only the filled part. E_INVALIDARG above 16.
  HRESULT write_dvd_blocks(std::uint32_t lba, std::uint32_t sectors);
  // The same from `request`, a buffer of the write request's layout whose
  // data area (from byte 80) holds at least the sectors sent: the filled
  // sectors on DVD-R and DVD-RW sequential, on every other medium the
  // filled ones rounded up to whole 16-sector buffers. More than
  // write_sectors() go as several WRITE(10)s.
  HRESULT write_buffer(std::span<std::uint8_t> request, std::uint32_t lba, std::uint32_t sectors);
  // The sectors one WRITE(10) carries on the drive the job prepared:
  // kMaxWriteSectors, or fewer where the host adapter says it takes fewer,
  // and 16 from the moment it refused the first larger one.
  std::uint32_t write_sectors() const;
  // The closing steps of the loaded disc's row (drive/src/media_rules.h)
  // after a complete recording, or (`aborted`) the steps that tidy up after
  // a failed one. The closing stops at the first failure and returns it, except that once
  // its last command has been accepted the recording is complete: a cancel
  // request then no longer fails it, and the drive is waited for until it
  // has finished. The aborted steps all run, whatever
  // each gives, and their results are not returned.
  HRESULT close_recording(bool aborted);
  // What an erase that the drive has finished still needs, by the disc's
  // row (a DVD+RW has its session closed and its background format waited for).
  HRESULT finish_erase();
  // The steps that tidy up after a failed erase (close the session, wait
  // for the format); their results are not returned.
  void abort_erase();
  // The erase by the disc's row: the tray locked, then BLANK or a format.
  HRESULT start_erase();

  // The failure record (command_log.cpp).
  void clear_failed_command();

 private:
  HRESULT open_after_acquire(bool took, bool exclusive);
  StepResult close_track_session(const char* tag, std::uint8_t function, std::uint16_t track);

  DriveHost& host_;
  std::unique_ptr<DriveState> s_;
};

// The link of `drive`: for the drive layer's own parts and its tests.
DriveLink& drive_link(DriveControl& drive);

}  // namespace viz::drive
