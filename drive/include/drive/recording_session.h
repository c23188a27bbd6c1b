// A job's hold on its drive: the drive taken when the job starts on it (the
// exclusive open, which is the hold other jobs and programs see, and from
// prepare or start_erase on the tray lock) and given back, on every way
// out, when the session ends. What a job sends to its disc goes through
// here alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "drive/drive_control.h"
#include "platform/com.h"

namespace viz::drive {

class RecordingSession {
 public:
  // Takes the selected drive for a job: nothing after a cancel request
  // (E_ABORT), else the drive opened exclusive and held for the calling
  // thread (the busy code, in words, when another job of this or another
  // program holds it). Nothing is held when this fails.
  static Result<std::unique_ptr<RecordingSession>> take(DriveControl& drive);
  // The drive wait's probe before a job takes the drive: opened as the job
  // will hold it (a drive that another job holds is refused with the busy
  // code at once), asked whether it is ready (a cancel request ends the
  // asking), and let go again. `hr` is the open's; `value` whether ready.
  static Result<bool> probe_ready(DriveControl& drive);

  // Lets the tray go (when the session locked it), closes the device and
  // lets other threads at the drive again.
  ~RecordingSession();
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  // Reads the disc's profile and prepares it by its row: refusals (a test
  // write the disc cannot simulate, a disc not recorded here, an image that
  // does not fit) before anything changes the disc, then the tray locked
  // until the session ends or ejects, the format, the write speed, the
  // write parameters and the reserved track.
  HRESULT prepare(std::uint32_t image_sectors, bool test_mode, bool reserve_cd_track);
  // `sectors` filled sectors of the write request's data at `lba`.
  HRESULT write(std::uint32_t lba, std::uint32_t sectors);
  // `sectors` filled sectors at `lba` from `request`, a buffer in the write
  // request's layout (header and sense, the data from byte 80) of the
  // caller's: as many WRITE(10)s as write_sectors() asks. Where the host
  // adapter refuses the first WRITE(10) of more than 16 sectors, that one
  // and every later one go in 16-sector parts.
  HRESULT write(std::span<std::uint8_t> request, std::uint32_t lba, std::uint32_t sectors);
  // The sectors one WRITE(10) carries once the disc is prepared: up to
  // kMaxWriteSectors, as the host adapter takes them.
  std::uint32_t write_sectors() const;
  // The closing steps of the disc's row after a complete recording.
  HRESULT close();
  // The steps that tidy up after a failed recording; all run.
  void abort();

  // The erase by the disc's row (the tray locked first), the wait for the
  // drive to finish it with progress, what the row needs after it, and the
  // tidying up after a failed one.
  HRESULT start_erase();
  HRESULT wait_erase();
  HRESULT finish_erase();
  void abort_erase();

  // The tray let go and the disc ejected.
  HRESULT eject();

 private:
  explicit RecordingSession(DriveLink& link) : link_(link) {}
  DriveLink& link_;
};

}  // namespace viz::drive
