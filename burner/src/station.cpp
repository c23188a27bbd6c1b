/*
 * Records one disc image on several drives at once while reading the source a single time.
 * Station::run first refuses drives and discs that cannot take part, then makes the image on its
 * caller's thread; observe feeds the image to a ring, from which one thread per drive takes and
 * writes it. The producer starts those threads once the image is sized and waits until each has
 * prepared; later the read-back waits for the producer's checksums. One slot number ties a drive's
 * settings, unit, ring reader and report entry together. A shared stop level, which is only ever
 * raised, ends both sides.
 */
#include "burner/station.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "base/check.h"
#include "base/sector.h"
#include "burner/diagnostics.h"
#include "burner/zkvizividev.h"
#include "drive/command_log.h"
#include "drive/drive_control.h"
#include "drive/recording_session.h"
#include "drive_host.h"
#include "image_composer.h"
#include "job_runner.h"
#include "output_writer.h"
#include "platform/devices.h"
#include "platform/threads.h"
#include "sector_ring.h"
#include "write_job.h"

namespace viz::burner {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::pair<StationDriveState, const char*> kStateNames[] = {
    {StationDriveState::kWaiting, "waiting"},     {StationDriveState::kPreparing, "preparing"},
    {StationDriveState::kWriting, "writing"},     {StationDriveState::kClosing, "closing"},
    {StationDriveState::kAborting, "aborting"},   {StationDriveState::kVerifying, "verifying"},
    {StationDriveState::kSucceeded, "succeeded"}, {StationDriveState::kFailed, "failed"},
    {StationDriveState::kCancelled, "cancelled"}, {StationDriveState::kRefused, "refused"},
};

// The image is checked run by run on the read-back: the drive's reads are
// of this many sectors, from sector 0 on.
constexpr std::uint32_t kRunBytes = drive::kWriteBufferSectors * kSectorSize;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

// A state missing from the table gives "unknown", so the result is never null and may be kept for
// the life of the program.
const char* station_state_name(StationDriveState state) {
  for (const auto& [s, name] : kStateNames) {
    if (s == state) return name;
  }
  return "unknown";
}

// What one drive's layer may ask of the station: its stop level, where its
// waits report progress, and whether its recording runs.
class UnitHost final : public drive::DriveHost {
 public:
  // The stop level is held by reference: a cancel shows here at the next question without a
  // message to each drive, and the host must not outlive the Impl that owns the level.
  UnitHost(const std::atomic<int>& stop, std::function<void(std::int32_t)> progress)
      : stop_(stop), progress_(std::move(progress)) {}
  StopLevel get_stop_level() override { return static_cast<StopLevel>(stop_.load()); }
  void report_progress(std::int32_t complete) override { progress_(complete); }
  bool job_running() override { return running_.load(); }
  void set_running(bool on) { running_ = on; }

 private:
  const std::atomic<int>& stop_;
  std::function<void(std::int32_t)> progress_;
  std::atomic<bool> running_{false};
};

struct Unit {
  Unit(const std::atomic<int>& stop, std::function<void(std::int32_t)> progress,
       const devices::DeviceSource& devices, viz::Clock& clock)
      : host(stop, std::move(progress)), drive(host, devices, clock) {}
  // Declared before the drive, which is built from it. The session comes after both and is
  // therefore destroyed first.
  UnitHost host;
  drive::DriveControl drive;
  std::unique_ptr<drive::RecordingSession> session;
  // The drive's write request (header and sense, then the data), of the
  // size of the largest WRITE(10); null when the memory could not be had.
  std::unique_ptr<std::uint8_t[]> request{
      new (std::nothrow) std::uint8_t[drive::kWriteDataOffset + drive::kMaxWriteDataBytes]};
  // Filled on the drive's own thread through the trace scope in record, which keeps one drive's
  // failure text apart from the other drives' and from the producer's.
  ReasonLog reasons;
  Clock::time_point started_at;
};

struct Station::Impl {
  Impl(StationSettings s, std::shared_ptr<const devices::DeviceSource> d, viz::Clock& c)
      : settings(std::move(s)), devices(std::move(d)), clock(c) {}

  StationSettings settings;
  std::shared_ptr<const devices::DeviceSource> devices;
  viz::Clock& clock;
  std::atomic<int> stop{0};

  // The producer's parts: those of a write job without a disc.
  JobRunner runner;
  // The order of these members matters, since each is built from those above it: the host from the
  // runner, the drive from the host, the writer from the drive, the composer from the writer.
  RunnerDriveHost producer_host{runner};
  drive::DriveControl producer_drive{producer_host, *devices, clock};
  OutputWriter writer{producer_drive, runner};
  ImageComposer composer{writer};

  std::unique_ptr<SectorRing> ring;
  std::vector<std::unique_ptr<Unit>> units;
  // A jthread joins when it is destroyed, but the locks and conditions declared further down would
  // be destroyed before this vector. So run and the destructor clear it themselves while
  // everything the threads use still exists.
  std::vector<std::jthread> threads;

  // The image's checksum run by run, for the read-back; written by the
  // producer, read once it has ended.
  std::vector<std::uint64_t> run_sums;
  // Holds the bytes of a run that is not yet full. Between two calls of observe it is shorter than
  // kRunBytes.
  std::vector<std::uint8_t> staged;
  std::mutex image_lock;
  std::condition_variable image_cv;
  bool image_done = false;

  mutable std::mutex report_lock;
  StationReport rep;
  std::mutex callback_lock;
  std::function<void(const StationReport&)> callback;

  // The drives' preparations, which the producer waits for.
  std::mutex prepared_lock;
  std::condition_variable prepared_cv;
  // Counts the drives whose preparation has ended, well or badly, while `started` counts only
  // those that can record. The producer's wait ends when this reaches the number of units, so
  // every path through record must raise it exactly once.
  std::size_t prepared = 0;
  std::size_t started = 0;
  HRESULT first_prepare_failure = S_OK;
  // Why the drives' start ended the producer: a drive's failure, not the source's.
  HRESULT start_failure = S_OK;

  // Applies f to the report under report_lock and tells the callback after the lock is released. f
  // must not call change, notify or report, because the mutex is not recursive.
  template <class F>
  void change(F&& f) {
    {
      std::lock_guard<std::mutex> g(report_lock);
      f(rep);
    }
    notify();
  }
  // The callback runs on whichever thread made the change, with callback_lock held: calls never
  // overlap, and as the copy is taken under the same lock, a later call never carries an older
  // report. report_lock is free by then, so the callback may call report(), but it must not call
  // set_callback, which would wait for itself.
  void notify() {
    std::lock_guard<std::mutex> c(callback_lock);
    if (!callback) return;
    StationReport copy;
    {
      std::lock_guard<std::mutex> g(report_lock);
      copy = rep;
    }
    callback(copy);
  }
  void set_state(std::size_t slot, StationDriveState state, std::int32_t complete = 0) {
    change([&](StationReport& r) {
      r.drives[slot].state = state;
      r.drives[slot].complete = complete;
    });
  }
  // Progress is in hundredths of a percent, and the callback hears of it only when the whole
  // percent changes. Going from 1250 to 1299 stores the value silently; 1300 moves 12 to 13 and
  // notifies.
  void set_complete(std::size_t slot, std::int32_t complete) {
    bool moved = false;
    {
      std::lock_guard<std::mutex> g(report_lock);
      StationDriveReport& d = rep.drives[slot];
      moved = d.complete / 100 != complete / 100;
      d.complete = complete;
    }
    if (moved) notify();
  }

  HRESULT select(std::size_t slot);
  HRESULT refuse_early(std::size_t slot);
  HRESULT refuse_room(std::size_t slot, std::uint32_t image_sectors);
  HRESULT start_drives();
  void observe(std::span<const std::uint8_t> bytes);
  void record(std::size_t slot);
  HRESULT write_all(std::size_t slot, Unit& u);
  void end_drive(std::size_t slot, Unit& u, HRESULT hr);
  HRESULT verify(std::size_t slot, Unit& u);
  HRESULT produce();
};

// A path in the settings takes precedence over an index. Only the index way refreshes the drive
// list first, and there E_INVALIDARG is given a new reason that names the index and how many
// drives were listed.
HRESULT Station::Impl::select(std::size_t slot) {
  Unit& u = *units[slot];
  const StationDrive& d = settings.drives[slot];
  HRESULT hr = S_OK;
  if (!d.path.empty()) {
    hr = u.drive.select_device(d.path);
  } else {
    hr = u.drive.refresh_drive_list();
    if (SUCCEEDED(hr)) {
      hr = u.drive.select_drive(d.index);
      if (hr == E_INVALIDARG) {
        hr = fail_with(E_INVALIDARG, "there is no drive " + std::to_string(d.index) + " (" +
                                         std::to_string(u.drive.drive_count()) + " listed)");
      }
    }
  }
  if (FAILED(hr)) return hr;
  const std::int32_t current = u.drive.current_drive();
  change([&](StationReport& r) {
    // A drive chosen by path reports -1, as no index was asked for.
    r.drives[slot].index = d.path.empty() ? current : -1;
    r.drives[slot].path = u.drive.drive_path(current).value_or(d.path);
    r.drives[slot].name = drive::display_name(u.drive.drive_name(current).value_or(""));
  });
  return S_OK;
}

// Needs select to have run for this slot, since it works on the selected drive and on the path
// stored in the report. The checks go from the drive to its disc, so the reason given is the first
// thing that stands in the way.
HRESULT Station::Impl::refuse_early(std::size_t slot) {
  Unit& u = *units[slot];
  std::string path;
  {
    std::lock_guard<std::mutex> g(report_lock);
    path = rep.drives[slot].path;
    // Only lower slots are compared, because run handles the slots in order and the higher ones
    // have no selected path yet. Of two equal drives it is therefore the later one that is
    // refused.
    for (std::size_t other = 0; other < slot; ++other) {
      if (rep.drives[other].path == path) {
        return fail_with(E_INVALIDARG, path + " is named twice");
      }
    }
  }
  if (HRESULT hr = u.drive.check_drive_free(); FAILED(hr)) return hr;
  const std::int32_t type = u.drive.disc_type();
  change([&](StationReport& r) { r.drives[slot].disc_type = type; });
  if (type == -1) return fail_with(HRESULT_FROM_WIN32(ERROR_NOT_READY), path + " has no disc");
  if (type == 0) {
    return fail_with(E_INVALIDARG, path + " holds a disc of a kind that is not recorded here");
  }
  if (!u.drive.writeable()) {
    return fail_with(HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT),
                     path +
                         " holds a disc that cannot be written: it is neither blank nor "
                         "recorded over in place");
  }
  if (settings.test && !u.drive.test_writeable()) {
    return fail_with(E_INVALIDARG,
                     path + " holds a disc that cannot simulate a recording: no test write");
  }
  return S_OK;
}

// Compares the disc's free sectors with the image rounded up to whole buffers. With 16-sector
// buffers an image of 100 sectors needs (100 + 15) / 16 * 16 = 112, so a disc with 105 free is
// refused although the image alone would fit. The sum is done in 64 bits so that a count near the
// 32-bit limit does not wrap.
HRESULT Station::Impl::refuse_room(std::size_t slot, std::uint32_t image_sectors) {
  Unit& u = *units[slot];
  const drive::Result<std::uint32_t> room = u.drive.disc_capacity();
  if (FAILED(room.hr)) return room.hr;
  // Recorded in whole buffers, as the session writes them.
  const std::uint64_t needed = (std::uint64_t{image_sectors} + drive::kWriteBufferSectors - 1) /
                               drive::kWriteBufferSectors * drive::kWriteBufferSectors;
  if (needed <= room.value) return S_OK;
  std::string path;
  {
    std::lock_guard<std::mutex> g(report_lock);
    path = rep.drives[slot].path;
  }
  return fail_with(HRESULT_FROM_WIN32(ERROR_DISK_FULL),
                   path + ": the image needs " + std::to_string(needed) +
                       " sectors; the disc has " + std::to_string(room.value) + " free");
}

// Run by the producer once the image is sized, before the image file is
// made: the room on every disc, then every drive started at once, and
// their preparations waited for.
HRESULT Station::Impl::start_drives() {
  const std::uint32_t sectors = writer.image_sectors();
  change([&](StationReport& r) {
    r.source.image_sectors = sectors;
    for (StationDriveReport& d : r.drives) d.image_sectors = sectors;
  });
  // The room is checked on every disc before the first thread starts, so a disc that is too small
  // stops the station while no drive has begun to record.
  for (std::size_t slot = 0; slot < units.size(); ++slot) {
    if (HRESULT hr = refuse_room(slot, sectors); FAILED(hr)) {
      change([&](StationReport& r) {
        r.drives[slot].state = StationDriveState::kRefused;
        r.drives[slot].result = hr;
        r.drives[slot].reason = runner.job_reasons().reason_for(hr);
      });
      // Remembered so that produce, which gets this code back as the job's result, can tell a
      // drive's refusal from a failure of the source.
      start_failure = hr;
      return hr;
    }
  }
  if (stop.load() != 0) return E_ABORT;
  for (std::size_t slot = 0; slot < units.size(); ++slot) {
    // Set before the thread exists, so the drive's layer sees a running job from the thread's
    // first step. record clears it again.
    units[slot]->host.set_running(true);
    threads.emplace_back([this, slot] { record(slot); });
  }
  std::unique_lock<std::mutex> g(prepared_lock);
  // Failed preparations count too, so one bad drive does not hold up the others.
  prepared_cv.wait(g, [&] { return prepared == units.size(); });
  // Each drive's own failure is in its report.
  if (started == 0) start_failure = first_prepare_failure;
  // Still S_OK when at least one drive started: the image is then made for those that did. If none
  // started, the first failure ends the job.
  return start_failure;
}

// Receives the image in order, in pieces of whatever length the writer passes on, and runs on the
// producer's thread. The checksums come first, from the same bytes that then go into the ring.
void Station::Impl::observe(std::span<const std::uint8_t> bytes) {
  // Checksums of the image's runs, as the read-back reads them.
  if (settings.verify) {
    std::size_t at = 0;
    // Cuts the pieces into fixed runs whatever their own length. After a first piece of 20
    // sectors, 16 make a checksum and 4 stay staged; a next piece of 12 sectors completes the
    // second run.
    while (at < bytes.size()) {
      const std::size_t n = std::min(bytes.size() - at, kRunBytes - staged.size());
      staged.insert(staged.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      if (staged.size() == kRunBytes) {
        run_sums.push_back(buffer_checksum(staged));
        staged.clear();
      }
    }
  }
  // With no drive left and no image file to finish, the source is read no
  // further.
  if (!ring->has_readers() && !(settings.source.has_image_file() && !settings.test)) {
    // Only the runner's level is set, not the station's own stop, so the drives are not cancelled
    // with it and produce can tell this abort from one asked for through cancel.
    runner.set_stop_level(StopLevel::kCancelRequested);
    return;
  }
  ring->put(bytes);
  const auto produced = static_cast<std::uint32_t>(ring->written());
  bool moved = false;
  {
    std::lock_guard<std::mutex> g(report_lock);
    // At least 1, so that the percentages below never divide by zero.
    const std::uint32_t total = std::max<std::uint32_t>(rep.source.image_sectors, 1);
    // Multiplied in 64 bits, since from 42949673 sectors on the product with 100 no longer fits in
    // 32. The callback is called only when the whole percent changes.
    moved = std::uint64_t{rep.source.produced_sectors} * 100 / total !=
            std::uint64_t{produced} * 100 / total;
    rep.source.produced_sectors = produced;
  }
  if (moved) notify();
}

// Copies the image from the ring into the unit's one request buffer and writes it in sequence,
// each request starting where the last ended. An empty image leaves the loop unentered, so the
// division by `sectors` below never sees zero.
HRESULT Station::Impl::write_all(std::size_t slot, Unit& u) {
  if (!u.request) return fail_with(E_OUTOFMEMORY, "no memory for the drive's write request");
  const std::span<std::uint8_t> request(u.request.get(),
                                        drive::kWriteDataOffset + drive::kMaxWriteDataBytes);
  std::uint8_t* data = request.data() + drive::kWriteDataOffset;
  constexpr std::uint32_t kUnit = drive::kWriteBufferSectors;
  std::uint32_t lba = 0;
  const std::uint32_t sectors = writer.image_sectors();
  while (lba < sectors) {
    if (stop.load() != 0) return E_ABORT;
    // As many sectors as one WRITE(10) of this drive carries (16 once its
    // host adapter refused a larger one), whatever pieces the ring has them
    // in, so that every WRITE but the last is whole.
    const std::uint32_t want = std::min(
        sectors - lba, std::clamp(u.session->write_sectors(), kUnit, drive::kMaxWriteSectors));
    std::uint32_t filled = 0;
    // One take may give fewer sectors than asked, so the request is filled in several steps, each
    // placed behind the last.
    while (filled < want) {
      std::uint32_t got = 0;
      if (HRESULT hr =
              ring->take(slot, data + std::size_t{filled} * kSectorSize, want - filled, got);
          FAILED(hr)) {
        return hr;
      }
      // Success with no sectors means that the ring has nothing more to give, although the size
      // promised by the writer has not been reached.
      if (got == 0) return check_failed("the image ended before its size");
      filled += got;
    }
    // What lies after the image's end in its 16-sector buffer goes to the
    // disc too: zeros, never an earlier request's bytes.
    const std::uint32_t padded = (want + kUnit - 1) / kUnit * kUnit;
    // A last request of 20 sectors is padded to (20 + 15) / 16 * 16 = 32, so 12 sectors are
    // cleared. When `want` is already a multiple of 16 the length is zero and nothing is touched.
    std::memset(data + std::size_t{want} * kSectorSize, 0,
                std::size_t{padded - want} * kSectorSize);
    if (HRESULT hr = u.session->write(request, lba, want); FAILED(hr)) return hr;
    lba += want;
    bool moved = false;
    {
      std::lock_guard<std::mutex> g(report_lock);
      StationDriveReport& d = rep.drives[slot];
      moved =
          std::uint64_t{d.written_sectors} * 100 / sectors != std::uint64_t{lba} * 100 / sectors;
      d.written_sectors = lba;
    }
    if (moved) notify();
  }
  return S_OK;
}

// The drive's end: its report, with the command that failed.
void Station::Impl::end_drive(std::size_t slot, Unit& u, HRESULT hr) {
  // Asked only after a failure, so that a successful drive does not report some command that
  // failed along the way and was got over.
  const std::optional<drive::FailedCommand> failure =
      FAILED(hr) ? u.drive.last_failed_command() : std::nullopt;
  // E_ABORT counts as cancelled only if the station was really stopped; without a stop it is
  // reported as a failure like any other.
  const StationDriveState state = SUCCEEDED(hr) ? StationDriveState::kSucceeded
                                  : hr == E_ABORT && stop.load() != 0
                                      ? StationDriveState::kCancelled
                                      : StationDriveState::kFailed;
  change([&](StationReport& r) {
    StationDriveReport& d = r.drives[slot];
    d.state = state;
    d.result = hr;
    if (FAILED(hr)) d.reason = u.reasons.reason_for(hr);
    if (failure) d.failed_command = drive::describe_failure(*failure);
  });
}

// Reads the disc back and compares it run by run with run_sums. These are read without a lock, so
// the call must wait until the producer has set image_done, after which it no longer changes them.
HRESULT Station::Impl::verify(std::size_t slot, Unit& u) {
  const std::uint32_t sectors = writer.image_sectors();
  set_state(slot, StationDriveState::kVerifying);
  std::uint32_t mismatches = 0;
  std::int64_t first = -1;
  std::uint32_t run = 0;
  const HRESULT hr =
      u.drive.read_disc(0, sectors, [&](std::uint32_t lba, std::span<const std::uint8_t> data) {
        if (stop.load() != 0) return false;
        // The match is by position: the n-th piece read is held against the n-th checksum, which
        // needs the reads to be cut like the producer's runs. A piece beyond the last checksum
        // counts as a mismatch. Reading goes on after a mismatch, so the report can give the
        // total.
        if (run >= run_sums.size() || buffer_checksum(data) != run_sums[run]) {
          if (first < 0) first = lba;
          ++mismatches;
        }
        ++run;
        // Progress runs to 10000. A 16-sector piece at sector 160 of 352 gives 176 * 10000 / 352 =
        // 5000, which is 50 percent.
        set_complete(
            slot, static_cast<std::int32_t>(std::uint64_t{lba + data.size() / kSectorSize} * 10000 /
                                            std::max<std::uint32_t>(sectors, 1)));
        return true;
      });
  const HRESULT outcome =
      FAILED(hr) ? hr
      : mismatches > 0
          ? fail_with(E_FAIL, "the disc differs from the image in " + std::to_string(mismatches) +
                                  " runs of 16 sectors, the first at sector " +
                                  std::to_string(first))
          : S_OK;
  change([&](StationReport& r) {
    r.drives[slot].verify_result = outcome;
    r.drives[slot].verify_mismatches = mismatches;
    r.drives[slot].first_mismatch = first;
  });
  return outcome;
}

// One drive's whole recording, on its own thread: the session taken and
// prepared (the producer waits for every drive to get this far), the image
// from the ring, the disc closed; after a failure the abort steps. Then,
// when asked, the read-back.
void Station::Impl::record(std::size_t slot) {
  Unit& u = *units[slot];
  const CheckTraceScope trace(u.reasons.sink());
  u.started_at = Clock::now();
  set_state(slot, StationDriveState::kPreparing);
  drive::Result<std::unique_ptr<drive::RecordingSession>> taken =
      drive::RecordingSession::take(u.drive);
  u.session = std::move(taken.value);
  HRESULT hr = taken.hr;
  if (SUCCEEDED(hr)) {
    hr =
        u.session->prepare(writer.image_sectors(), settings.test, settings.source.reserve_cd_track);
  }
  const bool disc_started = SUCCEEDED(hr);
  {
    std::lock_guard<std::mutex> g(prepared_lock);
    ++prepared;
    if (disc_started) ++started;
    // Keeps the earliest failure only; start_drives returns it if no drive at all could start.
    if (!disc_started && SUCCEEDED(first_prepare_failure)) first_prepare_failure = hr;
  }
  prepared_cv.notify_all();
  if (disc_started) {
    change([&](StationReport& r) {
      r.drives[slot].started = true;
      r.drives[slot].state = StationDriveState::kWriting;
    });
    hr = write_all(slot, u);
  }
  // Nothing more is read from the ring: the producer goes on for the others.
  ring->leave(slot);
  // Reached after a failed preparation as well, by which time the slot has left the ring; only a
  // disc that was started is closed or aborted.
  if (disc_started && SUCCEEDED(hr)) {
    set_state(slot, StationDriveState::kClosing);
    hr = u.session->close();
  }
  if (disc_started && FAILED(hr)) {
    // Done before the abort steps, which may send commands of their own, because end_drive asks
    // for the failed command only after them.
    u.drive.hold_failed_command();
    set_state(slot, StationDriveState::kAborting);
    u.session->abort();
  }
  const double seconds = seconds_since(u.started_at);
  change([&](StationReport& r) { r.drives[slot].seconds = seconds; });
  // A test recording leaves nothing on the disc to compare, and a failed one is not worth reading.
  const bool read_back = settings.verify && SUCCEEDED(hr) && !settings.test;
  // With a read-back to come the disc must stay in, so its ejection waits until after verify.
  if (u.session && settings.source.auto_eject && !read_back) u.session->eject();
  // The session ends here, before any read-back. verify and the later ejection therefore work
  // through the drive itself.
  u.session.reset();
  u.host.set_running(false);
  if (read_back) {
    // Every sector the producer had went to this disc; the checksums are
    // complete once it has ended.
    {
      std::unique_lock<std::mutex> g(image_lock);
      image_cv.wait(g, [&] { return image_done || stop.load() != 0; });
    }
    // The wait also ends on a stop, when the checksums may be unfinished. The level never returns
    // to zero, so verify is entered only with image_done set.
    hr = stop.load() != 0 ? E_ABORT : verify(slot, u);
    if (settings.source.auto_eject) u.drive.eject_tray();
  }
  end_drive(slot, u, hr);
}

// Runs the write job to its end on the calling thread. start_drives is called from inside the job
// and observe for the image's bytes, so by the time run returns the drives have either been
// started or never will be.
HRESULT Station::Impl::produce() {
  runner.job_reasons().clear();
  const CheckTraceScope trace(runner.job_reasons().sink());
  JobSettings source = settings.source;
  if (settings.test) source.iso_output_file.reset();
  runner.begin(ZKVIZIvidev_State_Writing, ZKVIZIvidev_Progress_Initializing, 0,
               "Initializing write engine.");
  composer.set_follow_links(settings.follow_links);
  composer.set_fail_on_change(settings.fail_on_change);
  writer.set_observer([this](std::span<const std::uint8_t> bytes) { observe(bytes); });
  // A cancel may have come before this point, so the level is passed on once more after begin and
  // before the job runs.
  if (stop.load() != 0) runner.set_stop_level(static_cast<StopLevel>(stop.load()));
  WriteJob job({source, producer_drive, runner, writer, composer, clock}, false);
  job.set_before_targets([this] { return start_drives(); });
  HRESULT hr = job.run();
  // The observer captures this Impl; once it is removed, nothing adds to `staged` or run_sums
  // except the lines below.
  writer.set_observer(nullptr);
  // The image's last run may be short: 100 sectors make six full runs and one of 4, whose checksum
  // is added here. After a failure the rest is no real end of the image and is left out.
  if (SUCCEEDED(hr) && !staged.empty()) {
    run_sums.push_back(buffer_checksum(staged));
    staged.clear();
  }
  // A job that every drive left was stopped for want of readers: the
  // drives' outcomes are the station's.
  const bool stopped_for_want =
      (hr == E_ABORT && stop.load() == 0 && started > 0 && !ring->has_readers()) ||
      (FAILED(hr) && hr == start_failure);
  const std::string reason = FAILED(hr) ? runner.job_reasons().reason_for(hr) : std::string();
  change([&](StationReport& r) {
    r.source.done = true;
    // A job ended by its drives is no failure of the source, so the report shows S_OK here. The
    // job's own code is still returned to run.
    r.source.result = stopped_for_want ? S_OK : hr;
    r.source.reason =
        stopped_for_want ? "every drive ended: the source was read no further" : reason;
  });
  // Must follow the last use of run_sums, as must image_done below: from then on waiting drives
  // may go ahead and read the checksums.
  ring->finish(hr);
  {
    std::lock_guard<std::mutex> g(image_lock);
    image_done = true;
  }
  image_cv.notify_all();
  return hr;
}

Station::Station(StationSettings settings, std::shared_ptr<const devices::DeviceSource> devices,
                 viz::Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(devices), clock)) {
  const std::size_t n = impl_->settings.drives.size();
  impl_->rep.drives.resize(n);
  // The ring's pages are touched only as the image fills them.
  const std::uint64_t ring_sectors =
      std::clamp(impl_->settings.buffer_bytes, kMinStationBufferBytes, kMaxStationBufferBytes) /
      kSectorSize;
  // The size is clamped here so that it fits the ring's 32-bit count. run still refuses settings
  // outside the range, so a clamped ring is never recorded from.
  impl_->ring = std::make_unique<SectorRing>(static_cast<std::uint32_t>(ring_sectors), n);
  for (std::size_t slot = 0; slot < n; ++slot) {
    Impl* impl = impl_.get();
    // The callback keeps a plain pointer to the Impl, which lives on the heap at a fixed address
    // and owns the unit that holds the callback.
    impl_->units.push_back(std::make_unique<Unit>(
        impl_->stop, [impl, slot](std::int32_t complete) { impl->set_complete(slot, complete); },
        *impl_->devices, impl_->clock));
  }
}

// The stop comes first; joining without it would wait for whole recordings to finish.
Station::~Station() {
  cancel(true);
  impl_->threads.clear();
}

void Station::set_callback(std::function<void(const StationReport&)> callback) {
  std::lock_guard<std::mutex> g(impl_->callback_lock);
  impl_->callback = std::move(callback);
}

StationReport Station::report() const {
  std::lock_guard<std::mutex> g(impl_->report_lock);
  return impl_->rep;
}

void Station::cancel(bool at_once) {
  Impl& s = *impl_;
  const StopLevel level = at_once ? StopLevel::kDestroying : StopLevel::kCancelRequested;
  // Raises the level but never lowers it, even with several callers at once: a failed exchange
  // reloads `expected`, and the loop ends as soon as the stored level is at least the one asked
  // for.
  int expected = s.stop.load();
  while (expected < static_cast<int>(level) &&
         !s.stop.compare_exchange_weak(expected, static_cast<int>(level))) {
  }
  s.runner.set_stop_level(static_cast<StopLevel>(s.stop.load()));
  // Drive threads may be waiting in the ring, where a changed stop level alone would not wake
  // them.
  s.ring->stop();
  {
    // Taken so that a read-back about to wait sees the stop.
    std::lock_guard<std::mutex> g(s.image_lock);
  }
  s.image_cv.notify_all();
}

// Blocks until the producer and every drive have ended. S_OK means that all drives and the source
// succeeded, S_FALSE that at least one drive did but not everything; otherwise a failure code is
// returned.
HRESULT Station::run() {
  Impl& s = *impl_;
  const CheckTraceScope trace(s.runner.job_reasons().sink());
  s.runner.job_reasons().clear();
  // Every refusal before any drive starts, the first one ends the station.
  const auto refuse = [&](std::size_t slot, HRESULT hr) {
    s.change([&](StationReport& r) {
      r.drives[slot].state = StationDriveState::kRefused;
      r.drives[slot].result = hr;
      r.drives[slot].reason = s.runner.job_reasons().reason_for(hr);
    });
    // The source was not read: its own result stays.
    s.change([&](StationReport& r) { r.source.done = true; });
    return hr;
  };
  if (s.settings.drives.empty()) {
    const HRESULT hr = fail_with(E_INVALIDARG, "a station needs at least one drive");
    s.change([&](StationReport& r) {
      r.source.done = true;
      r.source.result = hr;
      r.source.reason = s.runner.job_reasons().reason_for(hr);
    });
    return hr;
  }
  // A fault of the whole station has no drive of its own, so this refusal and the next are
  // reported on slot 0.
  if (s.settings.buffer_bytes < kMinStationBufferBytes ||
      s.settings.buffer_bytes > kMaxStationBufferBytes) {
    return refuse(0,
                  fail_with(E_INVALIDARG, "the station's buffer must hold from 1 MiB to 4096 MiB"));
  }
  if (!s.ring->allocated()) {
    return refuse(0, fail_with(E_OUTOFMEMORY, "the station's buffer could not be allocated"));
  }
  // Each slot is selected and checked before the next, which the search for a drive named twice
  // relies on.
  for (std::size_t slot = 0; slot < s.units.size(); ++slot) {
    if (HRESULT hr = s.select(slot); FAILED(hr)) return refuse(slot, hr);
    if (HRESULT hr = s.refuse_early(slot); FAILED(hr)) return refuse(slot, hr);
  }
  if (s.stop.load() != 0) return E_ABORT;
  const HRESULT produced = s.produce();
  s.threads.clear();  // joins every drive
  // Taken after the join, so the states include the read-backs and no longer change.
  const StationReport r = report();
  std::size_t succeeded = 0;
  HRESULT first = S_OK;
  // Finds the code to return if no drive succeeded: the result of the first drive that has a
  // failing one. A drive without one, such as one never started because the source failed,
  // contributes the producer's code instead.
  for (const StationDriveReport& d : r.drives) {
    if (d.state == StationDriveState::kSucceeded) {
      ++succeeded;
    } else if (SUCCEEDED(first)) {
      first = FAILED(d.result) ? d.result : produced;
    }
  }
  if (succeeded == r.drives.size() && SUCCEEDED(r.source.result)) return S_OK;
  if (succeeded > 0) return S_FALSE;
  return FAILED(first) ? first : (FAILED(produced) ? produced : E_FAIL);
}

}  // namespace viz::burner
