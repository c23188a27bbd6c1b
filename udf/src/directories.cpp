// Sizing and writing of the UDF directories and file entries. The sizing and
// the writing walk the tree in the same order and give every directory and
// file the same number of sectors, so each file entry lands on the sector
// the sizing gave it.
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/sector.h"
#include "sector_writer.h"
#include "tree/tree.h"
#include "udf/builder.h"
#include "udf/file_entries.h"

namespace viz::udf {

using detail::Sector;
using detail::SectorStream;
using detail::SectorWriter;

namespace {

// Pre-order from the root: a directory, then each subdirectory's whole walk
// in creation order. Stops at the first failure. An explicit stack keeps a
// deep tree off the call stack.
template <typename Node, typename Fn>
HRESULT walk_directories(Node& root, Fn&& fn) {
  // Each frame holds a directory and the index of its next child to visit, so its depth on the
  // stack is its depth in the tree.
  std::vector<std::pair<Node*, std::size_t>> stack;
  if (const HRESULT hr = fn(root); FAILED(hr)) return hr;
  stack.emplace_back(&root, 0);
  while (!stack.empty()) {
    // These are references into the vector. The emplace_back below can move its storage, so
    // neither name may be used after it; child refers to the tree node itself and stays valid.
    auto& [node, next_child] = stack.back();
    if (next_child == node->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before the descent, so when this frame is on top again it goes on with
    // the next sibling.
    Node& child = *node->children[next_child++];
    if (const HRESULT hr = fn(child); FAILED(hr)) return hr;
    stack.emplace_back(&child, 0);
  }
  return S_OK;
}

bool is_file(const tree::Entry& e) {
  return !e.directory;
}

}  // namespace

// Rebuilds the list that both sizing and writing iterate, one record per directory in pre-order.
// The two sectors in each record stay 0 until the sizing fills them. Without a root the lists are
// left empty.
void UdfBuilder::order_directories() {
  directories_.clear();
  directory_sectors_.clear();
  if (!root_) return;
  // One order object serves the whole walk, because building it converts all 256 byte values.
  const UdfNameOrder names;
  walk_directories(*root_, [&](const tree::Node& dir) {
    directories_.push_back({&dir, 0, 0, udf_order(dir, names)});
    return S_OK;
  });
}

std::unordered_map<const tree::Entry*, std::u16string> UdfBuilder::identifiers() const {
  std::unordered_map<const tree::Entry*, std::u16string> out;
  for (const Directory& d : directories_) {
    std::vector<std::u16string> ids = directory_identifiers(d.order, udf_max_name_chars_);
    std::size_t i = 0;
    for (const tree::Entry* e : d.order) {
      if (e->is_dot() || e->is_dotdot()) continue;
      if (i < ids.size()) out.emplace(e, std::move(ids[i++]));
    }
  }
  return out;
}

// Returns 0 for an entry that was not placed. The writers rely on this: 0 lies below a nonzero
// partition start, so their comparison with it refuses the entry.
std::uint32_t UdfBuilder::directory_sector(const tree::Entry* naming) const {
  if (naming == nullptr) return 0;
  const auto found = directory_sectors_.find(naming);
  return found == directory_sectors_.end() ? 0 : found->second;
}

// Gives each directory one sector for its file entry, followed directly by the sectors of its
// identifier descriptors, and moves next_free_extent past them. A directory whose descriptors need
// two sectors takes three in all. The order is rebuilt first, so this must run before the file
// entries are sized.
void UdfBuilder::size_udf_directories(std::uint32_t& next_free_extent) {
  directory_count_ = 0;
  order_directories();
  if (!root_) return;
  const std::uint32_t max_chars = udf_max_name_chars_;
  for (Directory& d : directories_) {
    d.entry_sector = next_free_extent;
    // Sectors are keyed by the entry that names the directory. A node without one gets no key, and
    // its lookup later yields 0.
    if (d.node->self_entry) directory_sectors_[d.node->self_entry] = next_free_extent;
    next_free_extent +=
        1 + static_cast<std::uint32_t>(sectors_for(udf_directory_size(d.order, max_chars)));
    ++directory_count_;
  }
  root_entry_sector_ = directory_sector(root_->self_entry);
}

// Places one sector per file, grouped by directory in the order of the directory list. The list
// left by the directory sizing is reused, because rebuilding it would reset the sectors already
// recorded there.
void UdfBuilder::size_udf_file_entries(std::uint32_t& next_free_extent) {
  file_count_ = 0;
  if (!root_) return;
  if (directories_.empty()) order_directories();
  for (Directory& d : directories_) {
    d.first_file_sector = next_free_extent;
    for (const tree::Entry* e : d.order) {
      if (!is_file(*e)) continue;
      next_free_extent += 1;
      ++file_count_;
    }
  }
  // Without any file this is the sector just before the first free one.
  last_file_entry_sector_ = next_free_extent - 1;
}

// Writes each directory as its file entry followed by its identifier descriptors. Every position
// is recomputed from the sectors written so far and compared with the sized one, so a difference
// between the two passes ends the write with an error.
WriteResult UdfBuilder::write_udf_directories(tree::ImageSink& sink,
                                              std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: directories of an unbound build"));
  // One buffer serves every file entry; build_file_entry clears it before filling it.
  Sector s{};
  const std::uint32_t ps = partition_start_;
  const std::uint32_t max_chars = udf_max_name_chars_;
  // The sector, counted from the image start, of a directory's file entry.
  auto entry_sector = [&](const tree::Node& dir) { return directory_sector(dir.self_entry); };
  // The root's unique ID is 0; every other entry's is its file entry sector.
  auto unique_id = [&](const tree::Node& dir) { return dir.is_root() ? 0u : entry_sector(dir); };

  HRESULT hr = S_OK;
  for (const Directory& d : directories_) {
    const tree::Node& dir = *d.node;
    const std::uint32_t own = next_write_extent + out.sectors();
    // A directory that the sizing did not place (or placed elsewhere) would
    // give readers a tree that points at the wrong sectors.
    if (!dir.self_entry || entry_sector(dir) != own || !dir.parent ||
        entry_sector(*dir.parent) < ps) {
      hr = viz::check_failed("udf: a directory written elsewhere than it was sized");
      break;
    }
    // The sizing derives its names through the same function from the same order, so the lengths
    // agree with the sectors reserved.
    const std::vector<std::u16string> ids = directory_identifiers(d.order, max_chars);
    const std::uint32_t size = udf_directory_size(ids, max_chars);
    // Locations inside the partition count from its start, hence the subtraction of ps. The
    // directory's data begins in the block right after its file entry.
    if (build_file_entry(s, own - ps, own - ps + 1, size, entry_timestamp(*dir.self_entry), true,
                         udf_link_count(dir), unique_id(dir)) == 0) {
      hr = viz::check_failed("udf: a directory's file entry does not fit its sector");
      break;
    }
    if (hr = out.put(s); FAILED(hr)) break;

    // Taken after the file entry was put, so it is the block of the first identifier descriptor.
    const std::uint32_t first = next_write_extent + out.sectors() - ps;
    std::uint32_t written = 0;
    SectorStream stream(out);
    // Builds a descriptor directly in the stream's tail and commits only the bytes it used. Its
    // tag records the block in which it starts: with two blocks and 100 bytes written, that is
    // first + 2, even if the descriptor runs on into the next block.
    auto add_fid = [&](std::optional<std::u16string_view> name, bool is_directory,
                       std::uint32_t target_sector, std::uint32_t id) -> HRESULT {
      const std::size_t n = build_fid(std::span<std::uint8_t>(stream.tail(), kMaxFidSize),
                                      first + written / kBlockSize, name, is_directory,
                                      target_sector - ps, id, max_chars);
      written += static_cast<std::uint32_t>(n);
      return stream.commit(n);
    };

    const tree::Node& parent = *dir.parent;
    // The parent descriptor has no name and comes before all others. The root needs a parent
    // pointer too, since the check above refuses a null one.
    if (hr = add_fid(std::nullopt, true, entry_sector(parent), unique_id(parent)); FAILED(hr))
      break;
    std::size_t next_id = 0;
    std::uint32_t next_file = d.first_file_sector;
    // Two counters run beside this loop. next_id moves only for entries that are not dot entries,
    // as in directory_identifiers, and next_file moves only for files, as in the sizing. Changing
    // a skip rule in one place would pair names with the wrong sectors.
    for (const tree::Entry* e : d.order) {
      if (e->is_dot() || e->is_dotdot()) continue;
      const std::uint32_t target = is_file(*e) ? next_file++ : directory_sector(e);
      // Also catches the 0 of an unplaced directory; subtracting ps from a smaller sector would
      // wrap around.
      if (target < ps) {
        hr = viz::check_failed("udf: an entry sized without a file entry");
        break;
      }
      if (hr = add_fid(ids[next_id++], e->directory, target, target); FAILED(hr)) break;
    }
    // The breaks inside the entry loop leave only that loop, so the failure has to be passed on
    // here.
    if (FAILED(hr)) break;
    // The file entry already recorded size as the directory's length, so the descriptors must add
    // up to exactly that.
    if (written != size) {
      hr = viz::check_failed("udf: identifiers differ from the sized length");
      break;
    }
    // The next directory's sector is computed from the writer's sector count, so the stream is
    // finished before the loop goes on.
    if (hr = stream.finish(); FAILED(hr)) break;
  }
  return out.result(hr);
}

// Repeats the nested walk of size_udf_file_entries, one sector per file. The running sized value
// must match the actual position for every file before anything is recorded.
WriteResult UdfBuilder::write_udf_file_entries(tree::ImageSink& sink,
                                               std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: file entries of an unbound build"));
  Sector s{};
  const std::uint32_t ps = partition_start_;
  HRESULT hr = S_OK;
  for (const Directory& d : directories_) {
    std::uint32_t sized = d.first_file_sector;
    for (const tree::Entry* e : d.order) {
      if (!is_file(*e)) continue;
      const std::uint32_t own = next_write_extent + out.sectors();
      // The data size is the 64-bit one of the scan.
      const std::uint64_t size = e->data_size;
      const std::uint32_t location = e->start_sector;
      // Only a file with data needs a start sector inside the partition. An empty one passes with
      // any value and is recorded with block 0 and no allocation descriptors.
      if (sized++ != own || (size > 0 && location < ps)) {
        hr = viz::check_failed("udf: a file entry written elsewhere than it was sized");
        break;
      }
      // The entry's own block counts from the partition start, while the unique ID is the sector
      // counted from the image start, the same number its identifier descriptor carries.
      if (build_file_entry(s, own - ps, size > 0 ? location - ps : 0, size, entry_timestamp(*e),
                           false, 1, own) == 0) {
        hr = viz::check_failed("udf: a file's allocation descriptors do not fit its entry");
        break;
      }
      if (hr = out.put(s); FAILED(hr)) break;
    }
    if (FAILED(hr)) break;
  }
  return out.result(hr);
}

}  // namespace viz::udf
