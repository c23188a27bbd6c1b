// The write job, and a test write: the source prepared (an image file opened
// and sized, a folder composed), the image file target and the disc started,
// every sector through the output writer, the disc closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "drive/recording_session.h"
#include "job.h"

namespace viz::burner {

// The most sectors ImageSize can answer with.
constexpr std::uint64_t kMaxImageSectors = 0x7FFFFFFF;

class WriteJob {
 public:
  // `test`: a test write, which creates no image file and leaves the disc
  // as it was.
  WriteJob(const JobParts& parts, bool test) : parts_(parts), test_(test) {}

  // The whole job with its progress reports and its one final report; the
  // runner's state is the job's. The result is not stored (run_job does).
  HRESULT run();

  // Builder reset, job settings, then the source: an image file is opened
  // and sized, a folder is composed. On success the writer has the image's
  // size settled. The size query runs this alone, then closes the source.
  HRESULT prepare_source();

  // Runs once the image's size is settled and before the image file is
  // created; its failure ends the job there (a station starts its drives
  // here). None by default.
  void set_before_targets(std::function<HRESULT()> step) { before_targets_ = std::move(step); }

 private:
  // The conditions of the steps (see run).
  bool has_image_file() const;
  bool stores_image_file() const;
  bool has_disc_target() const;
  bool disc_started() const;
  bool holds_disc() const;
  bool file_only() const;
  bool ejects() const;
  bool is_test() const;
  bool has_before_targets() const;

  // The steps.
  HRESULT forget_checksums();
  HRESULT run_before_targets();
  HRESULT check_output_is_not_source();
  // The image file is not `source`, nor inside it.
  HRESULT check_output_is_not(const std::string& source) const;
  // Creates the image file target.
  HRESULT create_image_file();
  // Takes the drive and prepares the disc; from then on a failure aborts it.
  HRESULT start_disc();
  // The output writer sends to the disc from here to the end of the data.
  HRESULT attach_disc();
  HRESULT detach_disc();
  HRESULT use_file_only_buffer();
  // Every sector of the image, composed or copied, to the targets.
  HRESULT write_data();
  // The image's bytes, composed or copied, into the output writer.
  HRESULT write_source();
  HRESULT flush_output();
  // After a successful write: every sector reached the targets.
  HRESULT check_written_size();
  HRESULT close_disc();
  HRESULT hold_failed_command();
  HRESULT abort_disc();
  HRESULT eject_disc();
  HRESULT close_source();
  HRESULT close_image_file();
  HRESULT release_disc();

  JobParts parts_;
  const bool test_;
  std::string source_;
  bool is_folder_ = false;
  std::unique_ptr<drive::RecordingSession> disc_;
  bool disc_started_ = false;
  std::function<HRESULT()> before_targets_;
};

}  // namespace viz::burner
