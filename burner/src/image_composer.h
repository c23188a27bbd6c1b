// The image builder's state and the composition of a folder image: the
// ordered fragment list over the ISO 9660, UDF and DVD-Video parts, its
// sizing, generate and write passes, and the file data copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "burner/diagnostics.h"
#include "iso/builder.h"
#include "tree/omissions.h"
#include "tree/pending_files.h"
#include "tree/tree.h"
#include "udf/builder.h"

namespace viz::burner {

// Placing the files of the tree in the image: every file gets one run of
// sectors, in tree order; in DVD-Video mode the order and the empty sectors
// after a file are those of the DVD-Video policy (dvd/placement.h).

// The first pass of "The File(s)": walks the tree from the root, sets the
// start sector of every file and appends a record per file with data, from
// `next_free_extent` on, which it advances. Directories are placed by the
// file systems that record them. A negative pad (a DVD-Video file larger
// than its room) takes no sectors; iso::kImageTooLarge when a file would
// end past sector 2^32 - 1; E_OUTOFMEMORY. On failure the records made so far stay in `pending` for
// the caller to discard. A VIDEO_TS folder whose information files cannot be
// used is laid out without their empty sectors and noted in `omissions` when
// given.
HRESULT assign_file_extents(tree::Node& root, bool dvd_video_mode, std::uint32_t& next_free_extent,
                            tree::PendingFiles& pending, tree::OmissionList* omissions = nullptr);

// The second pass: heavier files first, equal weights in first-pass order;
// hands out the same sectors again. The end of the data does not move. In
// DVD-Video mode a negative pad is carried on and taken up by the empty
// sectors of the files after it in its folder (what was taken up follows
// the last file), and every record's pad becomes the empty sectors it is
// written with.
HRESULT sort_file_extents(tree::PendingFiles& pending, bool dvd_video_mode);

// Moves every record's path out of its entry and forgets the entry: done
// once the placement and the directory passes are over, before the tree's
// entries are freed, so the write pass keeps the paths without a copy.
void take_source_paths(tree::PendingFiles& pending);

// The generate step of "The File(s)": both passes; the first pass's
// failure stops it.
HRESULT place_files(tree::Node& root, bool dvd_video_mode, std::uint32_t& next_free_extent,
                    tree::PendingFiles& pending, tree::OmissionList* omissions = nullptr);

class OutputWriter;

class ImageComposer {
 public:
  explicit ImageComposer(OutputWriter& writer);

  // Every builder field back to its initial value; the tree is freed.
  void reset_builder();
  // The settings of a write job or size query: DVD-Video placement on, UDF
  // names of up to 255 characters, the volume name when one is given (and
  // the UDF side's own, when it is to differ).
  void apply_job_settings(const std::optional<std::string>& volume_name,
                          const std::optional<std::string>& udf_volume_name = std::nullopt);

  // Tree, fragments, sizing and generate passes, end fragments. On success
  // the image size in sectors is next_free_extent(). An image that would
  // pass 2^32 - 1 sectors fails with iso::kImageTooLarge.
  HRESULT compose_image(const std::string& source_folder);
  // The same for a tree of several sources (iso::IsoBuilder::build_tree).
  HRESULT compose_image(const std::vector<iso::Graft>& grafts);
  void set_excludes(std::vector<std::string> patterns) { iso_.set_excludes(std::move(patterns)); }
  // The write pass, through the output writer.
  HRESULT write_fragments();

  std::uint32_t next_free_extent() const { return next_free_extent_; }
  // Every entry of the last composition, directories first in tree order;
  // empty once its tree is gone (after a write pass) or when none was made.
  std::vector<viz::burner::ImageListEntry> listing() const;
  // What the last build left out (see tree::OmissionList).
  const std::vector<tree::Omission>& omissions() const { return iso_.omissions(); }
  // Composes the images from now on as the one `identity` describes (its
  // date, its UDF volume set identifiers); nullopt: the clock again.
  void set_identity(std::optional<viz::burner::ImageIdentity> identity) {
    iso_.set_fixed_time(identity ? std::optional<std::int64_t>(identity->time) : std::nullopt);
    identity_ = identity.value_or(viz::burner::ImageIdentity{});
  }
  void set_follow_links(bool on) { iso_.set_follow_links(on); }
  // Whether a source file that grows while it is copied fails the job
  // (kSourceChanged) rather than being noted among the omissions. Kept
  // across resets.
  void set_fail_on_change(bool on) { fail_on_change_ = on; }
  // A file of the source (or the image file copied) that held `bytes_now`
  // bytes once copied, where the image holds the `bytes` laid out: noted, or
  // the job's failure when a changed source fails it.
  HRESULT source_grew(const std::string& path, std::uint64_t bytes, std::uint64_t bytes_now);
  std::uint32_t next_write_extent() const { return next_write_extent_; }

 private:
  // Every step of the fragment list, size, generate or write: run on the
  // composer, which hands each part the counter or the sink it takes.
  using Step = HRESULT (*)(ImageComposer&);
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

  // The part a step belongs to.
  template <typename Part>
  Part& part();
  // Steps of the parts, by their one shape: a size step advances the sizing
  // counter; a generate step (and the cleanup) takes nothing; a write step
  // takes the sink and the write counter and reports the sectors it handed
  // over.
  template <auto Fn>
  static HRESULT size(ImageComposer& c);
  template <auto Fn>
  static HRESULT run(ImageComposer& c);
  template <auto Fn>
  static HRESULT write(ImageComposer& c);

  // compose_image's steps; compose_image gives an exhaustion of memory its
  // reason.
  HRESULT compose(const std::string& source_folder);
  HRESULT register_fragment(const FragmentRow& row);
  // Everything after the scan: fragments, sizing and generate passes.
  HRESULT compose_scanned();
  // A size or generate step, and the check that the sizing counter did not
  // pass the last sector number (iso::kImageTooLarge).
  HRESULT run_sizing(Step step);
  StopLevel stop_level() const;
  HRESULT write_zero_sectors(std::uint32_t count);

  // The composer's own steps: the system area, and the file data.
  static HRESULT size_initial_pad(ImageComposer& c);
  static HRESULT write_initial_pad(ImageComposer& c);
  static HRESULT generate_file_extents(ImageComposer& c);
  static HRESULT cleanup_entries(ImageComposer& c);
  static HRESULT write_files(ImageComposer& c);
  HRESULT copy_file_data(const std::string& path, std::uint64_t size);
  // Hands the read-ahead the pending files from `next` on while it takes more.
  void queue_read_ahead(std::size_t& next);

  OutputWriter& writer_;
  // What verifying a recording asks the next builds to be composed as.
  viz::burner::ImageIdentity identity_;
  iso::IsoBuilder iso_;
  udf::UdfBuilder udf_;
  tree::PendingFiles pending_;
  std::vector<OutputFragment> fragments_;
  std::uint32_t next_free_extent_ = 0;
  std::uint32_t next_write_extent_ = 0;
  bool fail_on_change_ = false;
};

}  // namespace viz::burner
