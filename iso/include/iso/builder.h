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

namespace viz::iso {

// One source of a tree of several: a folder, whose contents go into the
// image folder `target` ("" the root, "docs/2026"), or a file, which goes
// into `target` under its own name (a target ending in its name names it).
struct Graft {
  std::string target;
  std::string source;
};

// Where the scan stops: past what an image can hold, a tree is not scanned
// further (a link to "/" would have it walk the whole system). The values
// are the image's own limits; tests make them small.
struct ScanLimits {
  // The path tables number the folders that hold folders in 16 bits.
  std::uint32_t parent_numbers = 65535;
  // A folder image's sectors are numbered in 32 bits.
  std::uint64_t sectors = 0xFFFFFFFFu;
};

class IsoBuilder {
 public:
  static constexpr std::size_t kMaxPath = 1024;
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
  const std::string& volume_identifier() const { return volume_.identifier; }
  // The identifier and, once the primary descriptor is written, its time:
  // what the UDF descriptors carry too.
  const VolumeIdentity& volume() const { return volume_; }
  void set_dvd_video_mode(bool on) { dvd_video_mode_ = on; }
  bool dvd_video_mode() const { return dvd_video_mode_; }

  // The tree build: root, listing, finishing, the root's self entry and
  // the path table size. On failure the tree is freed.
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
  void adopt_tree(std::unique_ptr<DirNode> root);
  // Finishing of every directory, the root's self entry and the path table
  // size in sectors.
  HRESULT finish_scanned_tree();

  DirNode* root() { return root_.get(); }
  const DirNode* root() const { return root_.get(); }
  std::uint32_t path_table_size() const { return path_table_size_; }
  std::uint32_t path_table_sectors() const { return path_table_sectors_; }
  // What this build left out, in the order met (the scan's skipped entries;
  // the DVD-Video placement adds its own through omission_list()).
  const std::vector<tree::Omission>& omissions() const { return omissions_.entries(); }
  tree::OmissionList& omission_list() { return omissions_; }
  // Builder clock of the "." and ".." entries the builder adds (0 until used).
  std::int64_t build_time() const { return build_time_; }
  const fs::FileStatus& root_attributes() const { return root_attributes_; }

  // The scan and finishing steps, also usable one by one.
  DirNode* get_dir_node(DirNode* parent, const std::string& path, DirEntry& naming_entry);
  HRESULT list_directory(DirNode& node, const std::string& path, DirEntry& naming_entry);
  HRESULT add_entry(const fs::DirectoryListing& listing, DirNode& node,
                    const std::string& child_path, const std::string& name);
  // The same with the entry's status already read: `status_err` and `st` as
  // listing.status_of gave them.
  HRESULT add_listed_entry(const fs::DirectoryListing& listing, DirNode& node,
                           const std::string& child_path, const std::string& name, int status_err,
                           fs::FileStatus st);
  // Adds the missing "." / ".." at the head of the entries; returns how many.
  int add_dot_entries(DirNode& node);
  HRESULT finish_directory(DirNode& node);
  HRESULT finish_tree(DirNode& root);

  // "Primary Volume Descriptor" and "End Volume Descriptor".
  void size_primary_volume_descriptor(std::uint32_t& next_free_extent) const { ++next_free_extent; }
  void size_end_volume_descriptor(std::uint32_t& next_free_extent) const { ++next_free_extent; }
  // The volume space size the primary descriptor records: the end of the
  // ISO 9660 volume, known once the sizing is complete.
  void set_volume_space_size(std::uint32_t sectors) { volume_space_size_ = sectors; }
  // Generate step: the root record, once the root's extent and size are known.
  void build_root_record();
  const std::array<std::uint8_t, pvd::kRootRecord.width>& root_record() const {
    return root_record_;
  }
  // Reads volume_time and sends the descriptor. Every write step takes the
  // sink and the sector it writes to, whether it needs that or not.
  WriteResult write_primary_volume_descriptor(ImageSink& sink, std::uint32_t next_write_extent);
  // Built for tests and for the write step: the whole descriptor sector.
  void build_primary_volume_descriptor(std::uint8_t* sector, std::uint32_t volume_space_size,
                                       std::int64_t volume_time) const;
  static void build_volume_terminator(std::uint8_t* sector);
  WriteResult write_end_volume_descriptor(ImageSink& sink, std::uint32_t next_write_extent);
  // Read by the UDF descriptors once the primary descriptor is written.
  std::int64_t volume_time() const { return volume_.time; }
  // Dates the image with `seconds` in place of the clock (nullopt: the
  // clock again), so that an image can be composed again as it was
  // recorded. Kept across resets.
  void set_fixed_time(std::optional<std::int64_t> seconds) { fixed_time_ = seconds; }
  // Whether the scan follows symbolic links (the default); when it does not,
  // each link is left out as an omission. Kept across resets.
  void set_follow_links(bool on) { follow_links_ = on; }
  // Kept across resets.
  void set_scan_limits(const ScanLimits& limits) { limits_ = limits; }

  // "Path table": L table at the first sector, M table after it.
  void size_path_tables(std::uint32_t& next_free_extent);
  std::uint32_t l_path_table_location() const { return l_table_location_; }
  std::uint32_t m_path_table_location() const { return m_table_location_; }
  HRESULT build_path_tables();
  const std::vector<std::uint8_t>& l_path_table() const { return l_table_; }
  const std::vector<std::uint8_t>& m_path_table() const { return m_table_; }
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
  struct DirIdentity {
    std::uint64_t device;
    std::uint64_t inode;
  };

  std::int64_t take_build_time();
  // The listing, telling apart a folder that cannot be opened
  // (`open_error`, a Win32 code) from one that fails part-way.
  HRESULT list_directory(DirNode& node, const std::string& path, DirEntry& naming_entry,
                         DWORD& open_error);
  // Takes a subfolder that was never listed out of the tree: its node
  // and the entry that names it.
  void drop_child(DirNode& node, DirNode& child);
  bool on_active_path(const fs::FileStatus& st) const;
  // For a listed name that may be a link: false when it is one and is left
  // out; where a link that leads out of the source folder leads is kept for
  // the entry's adding.
  bool note_link(const std::string& child_path);
  // The scan's policy for a listed entry: kept, or left out and noted as an
  // omission, or an end of the whole build (in fatal_). The root's ".."
  // takes the root's own status into `st`.
  enum class EntryFate { kKept, kLeftOut, kFatal };
  EntryFate decide_entry(const fs::DirectoryListing& listing, const DirNode& node,
                         const std::string& child_path, const std::string& name, int status_err,
                         fs::FileStatus& st);
  // Lists the subfolder that entry `e` of `node` names; one that cannot be
  // opened at all is left out with its entry.
  HRESULT list_subfolder(DirNode& node, const std::string& child_path, DirEntry& e,
                         const fs::FileStatus& st);
  // A folder whose listing opened joins the count of folders by depth;
  // kImageTooLarge (in fatal_) once the path tables could not number them.
  HRESULT count_directory(const DirNode& node);
  // A file's sectors join the count; kImageTooLarge past the image's.
  HRESULT count_file_sectors(const std::string& child_path, std::uint64_t bytes);
  // Whether the entry lies on a file system the system makes up as it is
  // read; noted as an omission when it does.
  bool left_out_as_pseudo(const std::string& child_path);
  HRESULT finish_directory_impl(DirNode& node);
  // Whether a listed entry is excluded (and then noted).
  bool excluded(const std::string& child_path, const std::string& name);
  // The several-source scan's steps (scan_grafts.cpp).
  HRESULT graft(const Graft& g);
  HRESULT graft_folder_at(DirNode& at, const std::string& source, const fs::FileStatus& st);
  HRESULT graft_file_at(DirNode& at, const std::string& source, const std::string& name);
  // The folder `parts` names under the root, made where missing.
  HRESULT folder_for(const std::vector<std::string>& parts, const std::string& source,
                     std::int64_t leaf_time, DirNode*& at);
  HRESULT merge_into(DirNode& into, DirNode& from);

  // Settings.
  VolumeIdentity volume_;
  bool dvd_video_mode_ = false;
  // Asks for the statuses of a folder's entries from a few threads; held
  // while build_tree runs.
  std::unique_ptr<fs::StatusBatch> status_batch_;

  // The tree.
  std::unique_ptr<DirNode> root_;
  std::unique_ptr<DirEntry> root_entry_;
  fs::FileStatus root_attributes_;
  std::int64_t build_time_ = 0;
  bool build_time_taken_ = false;
  // Directories being listed, outermost first: a link back to one of them
  // would make the scan endless.
  std::vector<DirIdentity> active_dirs_;
  // Folders counted by depth; of them, those holding a folder; and for each
  // folder being listed, whether a subfolder of it has been counted yet.
  std::vector<std::uint32_t> dirs_at_depth_;
  std::vector<std::uint32_t> parents_at_depth_;
  std::vector<bool> holds_counted_dir_;
  std::uint64_t file_sectors_ = 0;
  ScanLimits limits_;
  // A failure that ends the whole build even from inside a subdirectory.
  HRESULT fatal_ = S_OK;
  // Each listed directory's children by name (keys view the nodes' names).
  std::unordered_map<const tree::Node*, std::unordered_map<std::string_view, DirNode*>>
      child_index_;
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
  // The source folder with its links resolved, while build_tree runs: a
  // link that leads elsewhere is said.
  std::string resolved_source_;
  std::vector<std::string> excludes_;
  // The source the excludes' paths are relative to, while it is listed.
  std::string exclude_base_;
  // Where the link being added leads when that is out of the source folder:
  // said once the entry is kept.
  std::string link_outside_target_;
};

}  // namespace viz::iso
