// The image builder's state and the composition of a folder image: the
// ordered fragment list over the ISO 9660, UDF and DVD-Video parts, its
// sizing, generate and write passes, and the file data copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dvd/placement.h"
#include "iso/builder.h"
#include "udf/udf_state.h"

namespace viz::burner {

class OutputWriter;

class ImageComposer {
 public:
  explicit ImageComposer(OutputWriter& writer);

  // Every builder field back to its initial value; the tree is freed.
  void reset_builder();
  // The settings of a write job or size query: DVD-Video placement on, UDF
  // names of up to 255 characters, the volume name when one is given.
  void apply_job_settings(const std::optional<std::string>& volume_name);

  // Tree, fragments, sizing and generate passes, end fragments. On success
  // the image size in sectors is next_free_extent(). An image that would
  // pass 2^32 - 1 sectors fails with iso::kImageTooLarge.
  HRESULT compose_image(const std::string& source_folder);
  // The write pass, through the output writer.
  HRESULT write_fragments();

  std::uint32_t next_free_extent() const { return next_free_extent_; }
  // What the last build left out (see iso::OmissionList).
  const std::vector<iso::Omission>& omissions() const { return iso_.omissions(); }
  std::uint32_t next_write_extent() const { return next_write_extent_; }

 private:
  using Step = HRESULT (ImageComposer::*)();
  struct FragmentRow {
    const char* name;
    Step size;
    Step generate;
    Step write;
  };
  struct OutputFragment {
    const FragmentRow* row;
    std::uint32_t start_extent;
  };

  static const FragmentRow kRows[];
  static const FragmentRow kAnchorEndRow;
  static const FragmentRow kPadEndRow;

  HRESULT register_fragment(const FragmentRow& row);
  // A size or generate step, and the check that the sizing counter did not
  // pass the last sector number (iso::kImageTooLarge).
  HRESULT run_sizing(Step step);
  int stop_level() const;
  // Advances the write counter by what a write step handed out.
  template <typename Result>
  HRESULT account(const Result& r) {
    next_write_extent_ += r.sectors;
    return r.hr;
  }
  HRESULT write_zero_sectors(std::uint32_t count);

  // Size steps.
  HRESULT size_initial_pad();
  HRESULT size_primary();
  HRESULT size_terminator();
  HRESULT size_udf_recognition();
  HRESULT size_udf_pad_32();
  HRESULT size_udf_main();
  HRESULT size_udf_reserve();
  HRESULT size_udf_integrity();
  HRESULT size_udf_pad_256();
  HRESULT size_udf_anchor();
  HRESULT size_path_table();
  HRESULT size_directories();
  HRESULT size_udf_file_set();
  HRESULT size_udf_directories();
  HRESULT size_udf_file_entries();
  HRESULT size_udf_pad_end();
  // Generate steps.
  HRESULT generate_root_record();
  HRESULT generate_path_tables();
  HRESULT generate_file_extents();
  // Write steps.
  HRESULT write_initial_pad();
  HRESULT write_primary();
  HRESULT write_terminator();
  HRESULT write_udf_recognition();
  HRESULT write_udf_pad_32();
  HRESULT write_udf_sequence();
  HRESULT write_udf_integrity();
  HRESULT write_udf_pad_256();
  HRESULT write_udf_anchor();
  HRESULT write_path_table();
  HRESULT write_directories();
  HRESULT write_udf_file_set();
  HRESULT write_udf_directories();
  HRESULT write_udf_file_entries();
  HRESULT write_cleanup();
  HRESULT write_files();
  HRESULT write_udf_pad_end();
  HRESULT copy_file_data(const std::string& path, std::uint64_t size);
  // Hands the read-ahead the pending files from `next` on while it takes more.
  void queue_read_ahead(std::size_t& next);

  OutputWriter& writer_;
  iso::IsoBuilder iso_;
  udf::UdfState udf_;
  dvd::PendingList pending_;
  std::vector<OutputFragment> fragments_;
  std::uint32_t next_free_extent_ = 0;
  std::uint32_t next_write_extent_ = 0;
};

}  // namespace viz::burner
