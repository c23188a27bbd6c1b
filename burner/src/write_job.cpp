#include "write_job.h"

#include <filesystem>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/sector.h"
#include "drive/drive_control.h"
#include "drive/recording_session.h"
#include "image_composer.h"
#include "job_runner.h"
#include "output_writer.h"
#include "platform/fs.h"

namespace viz::burner {
namespace {

// Why the image file could not be created: a path whose folder is missing
// names the folder, as the code alone reads as though the source were.
std::string create_failure(const std::string& output, int err) {
  std::string folder = std::filesystem::path(output).parent_path().string();
  if (folder.empty()) folder = ".";
  if (err == fs::kErrNoEnt) {
    // A folder that is there yet refuses new files (a pseudo file system
    // such as /proc) says "no such file" as well.
    fs::FileStatus st;
    if (fs::stat64(folder, st) == 0 && st.is_directory()) {
      return "the folder " + folder + " cannot take files: the image file " + output +
             " could not be created in it";
    }
    return "the folder " + folder + " of the image file " + output + " does not exist";
  }
  if (err == fs::kErrNotDir) return "the path " + folder + " of the image file is not a folder";
  return "the image file " + output + " could not be created";
}

// Why the image file target could not be opened.
HRESULT image_file_open_failure(const std::string& path, int err) {
  fs::FileStatus st;
  if (err == fs::kErrNxIo && fs::stat64(path, st) == 0 && st.is_fifo()) {
    return fail_with(HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED),
                     "no program reads the pipe named as the image file");
  }
  return fail_with(fs::hresult_from_runtime(err), create_failure(path, err));
}

// What a source that is neither a file nor a folder is, in words.
std::string not_a_file(fs::FileKind kind) {
  constexpr std::pair<fs::FileKind, const char*> kWords[] = {
      {fs::FileKind::kPipe, "a pipe"},
      {fs::FileKind::kSocket, "a socket"},
      {fs::FileKind::kDevice, "a device"},
  };
  for (const auto& [k, words] : kWords) {
    if (k == kind) return words;
  }
  return "something else";
}

}  // namespace

HRESULT WriteJob::check_output_is_not_source() {
  if (parts_.settings.grafts.empty()) return check_output_is_not(source_);
  for (const auto& graft : parts_.settings.grafts) {
    if (HRESULT hr = check_output_is_not(graft.second); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT WriteJob::check_output_is_not(const std::string& source) const {
  fs::FileStatus src;
  if (fs::stat64(source, src) != 0) return S_OK;
  const std::string& output = *parts_.settings.iso_output_file;
  fs::FileStatus out;
  const bool exists = fs::stat64(output, out) == 0;
  // Creating the target truncates it: it must not be the image being copied,
  if (exists && src.device == out.device && src.inode == out.inode) {
    return fail_with(E_INVALIDARG, "the image file " + output + " is the source itself");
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
      return fail_with(E_INVALIDARG, "the image file " + output + " lies inside the source folder");
    }
    if (dir == dir.root_path()) break;
  }
  return S_OK;
}

HRESULT WriteJob::prepare_source() {
  OutputWriter& writer = parts_.writer;
  ImageComposer& composer = parts_.composer;
  writer.clear();
  composer.reset_builder();
  parts_.drive.close_device_left_open();
  composer.apply_job_settings(parts_.settings.volume_name, parts_.settings.udf_volume_name);
  composer.set_excludes(parts_.settings.excludes);
  if (!parts_.settings.grafts.empty()) {
    // Several sources: always a composed image.
    std::vector<iso::Graft> grafts;
    for (const auto& [target, source] : parts_.settings.grafts) grafts.push_back({target, source});
    source_ = grafts.front().source;
    is_folder_ = true;
    if (HRESULT hr = composer.compose_image(grafts); FAILED(hr)) return hr;
    writer.settle_image_size(composer.next_free_extent());
    return S_OK;
  }
  source_ = parts_.settings.input_path.value_or(std::string());
  fs::FileStatus st;
  if (int err = fs::stat64(source_, st); err != 0) {
    return fail_with(fs::hresult_from_runtime(err),
                     source_.empty()        ? std::string("no source was given")
                     : err == fs::kErrNoEnt ? "the source " + source_ + " does not exist"
                                            : "the source " + source_ + " cannot be reached");
  }
  is_folder_ = st.is_directory();
  // A pipe has no size to lay out and no end to wait for, and a device's
  // size is not its status's: an image of either would be empty. Refused
  // before anything is opened, for writing or for reading.
  if (!is_folder_ && !st.is_regular()) {
    return fail_with(E_INVALIDARG, "the source " + source_ + " is " + not_a_file(st.kind()) +
                                       ", neither a file nor a folder: an image is composed of "
                                       "a folder or copied from an image file");
  }
  if (is_folder_) {
    if (HRESULT hr = composer.compose_image(source_); FAILED(hr)) return hr;
    writer.settle_image_size(composer.next_free_extent());
    return S_OK;
  }
  if (int err = writer.open_source_image(source_, st.size); err != 0) {
    return fail_with(fs::hresult_from_runtime(err),
                     "the image file " + source_ + " could not be opened for reading");
  }
  // ImageSize answers in a signed 32-bit count: an image file it cannot
  // give the size of is not copied either.
  if (sectors_for(st.size) > kMaxImageSectors) {
    return fail_with(iso::kImageTooLarge,
                     "the image file " + source_ + " has more than 2^31 - 1 sectors (4 TiB)");
  }
  writer.settle_image_size(static_cast<std::uint32_t>(sectors_for(st.size)));
  return S_OK;
}

HRESULT WriteJob::create_image_file() {
  const std::string& output = *parts_.settings.iso_output_file;
  if (int err = parts_.writer.create_image_file(output); err != 0) {
    return image_file_open_failure(output, err);
  }
  return S_OK;
}

HRESULT WriteJob::check_written_size() {
  const OutputWriter& writer = parts_.writer;
  // The sizing pass and the write pass must agree sector for sector.
  if (is_folder_ && parts_.composer.next_free_extent() != parts_.composer.next_write_extent()) {
    return check_failed("the write pass ended elsewhere than the sizing pass");
  }
  if (writer.flushed_sectors() != writer.image_sectors()) {
    return check_failed("sectors written differ from the image size");
  }
  if (writer.image_file_open()) {
    fs::FileStatus st;
    if (int err = writer.image_file_status(st); err != 0) return fs::hresult_from_runtime(err);
    // A regular file must hold exactly the image; devices report no size.
    if (st.is_regular() &&
        st.size != static_cast<std::uint64_t>(writer.image_sectors()) * kSectorSize) {
      return check_failed("the image file does not hold exactly the image");
    }
  }
  return S_OK;
}

bool WriteJob::has_image_file() const {
  return parts_.settings.has_image_file();
}

bool WriteJob::stores_image_file() const {
  return has_image_file() && !test_;
}

bool WriteJob::has_disc_target() const {
  return parts_.drive.current_drive() >= 0;
}

bool WriteJob::disc_started() const {
  return disc_started_;
}

bool WriteJob::holds_disc() const {
  return disc_ != nullptr;
}

bool WriteJob::file_only() const {
  return !holds_disc();
}

bool WriteJob::ejects() const {
  return parts_.settings.auto_eject && holds_disc();
}

bool WriteJob::is_test() const {
  return test_;
}

bool WriteJob::has_before_targets() const {
  return before_targets_ != nullptr;
}

HRESULT WriteJob::run_before_targets() {
  return before_targets_();
}

HRESULT WriteJob::forget_checksums() {
  parts_.writer.clear_checksums();
  return S_OK;
}

HRESULT WriteJob::start_disc() {
  drive::Result<std::unique_ptr<drive::RecordingSession>> taken =
      drive::RecordingSession::take(parts_.drive);
  disc_ = std::move(taken.value);
  if (FAILED(taken.hr)) return taken.hr;
  const HRESULT hr =
      disc_->prepare(parts_.writer.image_sectors(), test_, parts_.settings.reserve_cd_track);
  disc_started_ = SUCCEEDED(hr);
  return hr;
}

HRESULT WriteJob::attach_disc() {
  parts_.writer.set_disc(disc_.get());
  return S_OK;
}

HRESULT WriteJob::detach_disc() {
  parts_.writer.set_disc(nullptr);
  return S_OK;
}

HRESULT WriteJob::use_file_only_buffer() {
  return parts_.writer.use_file_only_buffer();
}

HRESULT WriteJob::write_data() {
  // A disc is written from buffers that a thread of the writer's reads the
  // source into ahead of the drive.
  if (holds_disc()) return parts_.writer.feed_disc([this] { return write_source(); });
  return write_source();
}

HRESULT WriteJob::write_source() {
  if (is_folder_) return parts_.composer.write_fragments();
  OutputWriter& writer = parts_.writer;
  // The last sector of the image is the file's last partial sector, zero-filled.
  std::uint64_t size_after = 0;
  const HRESULT hr = writer.copy_source_image(source_, &size_after);
  if (SUCCEEDED(hr) && size_after > writer.source_image_bytes()) {
    return parts_.composer.source_grew(source_, writer.source_image_bytes(), size_after);
  }
  return hr;
}

HRESULT WriteJob::flush_output() {
  return parts_.writer.flush_output();
}

HRESULT WriteJob::close_disc() {
  return disc_->close();
}

HRESULT WriteJob::hold_failed_command() {
  parts_.drive.hold_failed_command();
  return S_OK;
}

HRESULT WriteJob::abort_disc() {
  disc_->abort();
  return S_OK;
}

HRESULT WriteJob::eject_disc() {
  disc_->eject();
  return S_OK;
}

HRESULT WriteJob::close_source() {
  parts_.writer.close_source_image();
  return S_OK;
}

HRESULT WriteJob::close_image_file() {
  // Data that did not reach the image file is a failure, found at the latest here.
  if (int err = parts_.writer.close_image_file(); err != 0) {
    return fail_with(
        fs::hresult_from_runtime(err),
        "the image file " + *parts_.settings.iso_output_file + " could not be completed");
  }
  return S_OK;
}

HRESULT WriteJob::release_disc() {
  disc_.reset();
  return S_OK;
}

HRESULT WriteJob::run() {
  using J = WriteJob;
  using R = JobReport;
  static constexpr JobStep<J> kSteps[] = {
      {nullptr, &J::forget_checksums},
      {nullptr, &J::prepare_source},
      {&J::stores_image_file, &J::check_output_is_not_source},
      {&J::has_before_targets, &J::run_before_targets},
      {&J::stores_image_file, &J::create_image_file},
      {&J::has_image_file, nullptr, R::kWritingFile, R::kTestWritingFile},
      // The drive, from the moment the job takes it to the end of the job.
      {&J::has_disc_target, &J::start_disc},
      {&J::disc_started, nullptr, R::kWritingDisc, R::kTestWritingDisc},
      {nullptr, &J::attach_disc},
      {&J::file_only, &J::use_file_only_buffer},
      {nullptr, &J::write_data},
      {nullptr, &J::flush_output},
      {nullptr, &J::check_written_size},
      {nullptr, &J::detach_disc},
      {&J::holds_disc, &J::close_disc, R::kClosing, R::kTestClosing},
  };
  static constexpr JobStep<J> kAbort[] = {
      {nullptr, &J::detach_disc},
      {nullptr, &J::hold_failed_command},
      {&J::disc_started, &J::abort_disc, R::kAborting, R::kAborting},
  };
  static constexpr JobStep<J> kClosing[] = {
      {&J::ejects, &J::eject_disc},
      {nullptr, &J::close_source},
      {nullptr, &J::close_image_file},
      {nullptr, &J::release_disc},
      // A test write leaves the disc as it was: nothing to compare it with.
      {&J::is_test, &J::forget_checksums},
  };
  return run_plan(*this, JobPlan<J>{kSteps, kAbort, kClosing}, parts_.runner, test_);
}

}  // namespace viz::burner
