// The builder's state, and the tree it builds from: scanned, or made by the
// caller.
#include "iso/builder.h"

#include <ctime>
#include <functional>
#include <new>
#include <string>

#include "base/check.h"

namespace viz::iso {

IsoBuilder::IsoBuilder() {
  reset_builder();
}
IsoBuilder::~IsoBuilder() = default;

// Clears what a build produces but leaves fixed_time_, follow_links_, limits_ and excludes_ alone,
// so the caller's settings carry over to the next build.
void IsoBuilder::reset_builder() {
  volume_.identifier = std::string(kDefaultVolumeIdentifier);
  dvd_video_mode_ = false;
  root_.reset();
  directories_.clear();
  root_attributes_ = fs::FileStatus{};
  build_time_ = 0;
  build_time_taken_ = false;
  name_table_.clear();
  omissions_.reset({});
  path_table_size_ = 0;
  path_table_sectors_ = 0;
  l_table_location_ = 0;
  m_table_location_ = 0;
  // Numbers start at 1 because build_path_tables takes 0 to mean a directory without a number.
  next_path_number_ = 1;
  l_table_.clear();
  l_table_.shrink_to_fit();
  m_table_.clear();
  m_table_.shrink_to_fit();
  root_record_.fill(0);
  volume_.time = 0;
  volume_space_size_ = 0;
}

void IsoBuilder::set_volume_identifier(std::string_view name) {
  volume_.identifier = std::string(name);
}

// The first call fixes the time and later calls repeat it until reset_builder, so entries dated at
// different moments of one build agree. The separate flag is needed because 0 is itself a valid
// time.
std::int64_t IsoBuilder::take_build_time() {
  if (!build_time_taken_) {
    build_time_ = fixed_time_.value_or(static_cast<std::int64_t>(std::time(nullptr)));
    build_time_taken_ = true;
  }
  return build_time_;
}

HRESULT IsoBuilder::build_tree(const std::string& source_folder) {
  return build_from_scan([&](tree::SourceScan& scan) { return scan.scan(source_folder); });
}

HRESULT IsoBuilder::build_tree(const std::vector<Graft>& grafts) {
  return build_from_scan([&](tree::SourceScan& scan) { return scan.scan(grafts); });
}

HRESULT IsoBuilder::build_from_scan(const std::function<HRESULT(tree::SourceScan&)>& run) {
  HRESULT hr = S_OK;
  try {
    root_.reset();
    directories_.clear();
    tree::SourceScan scan(omissions_);
    scan.set_follow_links(follow_links_);
    scan.set_scan_limits(limits_);
    scan.set_excludes(excludes_);
    scan.set_build_clock([this] { return take_build_time(); });
    hr = run(scan);
    root_attributes_ = scan.root_attributes();
    // No source folder gave the root its own date: it takes the build's.
    if (SUCCEEDED(hr) && !scan.root_dated()) root_attributes_.mtime = take_build_time();
    if (SUCCEEDED(hr)) {
      root_ = scan.take_root();
      hr = finish_scanned_tree();
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    // Nothing of a failed build stays behind.
    root_.reset();
    // The map is keyed by node address, so it must be emptied with the tree: a later node at a
    // reused address would find the old directory's state.
    directories_.clear();
  }
  return hr;
}

void IsoBuilder::adopt_tree(std::unique_ptr<tree::Node> root) {
  root_ = std::move(root);
  directories_.clear();
  // The root is its own parent. build_path_tables and record_locations follow node.parent without
  // a null check and rely on this.
  if (root_) root_->parent = root_.get();
}

HRESULT IsoBuilder::finish_scanned_tree() {
  if (!root_) return viz::check_failed("iso: finishing a tree that was never built");
  try {
    // finish_directory adds to this sum, so it has to start from zero.
    path_table_size_ = 0;
    if (const HRESULT hr = finish_tree(*root_); FAILED(hr)) return hr;
    // ISO 9660 order puts "." first, so the front entry is the root's own. build_path_tables
    // rejects a node whose self_entry is null.
    root_->self_entry = root_->entries.front().get();
    path_table_sectors_ = static_cast<std::uint32_t>(sectors_for(path_table_size_));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// A plain lookup: unlike directories_[&d] it adds nothing, and null tells the caller that the node
// has no directory state yet.
const IsoDirectory* IsoBuilder::directory_of(const tree::Node& d) const {
  const auto it = directories_.find(&d);
  return it == directories_.end() ? nullptr : &it->second;
}

IsoDirectory* IsoBuilder::directory_of(const tree::Node& d) {
  const auto it = directories_.find(&d);
  return it == directories_.end() ? nullptr : &it->second;
}

}  // namespace viz::iso
