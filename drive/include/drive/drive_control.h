// The drive catalogue the object's members use: the drive list, the speed
// list, what the loaded disc is and allows, the tray, the read-back, the
// command traces and the failed-command record. A job takes the drive
// through drive/recording_session.h. One DriveControl per burner object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sector.h"
#include "base/stop_level.h"
#include "drive/command_log.h"
#include "platform/com.h"

namespace viz {
class Clock;
}
namespace viz::devices {
class DeviceSource;
}

namespace viz::drive {

// What the drive layer needs from the object that owns it.
class DriveHost {
 public:
  virtual StopLevel get_stop_level() = 0;
  // update_progress with the job's current state and phase, this completion
  // (0..10000) and no new description.
  virtual void report_progress(std::int32_t complete) = 0;
  // True while a job runs (the state is not Idle).
  virtual bool job_running() = 0;

 protected:
  ~DriveHost() = default;
};

// Where a write request's data area begins: after the pass-through header
// and the sense area.
constexpr std::size_t kWriteDataOffset = 80;

// Bytes in the data area of the long-lived write request: 16 sectors.
constexpr std::size_t kWriteDataBytes = 32768;
constexpr std::uint32_t kWriteBufferSectors = kWriteDataBytes / kSectorSize;

// The most sectors one WRITE(10) carries, where the host adapter takes
// 128 KiB; always a whole number of 16-sector buffers.
constexpr std::uint32_t kMaxWriteSectors = 64;
constexpr std::size_t kMaxWriteDataBytes = std::size_t{kMaxWriteSectors} * kSectorSize;

// The speed value that asks the drive for its maximum.
constexpr std::uint32_t kMaxSpeed = 0xFFFF;

// Called with the operation tag and the CDB of every command before it is
// sent (tracing; never from two threads at once).
using CommandTrace = std::function<void(std::string_view tag, std::span<const std::uint8_t> cdb)>;

// What an operation that gives a value returns: `value` is meaningful when
// `hr` succeeds.
template <class T>
struct Result {
  HRESULT hr = S_OK;
  T value{};
};

// What a member operation that waited for the drive gives when a job of the
// host started meanwhile (the drive is the job's now): nothing was sent. The
// drive layer decides no busy rule; the object answers this with its own.
constexpr HRESULT kJobStarted = static_cast<HRESULT>(0x80040201u);

// The drive layer's state and its link to the drive (the device and every
// command sent on it), defined inside the library. A job reaches the drive
// through its RecordingSession (drive/recording_session.h) alone.
struct DriveState;
class DriveLink;

class DriveControl {
 public:
  // Lists and opens the drives of `devices`, and times its waits by
  // `clock`; both outlive it.
  DriveControl(DriveHost& host, const devices::DeviceSource& devices, Clock& clock);
  ~DriveControl();
  DriveControl(const DriveControl&) = delete;
  DriveControl& operator=(const DriveControl&) = delete;

  // The data area of the write request; the output writer fills it in place.
  std::uint8_t* write_data();

  // --- The drive list, the disc and the speed list, for the object's
  // members, which add the interface's codes and types and refuse those
  // that change or send while a job runs. While the host reports a job the
  // disc type and the media properties answer without the drive. Every one
  // that talks to the drive opens and closes it within the call, and waits
  // while another thread (the device monitor, a job) holds it; a job that
  // starts meanwhile ends the wait with kJobStarted. Index -1 stands for "no
  // drive" in the drive list and for the maximum in the speed list.
  // A drive that answers NOT READY (becoming ready) is asked again for a
  // few seconds; a cancel request or the owner's destruction ends that.
  HRESULT refresh_drive_list();
  std::int32_t drive_count() const;
  // E_INVALIDARG unless -1 <= index < drive_count(). S_FALSE when the index
  // is the current one (nothing done); S_OK when the selection changed: the
  // speed list has then been read again for the new drive (its result is
  // ignored), and the caller resets the progress record.
  HRESULT select_drive(std::int32_t index);
  // The product name ("None" for -1), the device path ("" for -1) and the
  // disc types (none for -1) of a listed drive; nothing at another index.
  std::optional<std::string> drive_name(std::int32_t index) const;
  std::optional<std::string> drive_path(std::int32_t index) const;
  std::optional<std::vector<std::int32_t>> drive_disc_types(std::int32_t index) const;
  // Why a listed drive could not be asked when the list was made ("did
  // not answer MODE SENSE: NOT READY, ... (2/04/01)"); nothing for a drive
  // that answered. Such a drive is listed with what is known of it (its
  // path, its product name when the system gives one) and asked again
  // when it is opened.
  std::optional<std::string> drive_problem(std::int32_t index) const;
  static bool system_supported();
  // The loaded disc's type; while a job runs, the one the job found.
  std::int32_t disc_type();
  Result<std::uint32_t> disc_capacity();
  bool writeable();
  bool test_writeable();
  bool eraseable();
  bool ejectable();
  bool loadable();
  // Whether the loaded disc holds a recording that did not end (its last
  // session is incomplete: a job that was killed, or a tray pulled open).
  bool recording_unfinished();
  // S_OK, or the busy code with the reason "drive N is in use by another job
  // (of this or another program)" while a job holds the selected drive: a
  // job of this object, of another one, or of another program.
  HRESULT check_drive_free();
  // The tray, with the drive opened for this call; refused as
  // check_drive_free says first.
  HRESULT eject_tray();
  HRESULT load_tray();
  HRESULT refresh_speed_list();
  std::int32_t speed_count() const;
  std::int32_t current_speed() const;
  // E_INVALIDARG unless -1 <= index < speed_count().
  HRESULT select_speed(std::int32_t index);
  // The write speed and its name ("MAX" for -1); nothing outside the list.
  std::optional<std::uint32_t> speed_value(std::int32_t index) const;
  std::optional<std::string> speed_name(std::int32_t index) const;
  // True when the loaded disc's profile is not the one the list was read for.
  bool speed_list_changed();

  // Lists the drive at `path` alone and selects it, whatever it can write:
  // for tools that examine one given drive, a read-only one among them.
  // The speed list is emptied. The open's error, or E_FAIL when the device
  // names no product. For an owner that runs no job on this DriveControl.
  HRESULT select_device(const std::string& path);

  // The reset at the start of every build, where no drive is open: a
  // device that the calling thread left open is closed; one that another
  // thread (the device monitor) holds at that moment is left alone.
  void close_device_left_open();
  std::int32_t current_drive() const;

  // Tracing of every command with its operation tag; none by default.
  void set_command_trace(CommandTrace trace);
  // Tracing of every command's outcome (status and sense), after it.
  void set_command_result_trace(CommandResultTrace trace);

  // The last command that failed since clear_failed_command; nothing when
  // none did. hold_failed_command keeps the one recorded now until the next
  // clear, so that the tidying-up commands after a failure do not replace
  // the command that caused it.
  std::optional<FailedCommand> last_failed_command() const;
  void clear_failed_command();
  void hold_failed_command();

  // The drives that the last RefreshDriveList found able to read discs but
  // to write none (they are not in the drive list).
  std::vector<ReaderDrive> reader_drives() const;

  // Reads `sectors` sectors from `lba` on with READ(10), 16 at a time, with
  // the drive opened for this call, and hands each run to `consume` (false
  // stops the reading with E_ABORT). E_FAIL when the drive refuses a read.
  using SectorConsumer = std::function<bool(std::uint32_t lba, std::span<const std::uint8_t> data)>;
  HRESULT read_disc(std::uint32_t lba, std::uint32_t sectors, const SectorConsumer& consume);

  // ResetToDefaults: speed list emptied, active profile 0, no device, drive
  // list emptied with the current drive -1.
  void reset_to_defaults();

 private:
  friend DriveLink& drive_link(DriveControl& drive);
  // The frame of the boolean disc properties: false unless `probe`, run
  // with the drive open for this call, says true; the drive is not touched
  // while a job runs.
  bool media_flag(const std::function<bool()>& probe);

  DriveHost& host_;
  std::unique_ptr<DriveLink> link_;
  // link_'s state: the lists and the failure record live there too.
  DriveState* s_;
};

}  // namespace viz::drive
