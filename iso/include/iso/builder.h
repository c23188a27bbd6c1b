// The ISO 9660 side of the image builder: the working state of one build
// (tree, settings, counters this side records) and the steps the image
// composition runs.
//
// A folder build, as the composition drives it:
//   reset_builder(); set_volume_identifier(); set_dvd_video_mode(true);
//   build_tree(folder)                      scan, names, orders, path table size
//   sizing pass:  size_primary_volume_descriptor, size_end_volume_descriptor,
//                 size_path_tables, assign_directory_extents
//   generate:     build_root_record, build_path_tables (and file placement,
//                 in dvd/)
//   write pass:   write_primary_volume_descriptor, write_end_volume_descriptor,
//                 write_path_tables, write_directories, cleanup_entries
// Each size step takes the sizing counter (the fragment's first sector on
// entry) and advances it. Each write step hands whole sectors to the sink
// and reports how many reached it, so the caller advances its write counter.
// No step throws; memory exhaustion is returned as E_OUTOFMEMORY.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "iso/image_sink.h"
#include "iso/names.h"
#include "iso/tree.h"
#include "platform/com.h"
#include "platform/fs.h"
#include "tree/omissions.h"
#include "tree/scan.h"

namespace viz::iso {

using tree::Graft;

class IsoBuilder {
 public:
  static constexpr std::string_view kDefaultVolumeIdentifier = "CDROM";
  static constexpr std::string_view kApplicationIdentifier = "ZELK ISO FILESYSTEM BUILDER";

  IsoBuilder();
  ~IsoBuilder();
  IsoBuilder(const IsoBuilder&) = delete;
  IsoBuilder& operator=(const IsoBuilder&) = delete;

  // Frees the tree and every prepared structure and restores the settings.
  void reset_builder();

  // Settings.
  // Replaces "CDROM" (also by an empty name, which leaves the field blank).
  void set_volume_identifier(std::string_view name);
  // The identifier and, once the primary descriptor is written, its time:
  // what the UDF descriptors carry too.
  const VolumeIdentity& volume() const { return volume_; }
  void set_dvd_video_mode(bool on) { dvd_video_mode_ = on; }
  bool dvd_video_mode() const { return dvd_video_mode_; }

  // The tree build: the scan of the folder (tree/scan.h), then finishing.
  // On failure the tree is freed.
  HRESULT build_tree(const std::string& source_folder);

  // The tree of several sources: each at its place, folders that meet
  // merged. A name that two sources give in one folder (but two folders)
  // fails the build with 0x800700B7, and says which. One folder at the root
  // is build_tree(folder) itself.
  HRESULT build_tree(const std::vector<Graft>& grafts);
  // Shell patterns (*, ?, [...]) matched against each entry's path inside
  // its source and against its name; a match is left out as an omission.
  // Kept across resets.
  void set_excludes(std::vector<std::string> patterns) { excludes_ = std::move(patterns); }

  // For a tree made by the caller instead of a scan (generated trees,
  // tests): takes it over as the root (its parent must be itself), then
  // finish_scanned_tree() finishes it as build_tree would.
  void adopt_tree(std::unique_ptr<tree::Node> root);
  // Finishing of every directory, the root's self entry and the path table
  // size in sectors.
  HRESULT finish_scanned_tree();

  tree::Node* root() { return root_.get(); }
  const tree::Node* root() const { return root_.get(); }
  // What this build records of a finished directory of its tree; null for
  // one it has not finished.
  const IsoDirectory* directory_of(const tree::Node& d) const;
  IsoDirectory* directory_of(const tree::Node& d);
  // What this build left out, in the order met (the scan's skipped entries;
  // the DVD-Video placement adds its own through omission_list()).
  const std::vector<tree::Omission>& omissions() const { return omissions_.entries(); }
  tree::OmissionList& omission_list() { return omissions_; }

  // The finishing steps, also usable one by one: the missing dot entries,
  // every entry's record, unique identifiers, ISO 9660 order and the size.
  HRESULT finish_directory(tree::Node& node);
  HRESULT finish_tree(tree::Node& root);

  // "Primary Volume Descriptor" and "End Volume Descriptor".
  void size_primary_volume_descriptor(std::uint32_t& next_free_extent) const { ++next_free_extent; }
  void size_end_volume_descriptor(std::uint32_t& next_free_extent) const { ++next_free_extent; }
  // The volume space size the primary descriptor records: the end of the
  // ISO 9660 volume, known once the sizing is complete.
  void set_volume_space_size(std::uint32_t sectors) { volume_space_size_ = sectors; }
  // Generate step: the root record, once the root's extent and size are known.
  void build_root_record();
  // Dates the volume by the clock (or the fixed time) and sends the
  // descriptor. Every write step takes the sink and the sector it writes
  // to, whether it needs that or not.
  WriteResult write_primary_volume_descriptor(ImageSink& sink, std::uint32_t next_write_extent);
  WriteResult write_end_volume_descriptor(ImageSink& sink, std::uint32_t next_write_extent);
  // Dates the image with `seconds` in place of the clock (nullopt: the
  // clock again), so that an image can be composed again as it was
  // recorded. Kept across resets.
  void set_fixed_time(std::optional<std::int64_t> seconds) { fixed_time_ = seconds; }
  // Whether the scan follows symbolic links (the default); when it does not,
  // each link is left out as an omission. Kept across resets.
  void set_follow_links(bool on) { follow_links_ = on; }
  // Kept across resets.
  void set_scan_limits(const tree::ScanLimits& limits) { limits_ = limits; }

  // "Path table": L table at the first sector, M table after it.
  void size_path_tables(std::uint32_t& next_free_extent);
  HRESULT build_path_tables();
  // Sends both tables and frees them.
  WriteResult write_path_tables(ImageSink& sink, std::uint32_t next_write_extent);

  // "Directory tree": numbers the directories in preorder and gives each
  // its extent; then writes every directory's sectors.
  void assign_directory_extents(std::uint32_t& next_free_extent);
  WriteResult write_directories(ImageSink& sink, std::uint32_t next_write_extent);

  // Once the placement has given every file its sectors: each record takes
  // its entry's place, and a directory's entries the extent and padded size
  // of the directory they name. E_FAIL for a folder entry without its node.
  HRESULT record_locations();

  // "Directory tree cleanup": frees every directory's entries.
  void cleanup_entries();

 private:
  std::int64_t take_build_time();
  // The whole descriptor sectors the write steps send.
  void build_primary_volume_descriptor(std::uint8_t* sector, std::uint32_t volume_space_size,
                                       std::int64_t volume_time) const;
  static void build_volume_terminator(std::uint8_t* sector);
  // A scan `run` makes, then the finishing.
  HRESULT build_from_scan(const std::function<HRESULT(tree::SourceScan&)>& run);
  // Where each child of `node`, finished, is named among its entries.
  void note_naming_indices(const tree::Node& node, const IsoDirectory& dir);
  HRESULT finish_directory_impl(tree::Node& node);

  // Settings.
  VolumeIdentity volume_;
  bool dvd_video_mode_ = false;
  // The tree, and what this build records of each of its directories.
  std::unique_ptr<tree::Node> root_;
  std::unordered_map<const tree::Node*, IsoDirectory> directories_;
  fs::FileStatus root_attributes_;
  std::int64_t build_time_ = 0;
  bool build_time_taken_ = false;
  tree::ScanLimits limits_;
  NameTable name_table_;
  tree::OmissionList omissions_;

  // Layout.
  std::uint32_t path_table_size_ = 0;
  std::uint32_t path_table_sectors_ = 0;
  std::uint32_t l_table_location_ = 0;
  std::uint32_t m_table_location_ = 0;
  std::uint32_t next_path_number_ = 1;
  std::vector<std::uint8_t> l_table_;
  std::vector<std::uint8_t> m_table_;
  std::array<std::uint8_t, pvd::kRootRecord.width> root_record_{};
  std::uint32_t volume_space_size_ = 0;
  std::optional<std::int64_t> fixed_time_;
  bool follow_links_ = true;
  std::vector<std::string> excludes_;
};

}  // namespace viz::iso
