// Sizing and writing of the UDF directories and file entries. The sizing and
// the writing walk the tree in the same order and give every directory and
// file the same number of sectors, so each file entry lands on the sector
// its `udf_entry_index` names.
#include <utility>
#include <vector>

#include "base/check.h"
#include "iso/tree.h"
#include "sector_writer.h"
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
  std::vector<std::pair<Node*, std::size_t>> stack;
  if (const HRESULT hr = fn(root); FAILED(hr)) return hr;
  stack.emplace_back(&root, 0);
  while (!stack.empty()) {
    auto& [node, next_child] = stack.back();
    if (next_child == node->children.size()) {
      stack.pop_back();
      continue;
    }
    Node& child = *node->children[next_child++];
    if (const HRESULT hr = fn(child); FAILED(hr)) return hr;
    stack.emplace_back(&child, 0);
  }
  return S_OK;
}

bool is_file(const iso::DirEntry& e) {
  return !e.record.is_directory();
}

std::uint32_t sectors_for(std::uint32_t bytes) {
  return (bytes + kSectorSize - 1) / kSectorSize;
}

}  // namespace

void UdfBuilder::size_udf_directories(std::uint32_t& next_free_extent) {
  directory_count_ = 0;
  if (!root_) return;
  iso::DirNode& root = *root_;
  const std::uint32_t max_chars = udf_max_name_chars_;
  walk_directories(root, [&](iso::DirNode& dir) {
    if (dir.self_entry) dir.self_entry->udf_entry_index = next_free_extent;
    next_free_extent += 1 + sectors_for(udf_directory_size(dir, max_chars));
    ++directory_count_;
    return S_OK;
  });
  root_entry_sector_ = root.self_entry ? root.self_entry->udf_entry_index : 0;
}

void UdfBuilder::size_udf_file_entries(std::uint32_t& next_free_extent) {
  file_count_ = 0;
  if (!root_) return;
  iso::DirNode& root = *root_;
  walk_directories(root, [&](iso::DirNode& dir) {
    for (iso::DirEntry* e : dir.udf_entries) {
      if (!is_file(*e)) continue;
      e->udf_entry_index = next_free_extent;
      next_free_extent += 1;
      ++file_count_;
    }
    return S_OK;
  });
  last_file_entry_sector_ = next_free_extent - 1;
}

WriteResult UdfBuilder::write_udf_directories(tree::ImageSink& sink,
                                              std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: directories of an unbound build"));
  const iso::DirNode& root = *root_;
  Sector s{};
  const std::uint32_t ps = partition_start_;
  const std::uint32_t max_chars = udf_max_name_chars_;
  // The sector, counted from the image start, of a directory's file entry.
  auto entry_sector = [](const iso::DirNode& dir) {
    return dir.self_entry ? dir.self_entry->udf_entry_index : 0;
  };
  // The root's unique ID is 0; every other entry's is its file entry sector.
  auto unique_id = [&](const iso::DirNode& dir) { return dir.is_root() ? 0u : entry_sector(dir); };

  const HRESULT hr = walk_directories(root, [&](const iso::DirNode& dir) -> HRESULT {
    const std::uint32_t own = next_write_extent + out.sectors();
    // A directory that the sizing did not place (or placed elsewhere) would
    // give readers a tree that points at the wrong sectors.
    if (!dir.self_entry || entry_sector(dir) != own || !dir.parent ||
        entry_sector(*dir.parent) < ps) {
      return viz::check_failed("udf: a directory written elsewhere than it was sized");
    }
    const std::vector<std::u16string> ids = directory_identifiers(dir, max_chars);
    const std::uint32_t size = udf_directory_size(ids, max_chars);
    if (build_file_entry(s, own - ps, own - ps + 1, size, entry_timestamp(dir.self_entry->record),
                         true, udf_link_count(dir), unique_id(dir)) == 0) {
      return viz::check_failed("udf: a directory's file entry does not fit its sector");
    }
    if (const HRESULT put = out.put(s); FAILED(put)) return put;

    const std::uint32_t first = next_write_extent + out.sectors() - ps;
    std::uint32_t written = 0;
    SectorStream stream(out);
    auto add_fid = [&](std::optional<std::u16string_view> name, bool is_directory,
                       std::uint32_t target_sector, std::uint32_t id) -> HRESULT {
      const std::size_t n = build_fid(std::span<std::uint8_t>(stream.tail(), kMaxFidSize),
                                      first + written / kBlockSize, name, is_directory,
                                      target_sector - ps, id, max_chars);
      written += static_cast<std::uint32_t>(n);
      return stream.commit(n);
    };

    const iso::DirNode& parent = *dir.parent;
    if (const HRESULT put = add_fid(std::nullopt, true, entry_sector(parent), unique_id(parent));
        FAILED(put)) {
      return put;
    }
    std::size_t next_id = 0;
    for (const iso::DirEntry* e : dir.udf_entries) {
      if (e->is_dot() || e->is_dotdot()) continue;
      if (e->udf_entry_index < ps)
        return viz::check_failed("udf: an entry sized without a file entry");
      if (const HRESULT put = add_fid(ids[next_id++], e->record.is_directory(), e->udf_entry_index,
                                      e->udf_entry_index);
          FAILED(put)) {
        return put;
      }
    }
    if (written != size) return viz::check_failed("udf: identifiers differ from the sized length");
    return stream.finish();
  });
  return out.result(hr);
}

WriteResult UdfBuilder::write_udf_file_entries(tree::ImageSink& sink,
                                               std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: file entries of an unbound build"));
  const iso::DirNode& root = *root_;
  Sector s{};
  const std::uint32_t ps = partition_start_;
  const HRESULT hr = walk_directories(root, [&](const iso::DirNode& dir) -> HRESULT {
    for (const iso::DirEntry* e : dir.udf_entries) {
      if (!is_file(*e)) continue;
      const std::uint32_t own = next_write_extent + out.sectors();
      // The data size is the 64-bit one of the scan: the 32-bit record
      // length would cut files of 4 GiB and more short.
      const std::uint64_t size = e->data_size;
      const std::uint32_t location = e->record.location();
      if (e->udf_entry_index != own || (size > 0 && location < ps))
        return viz::check_failed("udf: a file entry written elsewhere than it was sized");
      if (build_file_entry(s, own - ps, size > 0 ? location - ps : 0, size,
                           entry_timestamp(e->record), false, 1, e->udf_entry_index) == 0) {
        return viz::check_failed("udf: a file's allocation descriptors do not fit its entry");
      }
      if (const HRESULT put = out.put(s); FAILED(put)) return put;
    }
    return S_OK;
  });
  return out.result(hr);
}

}  // namespace viz::udf
