// Job starts, the worker, the drive wait, the write job and the erase job.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/check.h"
#include "base/sector.h"
#include "burner/burner_object.h"
#include "drive/drive_control.h"
#include "image_composer.h"
#include "job_runner.h"
#include "output_writer.h"
#include "platform/fs.h"
#include "platform/threads.h"

using viz::kBusy;
using viz::kSectorSize;
namespace fs = viz::fs;

namespace {

constexpr std::uint32_t kDriveWaitLimitMs = 20000;
constexpr std::uint32_t kDriveWaitRetryMs = 100;
constexpr std::size_t kReportBytes = 260;
// The most sectors ImageSize can answer with.
constexpr std::uint64_t kMaxImageSectors = 0x7FFFFFFF;

std::string error_report(HRESULT hr) {
  char text[kReportBytes];
  std::snprintf(text, sizeof text, "Error 0x%.8X occurred. Operation aborted.",
                static_cast<unsigned>(hr));
  return text;
}

// Why the image file could not be created: a path whose folder is missing
// names the folder, as the code alone reads as though the source were.
std::string create_failure(const std::string& output, int err) {
  std::string folder = std::filesystem::path(output).parent_path().string();
  if (folder.empty()) folder = ".";
  if (err == fs::kErrNoEnt) {
    return "the folder " + folder + " of the image file " + output + " does not exist";
  }
  if (err == fs::kErrNotDir) return "the path " + folder + " of the image file is not a folder";
  return "the image file " + output + " could not be created";
}

// Why the image file target could not be opened.
HRESULT image_file_open_failure(const std::string& path, int err) {
  fs::FileStatus st;
  if (err == fs::kErrNxIo && fs::stat64(path, st) == 0 && st.is_fifo()) {
    return viz::fail_with(HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED),
                          "no program reads the pipe named as the image file");
  }
  return viz::fail_with(fs::hresult_from_runtime(err), create_failure(path, err));
}

}  // namespace

HRESULT CZKVIZIvidev::Write() {
  return traced([&] { return start_job(ZKVIZIvidev_State_Writing, "Initializing write engine."); });
}

HRESULT CZKVIZIvidev::TestWrite() {
  return traced(
      [&] { return start_job(ZKVIZIvidev_State_TestWriting, "Initializing test write engine."); });
}

HRESULT CZKVIZIvidev::Erase() {
  return traced([&] { return start_job(ZKVIZIvidev_State_Erasing, "Initializing erase engine."); });
}

HRESULT CZKVIZIvidev::start_job(ZKVIZIvidev_State state, const char* message) {
  if (busy()) return kBusy;
  runner_->join_worker();
  begin_job_progress(state, ZKVIZIvidev_Progress_Initializing, 0, message);
  if (FAILED(runner_->start_worker([this] { job_thread_proc(); }))) {
    runner_->finish(S_OK);
    return viz::check_failed("the job's worker thread could not be started");
  }
  return S_OK;
}

void CZKVIZIvidev::job_thread_proc() {
  runner_->job_reasons().clear();
  {
    // What the job's checks report explains its result (see JobRunner::finish).
    const viz::CheckTraceScope trace(runner_->job_reasons().sink());
    run_job();
  }
  // The last reference went while the job ran on this thread.
  if (delete_after_job_) delete this;
}

HRESULT CZKVIZIvidev::run_job() {
  const std::uint32_t t0 = viz::GetTickCount();
  if (!has_image_file() && !wait_for_drive(t0)) return runner_->last_error();
  // The drive wait's refused probes are no part of the job's outcome.
  drive_->clear_failed_command();
  runner_->job_reasons().clear();
  HRESULT hr;
  switch (runner_->state()) {
    case ZKVIZIvidev_State_Writing:
      settings_.test_mode = false;
      hr = write_job();
      break;
    case ZKVIZIvidev_State_TestWriting:
      settings_.test_mode = true;
      hr = write_job();
      break;
    case ZKVIZIvidev_State_Erasing:
      hr = erase_job();
      break;
    default:
      hr = viz::check_failed("no job for this state");
      break;
  }
  runner_->finish(hr);
  return hr;
}

bool CZKVIZIvidev::wait_for_drive(std::uint32_t t0) {
  for (;;) {
    // Only the last probe's reasons say why the drive is not ready.
    runner_->job_reasons().clear();
    bool ready = false;
    // Opened as the job will hold it: a drive that another job holds is
    // refused at once, not waited for.
    const HRESULT opened = drive_->open_device(true);
    if (SUCCEEDED(opened)) {
      ready = SUCCEEDED(drive_->wait_drive_ready());
      drive_->close_device();
    }
    // A cancel that came while the drive was being asked ends the wait even
    // when the disc has just arrived: the job has not touched it yet.
    HRESULT end = S_OK;
    if (opened == kBusy) {
      end = opened;
    } else if (runner_->get_stop_level() != viz::StopLevel::kRun) {
      end = E_ABORT;
    } else if (ready) {
      return true;
    } else if (viz::GetTickCount() - t0 > kDriveWaitLimitMs) {
      std::string reason = "the drive was not ready within 20 s";
      if (std::string last = runner_->job_reasons().reason_for(E_FAIL); !last.empty()) {
        reason += " (" + last + ")";
      }
      runner_->job_reasons().clear();
      end = viz::check_failed(reason);
    }
    if (FAILED(end)) {
      runner_->set_last_error(end);
      update_progress(ZKVIZIvidev_State_Idle, ZKVIZIvidev_Progress_Aborted, 0,
                      "Aborted Operation.");
      return false;
    }
    viz::Sleep(kDriveWaitRetryMs);
  }
}

HRESULT CZKVIZIvidev::check_output_is_not_source(const std::string& source) {
  fs::FileStatus src;
  if (fs::stat64(source, src) != 0) return S_OK;
  const std::string& output = *settings_.iso_output_file;
  fs::FileStatus out;
  const bool exists = fs::stat64(output, out) == 0;
  // Creating the target truncates it: it must not be the image being copied,
  if (exists && src.device == out.device && src.inode == out.inode) {
    return viz::fail_with(E_INVALIDARG, "the image file " + output + " is the source itself");
  }
  // nor a file inside the folder being composed: an existing one is in the
  // scanned tree with its old size, and a new one would be in the next build
  // of the same folder. A pipe or a device there is no file of the image.
  if (!src.is_directory() || (exists && !out.is_regular())) return S_OK;
  // The folders above the target are compared by identity, which holds
  // whatever the spelling (separators, letter case, links).
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::weakly_canonical(output, ec);
  if (ec) return S_OK;
  for (std::filesystem::path dir = target.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    fs::FileStatus st;
    if (fs::stat64(dir.string(), st) == 0 && st.device == src.device && st.inode == src.inode) {
      return viz::fail_with(E_INVALIDARG,
                            "the image file " + output + " lies inside the source folder");
    }
    if (dir == dir.root_path()) break;
  }
  return S_OK;
}

HRESULT CZKVIZIvidev::prepare_source(std::string& source, bool& is_folder) {
  writer_->clear();
  composer_->reset_builder();
  drive_->forget_device();
  composer_->apply_job_settings(settings_.volume_name);
  source = settings_.input_path.value_or(std::string());
  fs::FileStatus st;
  if (int err = fs::stat64(source, st); err != 0) {
    return viz::fail_with(fs::hresult_from_runtime(err),
                          source.empty()         ? std::string("no source was given")
                          : err == fs::kErrNoEnt ? "the source " + source + " does not exist"
                                                 : "the source " + source + " cannot be reached");
  }
  is_folder = st.is_directory();
  if (is_folder) {
    if (HRESULT hr = composer_->compose_image(source); FAILED(hr)) return hr;
    writer_->settle_image_size(composer_->next_free_extent());
    return S_OK;
  }
  if (int err = writer_->open_source_image(source, st.size); err != 0) {
    return viz::fail_with(fs::hresult_from_runtime(err),
                          "the image file " + source + " could not be opened for reading");
  }
  // ImageSize answers in a signed 32-bit count: an image file it cannot
  // give the size of is not copied either.
  if ((st.size + kSectorSize - 1) / kSectorSize > kMaxImageSectors) {
    return viz::fail_with(viz::iso::kImageTooLarge,
                          "the image file " + source + " has more than 2^31 - 1 sectors (4 TiB)");
  }
  writer_->settle_image_size(static_cast<std::uint32_t>((st.size + kSectorSize - 1) / kSectorSize));
  return S_OK;
}

HRESULT CZKVIZIvidev::check_written_size(bool is_folder) {
  // The sizing pass and the write pass must agree sector for sector.
  if (is_folder && composer_->next_free_extent() != composer_->next_write_extent()) {
    return viz::check_failed("the write pass ended elsewhere than the sizing pass");
  }
  if (writer_->flushed_sectors() != writer_->image_sectors()) {
    return viz::check_failed("sectors written differ from the image size");
  }
  if (writer_->image_file_open()) {
    fs::FileStatus st;
    if (int err = writer_->image_file_status(st); err != 0) return fs::hresult_from_runtime(err);
    // A regular file must hold exactly the image; devices report no size.
    if (st.is_regular() &&
        st.size != static_cast<std::uint64_t>(writer_->image_sectors()) * kSectorSize) {
      return viz::check_failed("the image file does not hold exactly the image");
    }
  }
  return S_OK;
}

HRESULT CZKVIZIvidev::write_job() {
  bool disc_started = false;
  const bool test = settings_.test_mode;
  const LONG state = runner_->state();

  writer_->clear_checksums();
  std::string source;
  bool is_folder = false;
  HRESULT hr = prepare_source(source, is_folder);

  if (SUCCEEDED(hr) && has_image_file()) {
    if (!test) {
      hr = check_output_is_not_source(source);
      if (SUCCEEDED(hr)) {
        if (int err = writer_->create_image_file(*settings_.iso_output_file); err != 0) {
          hr = image_file_open_failure(*settings_.iso_output_file, err);
        }
      }
    }
    if (SUCCEEDED(hr)) {
      update_progress(state, ZKVIZIvidev_Progress_Writing, runner_->complete(),
                      test ? "Test writing data to ISO file." : "Writing data to ISO file.");
    }
  }

  if (SUCCEEDED(hr) && drive_->current_drive() >= 0) {
    hr = drive_->init_dvd_write(writer_->image_sectors(), test, settings_.reserve_cd_track);
    if (SUCCEEDED(hr)) {
      disc_started = true;
      update_progress(state, ZKVIZIvidev_Progress_Writing, runner_->complete(),
                      test ? "Test writing data to disc." : "Writing data to disc.");
    }
  }

  if (SUCCEEDED(hr) && !drive_->device_open()) hr = writer_->use_file_only_buffer();
  if (SUCCEEDED(hr)) {
    if (is_folder) {
      hr = composer_->write_fragments();
    } else {
      // The last sector of the image is the file's last partial sector, zero-filled.
      hr = writer_->copy_source_image(source);
    }
    if (SUCCEEDED(hr)) hr = writer_->flush_output();
    if (SUCCEEDED(hr)) hr = check_written_size(is_folder);
  }

  if (SUCCEEDED(hr) && drive_->device_open()) {
    update_progress(state, ZKVIZIvidev_Progress_Finalizing, runner_->complete(),
                    test ? "Test closing disc." : "Closing disc.");
    hr = drive_->close_recording(/*aborted=*/false);
  }

  if (FAILED(hr)) drive_->hold_failed_command();
  if (FAILED(hr) && drive_->device_open() && disc_started) {
    update_progress(state, ZKVIZIvidev_Progress_Aborting, 0, "Aborting Operation.");
    drive_->close_recording(/*aborted=*/true);
  }

  if (settings_.auto_eject && drive_->device_open()) drive_->eject_disc();
  writer_->close_source_image();
  // Data that did not reach the image file is a failure, found at the latest here.
  if (int err = writer_->close_image_file(); err != 0 && SUCCEEDED(hr)) {
    hr = viz::fail_with(fs::hresult_from_runtime(err),
                        "the image file " + *settings_.iso_output_file + " could not be completed");
  }
  drive_->close_device();

  // A test write leaves the disc as it was: nothing to compare it with.
  if (test) writer_->clear_checksums();
  report_end(state, hr);
  return hr;
}

void CZKVIZIvidev::report_end(LONG state, HRESULT hr) {
  if (FAILED(hr)) {
    update_progress(state, ZKVIZIvidev_Progress_Aborted, runner_->complete(),
                    error_report(hr).c_str());
  } else {
    update_progress(state, ZKVIZIvidev_Progress_Completed, 10000, "Operation completed.");
  }
}

HRESULT CZKVIZIvidev::erase_job() {
  writer_->clear();
  composer_->reset_builder();
  drive_->forget_device();
  const LONG state = runner_->state();
  HRESULT hr = drive_->init_dvd_erase();
  if (SUCCEEDED(hr)) {
    update_progress(state, ZKVIZIvidev_Progress_Erasing, runner_->complete(), "Erasing disc.");
    hr = drive_->wait_drive_idle(true);
    if (SUCCEEDED(hr)) hr = drive_->finish_erase();
    if (FAILED(hr)) drive_->hold_failed_command();
    if (FAILED(hr) && drive_->device_open()) {
      update_progress(state, ZKVIZIvidev_Progress_Aborting, 0, "Aborting Operation.");
      drive_->close_dvd_session(0);
      drive_->wait_format_ready();
    }
  }
  if (FAILED(hr)) drive_->hold_failed_command();
  if (settings_.auto_eject && drive_->device_open()) drive_->eject_disc();
  drive_->close_device();
  report_end(state, hr);
  return hr;
}

HRESULT CZKVIZIvidev::get_ImageSize(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 0;
  if (busy()) return S_OK;
  std::string source;
  bool is_folder = false;
  // ImageSize answers 0 for a source it cannot size; the reason says why.
  const HRESULT hr = traced([&] { return prepare_source(source, is_folder); });
  writer_->close_source_image();
  // A size past the signed count (a folder image of more than 4 TiB) is
  // answered as unknown, never as a negative number.
  if (SUCCEEDED(hr) && runner_->get_stop_level() == viz::StopLevel::kRun &&
      writer_->image_sectors() <= kMaxImageSectors) {
    *pVal = static_cast<LONG>(writer_->image_sectors());
  }
  return S_OK;
}

std::uint64_t CZKVIZIvidev::job_image_bytes() const {
  return std::uint64_t{writer_->announced_sectors()} * kSectorSize;
}

void CZKVIZIvidev::set_follow_links(bool on) {
  composer_->set_follow_links(on);
}

std::vector<viz::iso::Omission> CZKVIZIvidev::omissions() const {
  if (busy()) return {};
  return composer_->omissions();
}
