// Reading the source folder into the tree.
#include "tree/scan.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "base/check.h"
#include "base/sector.h"
#include "tree/image_sink.h"
#include "tree/local_time.h"

namespace viz::tree {

namespace {

// No file can be larger than the image's 2^32 - 1 sectors; this also keeps
// the count of a file's sections small.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{0xFFFFFFFFu} * kSectorSize;
// Names whose statuses are asked together; their vectors live on the
// recursion's stack, one batch a level.
constexpr std::size_t kStatusBatchNames = 256;

}  // namespace

bool SourceScan::on_active_path(const fs::FileStatus& st) const {
  for (const DirIdentity& d : active_dirs_)
    if (d.device == st.device && d.inode == st.inode) return true;
  return false;
}

HRESULT SourceScan::scan(const std::string& source_folder) {
  HRESULT hr = S_OK;
  try {
    refresh_time_zone();
    root_.reset();
    child_index_.clear();
    fatal_ = S_OK;
    root_attributes_ = fs::FileStatus{};
    root_dated_ = true;
    omissions_.reset(source_folder);
    exclude_base_ = source_folder;
    root_entry_ = std::make_unique<Entry>();
    Node* root = get_dir_node(nullptr, std::string(), *root_entry_);
    active_dirs_.clear();
    dirs_at_depth_.assign(1, 1);  // the root
    parents_at_depth_.assign(1, 0);
    holds_counted_dir_.assign(1, false);
    file_sectors_ = 0;
    fs::FileStatus st;
    if (fs::stat64(source_folder, st) == 0) active_dirs_.push_back({st.device, st.inode});
    resolved_source_ = fs::resolved_path(source_folder);
    // Listings and attributes come into the cache from a few threads ahead
    // of the scan, which keeps its one thread and its order.
    const fs::TreeReadAhead tree_read_ahead(source_folder);
    status_batch_ = std::make_unique<fs::StatusBatch>();
    hr = list_directory(*root, source_folder);
    status_batch_.reset();
    // The root is named by its own "." once the tree is finished.
    root->self_entry = nullptr;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  status_batch_.reset();
  active_dirs_.clear();
  dirs_at_depth_.clear();
  parents_at_depth_.clear();
  holds_counted_dir_.clear();
  resolved_source_.clear();
  exclude_base_.clear();
  child_index_.clear();
  root_entry_.reset();
  // Nothing of a failed scan stays behind.
  if (FAILED(hr)) root_.reset();
  return hr;
}

Node* SourceScan::get_dir_node(Node* parent, const std::string& path, Entry& naming_entry) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (parent == nullptr) {
    if (!root_) {
      root_ = std::make_unique<Node>();
      root_->parent = root_.get();
      root_->self_entry = &naming_entry;
    }
    return root_.get();
  }
  // By name through an index of the parent's children, which a folder of
  // tens of thousands of subfolders would otherwise make quadratic. The
  // index follows the children list; one changed elsewhere is indexed anew.
  auto& index = child_index_[parent];
  if (index.size() != parent->children.size()) {
    index.clear();
    for (auto& child : parent->children) index.emplace(child->name, child.get());
  }
  if (const auto it = index.find(name); it != index.end()) return it->second;
  auto node = std::make_unique<Node>();
  node->source_path = path;
  node->name = name;
  node->self_entry = &naming_entry;
  node->parent = parent;
  node->depth = parent->depth + 1;
  parent->children.push_back(std::move(node));
  Node* added = parent->children.back().get();
  index.emplace(added->name, added);
  return added;
}

HRESULT SourceScan::list_directory(Node& node, const std::string& path) {
  DWORD open_error = 0;
  return list_directory(node, path, open_error);
}

HRESULT SourceScan::list_directory(Node& node, const std::string& path, DWORD& open_error) {
  node.flags |= node_flags::kScanned;

  fs::DirectoryListing listing;
  open_error = listing.open(path);
  if (open_error != 0) return HRESULT_FROM_WIN32(open_error);
  if (const HRESULT hr = count_directory(node); FAILED(hr)) return hr;

  // The names come in batches whose statuses are asked together; entries
  // are still added one by one in listing order.
  std::vector<std::string> names;
  std::vector<bool> maybe_links;
  std::vector<fs::FileStatus> statuses;
  std::vector<int> errors;
  std::string name;
  std::string child_path;
  bool more = true;
  while (more) {
    names.clear();
    maybe_links.clear();
    while (names.size() < kStatusBatchNames && (more = listing.next(name))) {
      names.push_back(name);
      maybe_links.push_back(listing.last_maybe_link());
    }
    if (status_batch_) {
      status_batch_->read(listing, names, statuses, errors);
    } else {
      statuses.assign(names.size(), fs::FileStatus{});
      errors.assign(names.size(), 0);
      for (std::size_t i = 0; i < names.size(); ++i)
        errors[i] = listing.status_of(names[i], statuses[i]);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      if (path.size() + n.size() + 2 > kMaxPath) {
        omissions_.add(OmissionKind::kPathTooLong, path + "/" + n);
        return viz::check_failed("scan: a path passes 1024 characters");
      }
      child_path = path;
      if (child_path.empty() || child_path.back() != '/') child_path += '/';
      child_path += n;
      if (n == "." && (node.flags & node_flags::kHasDot)) continue;
      if (n == ".." && (node.flags & node_flags::kHasDotdot)) continue;
      link_outside_target_.clear();
      if (!excludes_.empty() && excluded(child_path, n)) continue;
      if (maybe_links[i] && !note_link(child_path)) continue;
      if (const HRESULT hr = add_listed_entry(listing, node, child_path, n, errors[i], statuses[i]);
          FAILED(hr)) {
        return hr;
      }
    }
  }
  return S_OK;
}

HRESULT SourceScan::count_directory(const Node& node) {
  // Only folders met by this scan's own walk are counted: a listing asked
  // for by hand (tests) has no depths to join.
  if (dirs_at_depth_.empty() || node.is_root() || node.depth == 0) return S_OK;
  const std::size_t depth = node.depth;
  if (dirs_at_depth_.size() <= depth) {
    dirs_at_depth_.resize(depth + 1, 0);
    parents_at_depth_.resize(depth + 1, 0);
  }
  ++dirs_at_depth_[depth];
  holds_counted_dir_.resize(depth + 1);
  holds_counted_dir_[depth] = false;
  if (!holds_counted_dir_[depth - 1]) {
    holds_counted_dir_[depth - 1] = true;
    ++parents_at_depth_[depth - 1];
  }
  // The path tables number the folders depth by depth: the last folder of
  // the deepest depth that holds folders has at least the number of every
  // folder above it, plus one for each folder of its depth that holds
  // folders too. Past 16 bits the tables cannot say whose child a folder is.
  std::size_t deepest = parents_at_depth_.size();
  while (deepest > 0 && parents_at_depth_[deepest - 1] == 0) --deepest;
  if (deepest == 0) return S_OK;
  std::uint64_t number = parents_at_depth_[deepest - 1];
  for (std::size_t d = 0; d + 1 < deepest; ++d) number += dirs_at_depth_[d];
  if (number <= limits_.parent_numbers) return S_OK;
  fatal_ = viz::fail_with(kImageTooLarge,
                          "the scan stopped at " + node.source_path +
                              ": the source holds more folders with folders in them than the path "
                              "tables of an image can number (" +
                              std::to_string(limits_.parent_numbers) + ")");
  return fatal_;
}

HRESULT SourceScan::count_file_sectors(const std::string& child_path, std::uint64_t bytes) {
  file_sectors_ += sectors_for(bytes);
  if (file_sectors_ <= limits_.sectors) return S_OK;
  fatal_ = viz::fail_with(kImageTooLarge,
                          "the scan stopped at " + child_path + ": the files take more than the " +
                              std::to_string(limits_.sectors) + " sectors an image can hold");
  return fatal_;
}

bool SourceScan::left_out_as_pseudo(const std::string& child_path) {
  const std::string file_system = fs::pseudo_file_system(child_path);
  if (file_system.empty()) return false;
  omissions_.add_pseudo(child_path, file_system);
  return true;
}

bool SourceScan::note_link(const std::string& child_path) {
  if (!fs::is_symbolic_link(child_path)) return true;
  if (!follow_links_) {
    omissions_.add(OmissionKind::kLink, child_path);
    return false;
  }
  // What the system makes up as it is read has no end to list and no size
  // to keep (a link to /proc/self leads to every process's folders).
  if (left_out_as_pseudo(child_path)) return false;
  // A broken link is told by its status; one inside the source is quiet.
  const std::string target = fs::resolved_path(child_path);
  if (target.empty() || resolved_source_.empty()) return true;
  const bool inside = target.compare(0, resolved_source_.size(), resolved_source_) == 0 &&
                      (target.size() == resolved_source_.size() ||
                       target[resolved_source_.size()] == '/' || resolved_source_ == "/");
  // Said once the entry is known to stay in the image.
  if (!inside) link_outside_target_ = target;
  return true;
}

HRESULT SourceScan::add_entry(const fs::DirectoryListing& listing, Node& node,
                              const std::string& child_path, const std::string& name) {
  fs::FileStatus st;
  const int err = listing.status_of(name, st);
  return add_listed_entry(listing, node, child_path, name, err, st);
}

namespace {

// "." and ".." always name directories, even when the root's own "." has
// not been listed yet and its attributes are still blank.
bool names_directory(const std::string& name, const fs::FileStatus& st) {
  return st.is_directory() || name == "." || name == "..";
}

// The entry's size, kind and date, from its status. A directory's length
// and every location come with the placement.
void encode_entry(Entry& e, const fs::FileStatus& st, bool is_dir) {
  if (!is_dir) e.data_size = st.size;
  e.directory = is_dir;
  e.time = st.mtime;
}

}  // namespace

SourceScan::EntryFate SourceScan::decide_entry(const fs::DirectoryListing& listing,
                                               const Node& node, const std::string& child_path,
                                               const std::string& name, int status_err,
                                               fs::FileStatus& st) {
  if (status_err != 0) {  // unreadable attributes: skipped
    omissions_.add(OmissionKind::kUnreadable, child_path);
    return EntryFate::kLeftOut;
  }
  const bool is_dot = name == ".";
  const bool is_dotdot = name == "..";
  if (node.is_root()) {
    if (is_dot) root_attributes_ = st;
    if (is_dotdot) st = root_attributes_;
  }
  if (st.is_regular() && listing.access_read_of(name, st) != 0) {
    omissions_.add(OmissionKind::kNoReadAccess, child_path);
    return EntryFate::kLeftOut;
  }
  const bool is_dir = names_directory(name, st);
  // A pipe, a socket or a device has no data of its own: it would be an
  // empty file, or a read without end.
  if (!is_dir) {
    constexpr std::pair<fs::FileKind, OmissionKind> kNotFiles[] = {
        {fs::FileKind::kPipe, OmissionKind::kPipe},
        {fs::FileKind::kSocket, OmissionKind::kSocket},
        {fs::FileKind::kDevice, OmissionKind::kDevice},
    };
    const fs::FileKind kind = st.kind();
    for (const auto& [file_kind, omission] : kNotFiles) {
      if (kind != file_kind) continue;
      omissions_.add(omission, child_path);
      return EntryFate::kLeftOut;
    }
  }
  // The status call follows links: a directory that is already being listed
  // would be listed again without end.
  if (is_dir && !is_dot && !is_dotdot && on_active_path(st)) {
    omissions_.add(OmissionKind::kLoop, child_path);
    return EntryFate::kLeftOut;
  }
  // A mount inside the source may be one the system makes up too.
  if (is_dir && !is_dot && !is_dotdot && !active_dirs_.empty() &&
      st.device != active_dirs_.back().device && left_out_as_pseudo(child_path)) {
    return EntryFate::kLeftOut;
  }
  if (!is_dir && st.size > kMaxFileBytes) {
    fatal_ = viz::fail_with(kImageTooLarge, child_path + " is " + std::to_string(st.size) +
                                                " bytes: more than an image of 2^32 - 1 sectors"
                                                " can hold");
    return EntryFate::kFatal;
  }
  if (!is_dir && FAILED(count_file_sectors(child_path, st.size))) return EntryFate::kFatal;
  return EntryFate::kKept;
}

HRESULT SourceScan::add_listed_entry(const fs::DirectoryListing& listing, Node& node,
                                     const std::string& child_path, const std::string& name,
                                     int status_err, fs::FileStatus st) {
  const EntryFate fate = decide_entry(listing, node, child_path, name, status_err, st);
  std::string outside;
  outside.swap(link_outside_target_);
  switch (fate) {
    case EntryFate::kLeftOut:
      return S_OK;
    case EntryFate::kFatal:
      return fatal_;
    case EntryFate::kKept:
      break;
  }
  if (!outside.empty()) omissions_.add_link_outside(child_path, outside);
  const bool is_dot = name == ".";
  const bool is_dotdot = name == "..";
  const bool is_dir = names_directory(name, st);

  auto owned = std::make_unique<Entry>();
  Entry& e = *owned;
  e.set_source(child_path, name.size());
  e.dir = &node;
  if (is_dot) node.flags |= node_flags::kHasDot;
  if (is_dotdot) node.flags |= node_flags::kHasDotdot;
  encode_entry(e, st, is_dir);
  node.entries.push_back(std::move(owned));

  if (is_dir && !is_dot && !is_dotdot) return list_subfolder(node, child_path, e, st);
  return S_OK;
}

HRESULT SourceScan::list_subfolder(Node& node, const std::string& child_path, Entry& e,
                                   const fs::FileStatus& st) {
  Node* child = get_dir_node(&node, child_path, e);
  active_dirs_.push_back({st.device, st.inode});
  DWORD open_error = 0;
  const HRESULT hr = list_directory(*child, child_path, open_error);
  active_dirs_.pop_back();
  if (FAILED(hr)) {
    if (FAILED(fatal_)) return fatal_;
    // A folder that could not be listed at all goes with its entry, and
    // says so: an entry without a node would fail the whole build at
    // placement. One whose listing stopped at a too-long path keeps what
    // was listed (nothing, perhaps: then it is an empty folder), so the
    // outcome does not hang on the order of the names.
    if (open_error != 0 && child->entries.empty()) {
      omissions_.add(OmissionKind::kUnlistable, child_path, open_error);
      drop_child(node, *child);
    }
  }
  return S_OK;
}

void SourceScan::drop_child(Node& node, Node& child) {
  Entry* const naming = child.self_entry;
  for (auto it = node.children.begin(); it != node.children.end(); ++it) {
    if (it->get() == &child) {
      child_index_.erase(&child);
      child_index_.erase(&node);  // indexed anew from the children left
      node.children.erase(it);
      break;
    }
  }
  for (auto it = node.entries.rbegin(); it != node.entries.rend(); ++it) {
    if (it->get() == naming) {
      node.entries.erase(std::next(it).base());
      break;
    }
  }
}

int add_dot_entries(Node& node, std::int64_t time) {
  int added = 0;
  const auto make_dot = [&](std::string_view name, Node* dir) {
    auto e = std::make_unique<Entry>();
    if (node.self_entry) {
      e->start_sector = node.self_entry->start_sector;
      e->data_size = node.self_entry->data_size;
    }
    e->set_source_name(name);
    e->dir = dir;
    e->directory = true;
    e->time = time;
    node.entries.insert(node.entries.begin(), std::move(e));
    ++added;
  };
  if (!(node.flags & node_flags::kHasDotdot)) {
    make_dot("..", node.parent);
    node.flags |= node_flags::kHasDotdot;
  }
  if (!(node.flags & node_flags::kHasDot)) {
    make_dot(".", &node);
    node.flags |= node_flags::kHasDot;
  }
  return added;
}

}  // namespace viz::tree
