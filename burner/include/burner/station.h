// A duplicating station: one source composed (or copied) once and recorded
// onto several drives at once. One producer hands the image's sectors to a
// bounded ring that every drive's session reads at its own pace; a drive
// that falls behind by the whole ring holds the producer back, so the
// source is read once and the memory used is the ring's, with one write
// request of 128 KiB per drive. Each drive has a drive object and a
// recording session of its own, sending WRITE(10)s as large as its host
// adapter takes: a drive that fails ends with its own abort steps while the
// others go on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "burner/job_settings.h"
#include "platform/com.h"
#include "platform/export.h"

namespace viz {
class Clock;
}
namespace viz::devices {
class DeviceSource;
}

namespace viz::burner {

// The ring between the producer and the drives: 64 MiB, a little more than
// three seconds of a 16x DVD; from 1 MiB to 4 GiB.
constexpr std::uint64_t kDefaultStationBufferBytes = 64ull << 20;
constexpr std::uint64_t kMinStationBufferBytes = 1ull << 20;
constexpr std::uint64_t kMaxStationBufferBytes = 4ull << 30;

// One drive of the station: its device path when given, else its index in
// the drive list.
struct StationDrive {
  std::int32_t index = -1;
  std::string path;
};

struct StationSettings {
  // The source, the image file (written in the same pass; none for a test
  // write), the volume names, auto-eject and the CD track reservation, as a
  // write job takes them.
  JobSettings source;
  std::vector<StationDrive> drives;
  bool test = false;
  // Every disc read back after its recording, all at once, and compared
  // with the image.
  bool verify = false;
  std::uint64_t buffer_bytes = kDefaultStationBufferBytes;
  bool follow_links = true;
  bool fail_on_change = false;
};

enum class StationDriveState {
  kWaiting,    // not started yet
  kPreparing,  // the drive taken and the disc being prepared
  kWriting,
  kClosing,
  kAborting,
  kVerifying,
  kSucceeded,
  kFailed,
  kCancelled,
  kRefused,  // refused before any drive started
};

// The state's word ("writing", "failed"...).
VIZ_API const char* station_state_name(StationDriveState state);

struct StationDriveReport {
  std::string path;  // the device path
  std::string name;  // the product name
  std::int32_t index = -1;
  StationDriveState state = StationDriveState::kWaiting;
  std::int32_t disc_type = -1;  // ZKVIZIvidev_DiscType as the station found it
  std::uint32_t written_sectors = 0;
  std::uint32_t image_sectors = 0;
  // Completion of the closing or verifying in 1/10000.
  std::int32_t complete = 0;
  bool started = false;  // the disc was prepared: the drive went to work
  HRESULT result = S_OK;
  std::string reason;
  std::string failed_command;  // the drive's words for the command that failed
  double seconds = 0;          // from the preparation to the end of the closing
  // The read-back: none when not asked or not reached.
  std::optional<HRESULT> verify_result;
  std::uint32_t verify_mismatches = 0;  // 16-sector runs that differ
  std::int64_t first_mismatch = -1;     // the first differing run's sector
};

struct StationSourceReport {
  std::uint32_t image_sectors = 0;  // 0 until the image is sized
  std::uint32_t produced_sectors = 0;
  bool done = false;
  HRESULT result = S_OK;
  std::string reason;
};

struct StationReport {
  StationSourceReport source;
  std::vector<StationDriveReport> drives;
};

class VIZ_API Station {
 public:
  // The drives are those of `devices`, the drive layer's waits read
  // `clock`; both outlive the station, as they do an object.
  Station(StationSettings settings, std::shared_ptr<const devices::DeviceSource> devices,
          viz::Clock& clock);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Selects the drives and checks each one's refusals (no disc, a kind not
  // recorded, a disc that is not blank, a test write it cannot simulate, a
  // drive another job holds, too little room), all before any drive starts;
  // then records on every drive at once and, when asked, reads every disc
  // back. Returns once every drive has ended: S_OK when every drive
  // succeeded, S_FALSE when some did, else the first failure (a refusal:
  // nothing started). The report tells each drive's outcome.
  HRESULT run();
  // Ends the source and every drive, each with its abort steps; from any
  // thread. `at_once`: without waiting for the discs to be closed (as the
  // object's release does).
  void cancel(bool at_once = false);
  // The progress so far; from any thread.
  StationReport report() const;
  // Called when a drive's state or its whole percent changes, and the
  // source's percent, from the station's threads, one call at a time. Set
  // it before run.
  void set_callback(std::function<void(const StationReport&)> callback);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace viz::burner
