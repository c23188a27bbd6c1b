// Reading a source folder into the neutral tree: one Node per folder, one
// Entry per listed name kept, and what was left out as omissions. The file
// systems build their own records from the tree afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "platform/fs.h"
#include "tree/omissions.h"
#include "tree/tree.h"

namespace viz::tree {

// Where the scan stops: past what an image can hold, a tree is not scanned
// further (a link to "/" would have it walk the whole system). The values
// are the image's own limits; tests make them small.
struct ScanLimits {
  // The path tables number the folders that hold folders in 16 bits.
  std::uint32_t parent_numbers = 65535;
  // A folder image's sectors are numbered in 32 bits.
  std::uint64_t sectors = 0xFFFFFFFFu;
};

// One source of a tree of several: a folder, whose contents go into the
// image folder `target` ("" the root, "docs/2026"), or a file, which goes
// into `target` under its own name (a target ending in its name names it).
struct Graft {
  std::string target;
  std::string source;
};

// Adds the missing "." / ".." at the head of the node's entries, dated
// `time`; returns how many.
int add_dot_entries(Node& node, std::int64_t time);
// Whether add_dot_entries would add any.
inline bool lacks_dot_entries(const Node& node) {
  return !(node.flags & node_flags::kHasDot) || !(node.flags & node_flags::kHasDotdot);
}

class SourceScan {
 public:
  static constexpr std::size_t kMaxPath = 1024;

  // The omissions go to `omissions`, which the scan resets to the source.
  explicit SourceScan(OmissionList& omissions) : omissions_(omissions) {}
  SourceScan(const SourceScan&) = delete;
  SourceScan& operator=(const SourceScan&) = delete;

  void set_follow_links(bool on) { follow_links_ = on; }
  void set_scan_limits(const ScanLimits& limits) { limits_ = limits; }
  // Shell patterns (*, ?, [...]) matched against each entry's path inside
  // its source and against its name; a match is left out as an omission.
  void set_excludes(std::vector<std::string> patterns) { excludes_ = std::move(patterns); }
  // The date of what the scan makes up itself (the folders of the image
  // that no source gives), asked the first time it is needed.
  void set_build_clock(std::function<std::int64_t()> clock) { build_clock_ = std::move(clock); }

  // The whole scan of the folder; on failure no tree is left.
  HRESULT scan(const std::string& source_folder);
  // The tree of several sources: each at its place, folders that meet
  // merged. A name that two sources give in one folder (but two folders)
  // fails the scan with 0x800700B7, and says which. One folder at the root
  // is scan(folder) itself. Whether a source gave the root its own date is
  // root_dated().
  HRESULT scan(const std::vector<Graft>& grafts);
  bool root_dated() const { return root_dated_; }
  Node* root() { return root_.get(); }
  std::unique_ptr<Node> take_root() { return std::move(root_); }
  // The status of the source folder's own "." (its ".." records it too).
  const fs::FileStatus& root_attributes() const { return root_attributes_; }

  // The steps, also usable one by one.
  Node* get_dir_node(Node* parent, const std::string& path, Entry& naming_entry);
  HRESULT list_directory(Node& node, const std::string& path);
  HRESULT add_entry(const fs::DirectoryListing& listing, Node& node, const std::string& child_path,
                    const std::string& name);
  // The same with the entry's status already read: `status_err` and `st` as
  // listing.status_of gave them.
  HRESULT add_listed_entry(const fs::DirectoryListing& listing, Node& node,
                           const std::string& child_path, const std::string& name, int status_err,
                           fs::FileStatus st);

 private:
  struct DirIdentity {
    std::uint64_t device;
    std::uint64_t inode;
  };

  // The listing, telling apart a folder that cannot be opened
  // (`open_error`, a Win32 code) from one that fails part-way.
  HRESULT list_directory(Node& node, const std::string& path, DWORD& open_error);
  // Takes a subfolder that was never listed out of the tree: its node
  // and the entry that names it.
  void drop_child(Node& node, Node& child);
  bool on_active_path(const fs::FileStatus& st) const;
  // For a listed name that may be a link: false when it is one and is left
  // out; where a link that leads out of the source folder leads is kept for
  // the entry's adding.
  bool note_link(const std::string& child_path);
  // The scan's policy for a listed entry: kept, or left out and noted as an
  // omission, or an end of the whole build (in fatal_). The root's ".."
  // takes the root's own status into `st`.
  enum class EntryFate { kKept, kLeftOut, kFatal };
  EntryFate decide_entry(const fs::DirectoryListing& listing, const Node& node,
                         const std::string& child_path, const std::string& name, int status_err,
                         fs::FileStatus& st);
  // Lists the subfolder that entry `e` of `node` names; one that cannot be
  // opened at all is left out with its entry.
  HRESULT list_subfolder(Node& node, const std::string& child_path, Entry& e,
                         const fs::FileStatus& st);
  // A folder whose listing opened joins the count of folders by depth;
  // kImageTooLarge (in fatal_) once the path tables could not number them.
  HRESULT count_directory(const Node& node);
  // A file's sectors join the count; kImageTooLarge past the image's.
  HRESULT count_file_sectors(const std::string& child_path, std::uint64_t bytes);
  // Whether the entry lies on a file system the system makes up as it is
  // read; noted as an omission when it does.
  bool left_out_as_pseudo(const std::string& child_path);
  // Whether a listed entry is excluded (and then noted).
  bool excluded(const std::string& child_path, const std::string& name);
  std::int64_t build_time() { return build_clock_ ? build_clock_() : 0; }
  // The several-source scan's steps (scan_grafts.cpp).
  HRESULT graft(const Graft& g);
  HRESULT graft_folder_at(Node& at, const std::string& source, const fs::FileStatus& st);
  HRESULT graft_file_at(Node& at, const std::string& source, const std::string& name);
  // The folder `parts` names under the root, made where missing.
  HRESULT folder_for(const std::vector<std::string>& parts, const std::string& source,
                     std::int64_t leaf_time, Node*& at);
  HRESULT merge_into(Node& into, Node& from);

  OmissionList& omissions_;
  bool follow_links_ = true;
  ScanLimits limits_;
  std::vector<std::string> excludes_;
  std::function<std::int64_t()> build_clock_;
  bool root_dated_ = true;
  // Asks for the statuses of a folder's entries from a few threads; held
  // while scan runs.
  std::unique_ptr<fs::StatusBatch> status_batch_;

  std::unique_ptr<Node> root_;
  std::unique_ptr<Entry> root_entry_;
  fs::FileStatus root_attributes_;
  // Directories being listed, outermost first: a link back to one of them
  // would make the scan endless.
  std::vector<DirIdentity> active_dirs_;
  // Folders counted by depth; of them, those holding a folder; and for each
  // folder being listed, whether a subfolder of it has been counted yet.
  std::vector<std::uint32_t> dirs_at_depth_;
  std::vector<std::uint32_t> parents_at_depth_;
  std::vector<bool> holds_counted_dir_;
  std::uint64_t file_sectors_ = 0;
  // A failure that ends the whole build even from inside a subdirectory.
  HRESULT fatal_ = S_OK;
  // Each listed directory's children by name (keys view the nodes' names).
  std::unordered_map<const Node*, std::unordered_map<std::string_view, Node*>> child_index_;
  // The source folder with its links resolved, while the scan runs: a
  // link that leads elsewhere is said.
  std::string resolved_source_;
  // Where the link being added leads when that is out of the source folder:
  // said once the entry is kept.
  std::string link_outside_target_;
  // The source the excludes' paths are relative to, while it is listed.
  std::string exclude_base_;
};

}  // namespace viz::tree
