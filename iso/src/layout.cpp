// Directory extents, path tables and the directories' sectors.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "base/check.h"
#include "iso/builder.h"
#include "iso/encoding.h"
#include "layout_rules.h"

namespace viz::iso {

namespace {

// The limit is on the parent's number, the only directory number a path table record stores in 16
// bits. A directory numbered higher can still be listed, as long as it has no subdirectories.
constexpr std::uint32_t kMaxParentNumber = 65535;

// The view points into the entry's record, so it is valid only while that entry lives and keeps
// its name.
std::string_view self_name(const DirNode& d) {
  const DirRecord& r = iso_entry(*d.self_entry).record;
  const std::string_view id = r.iso_name();
  return id.substr(0, std::min<std::size_t>(id.size(), r.name_length()));
}

// Path table order: parent's number, then the identifier's bytes, shorter
// first on a common prefix.
bool path_table_before(const DirNode* a, const DirNode* b) {
  // The parent is followed for the root too, so the root's parent pointer must not be null.
  const std::uint32_t pa = iso_node(*a->parent).path_number;
  const std::uint32_t pb = iso_node(*b->parent).path_number;
  if (pa != pb) return pa < pb;
  const std::string_view na = self_name(*a), nb = self_name(*b);
  const std::size_t n = std::min(na.size(), nb.size());
  const int c = std::memcmp(na.data(), nb.data(), n);
  if (c != 0) return c < 0;
  return na.size() < nb.size();
}

}  // namespace

// Repeats the placement of write_directories without writing, so a change to one needs the same
// change in the other. With 2,048-byte sectors, a 48-byte record due at offset 2000 would end
// exactly on the boundary and moves to 2048. The sum is 64-bit so that finish_directory can refuse
// a directory past 4 GiB.
std::uint64_t directory_size(const DirNode& node) {
  std::uint64_t offset = 0;
  for (const auto& owned : node.entries) {
    const DirEntry& e = iso_entry(*owned);
    const std::uint32_t length = e.record.record_length();
    const std::uint64_t count = record_count(e);
    // Offsets within the sector decide the placement: the sectors before add.
    const std::uint64_t base = offset / kSectorSize * kSectorSize;
    const auto in_sector = static_cast<std::uint32_t>(offset - base);
    offset = base + place_records(in_sector, length, count);
    // place_records has placed the first record; the later ones are placed one by one, and nothing
    // is placed after the last. A hundred 40-byte records from offset 0 put 51 in the first sector
    // (2,040 bytes) and 49 in the next, giving 4,008.
    for (std::uint64_t k = 1; k <= count; ++k) {
      offset += length;
      if (k < count) {
        const std::uint64_t b = offset / kSectorSize * kSectorSize;
        offset = b + place_record(static_cast<std::uint32_t>(offset - b), length);
      }
    }
  }
  return offset;
}

// Keeps the identifier and both length bytes in step when an entry is renamed. The record length
// is capped at 255 so that it cannot wrap in its byte.
void make_iso_name_raw(DirEntry& e, std::string_view id) {
  e.record.set_iso_name(id);
  const auto n = static_cast<std::uint32_t>(std::min(id.size(), kIsoNameField - 1));
  e.record.set_name_length(static_cast<std::uint8_t>(n));
  e.record.set_record_length(static_cast<std::uint8_t>(std::min(record_length_for(n), 255u)));
}

// Reserves the L table, then the M table, the order in which write_path_tables writes them. With 3
// sectors per table and 20 the next free, they start at 20 and 23, and 26 is free next.
void IsoBuilder::size_path_tables(std::uint32_t& next_free_extent) {
  l_table_location_ = next_free_extent;
  m_table_location_ = next_free_extent + path_table_sectors_;
  next_free_extent += 2 * path_table_sectors_;
}

void IsoBuilder::assign_directory_extents(std::uint32_t& next_free_extent) {
  if (!root_) return;
  for_each_directory(*root_, [&](DirNode& d) {
    // A provisional number in preorder; build_path_tables replaces it with the path table order.
    d.path_number = next_path_number_++;
    // An extent already set is kept. The sector count comes from the size set by finish_directory,
    // so that must have run first.
    if (d.extent == 0) {
      d.extent = next_free_extent;
      next_free_extent += d.sectors();
    }
  });
}

HRESULT IsoBuilder::build_path_tables() {
  if (!root_) return viz::check_failed("iso: path tables without a tree");
  try {
    const std::size_t bytes = static_cast<std::size_t>(path_table_sectors_) * kSectorSize;
    l_table_.assign(bytes, 0);
    m_table_.assign(bytes, 0);
    // Indexed by path number with slot 0 unused; next_path_number_ is one past the last number
    // given.
    std::vector<DirNode*> by_number(next_path_number_, nullptr);
    bool numbers_ok = true;
    for_each_directory(*root_, [&](DirNode& d) {
      // The walk cannot be stopped from inside, so a zero, out-of-range or repeated number only
      // sets a flag, tested afterwards.
      if (d.path_number == 0 || d.path_number >= by_number.size() || by_number[d.path_number])
        numbers_ok = false;
      else
        by_number[d.path_number] = &d;
    });
    if (!numbers_ok) return viz::check_failed("iso: directory path numbers not unique");
    // The sort below reads names through self_entry, so the tables must be built before
    // cleanup_entries clears it.
    for (std::size_t i = 1; i < by_number.size(); ++i)
      if (by_number[i] == nullptr || by_number[i]->self_entry == nullptr)
        return viz::check_failed("iso: a path number names no directory");

    // A parent's new number can reorder its children: repeat until stable.
    bool changed = true;
    // Say the root (1) holds B (2) with child X (3), then A (4) with child Y (5). The first pass
    // gives A 2, B 3, X 4, Y 5; now Y's parent comes before X's, so the second gives Y 4, X 5, and
    // the third changes nothing. Numbers change only after a sort is complete, since the
    // comparison reads them.
    while (changed) {
      std::stable_sort(by_number.begin() + 1, by_number.end(), path_table_before);
      changed = false;
      for (std::size_t i = 1; i < by_number.size(); ++i) {
        if (by_number[i]->path_number != i) {
          by_number[i]->path_number = static_cast<std::uint32_t>(i);
          changed = true;
        }
      }
    }

    std::size_t at = 0;
    for (std::size_t i = 1; i < by_number.size(); ++i) {
      const DirNode& d = *by_number[i];
      const std::uint32_t parent = iso_node(*d.parent).path_number;
      if (parent > kMaxParentNumber)
        return viz::check_failed("iso: parent path number past 16 bits");
      const std::string_view id = d.is_root() ? std::string_view("\0", 1) : self_name(d);
      const auto length = static_cast<std::uint32_t>(id.size());
      // Tested before any byte is written, so the copies below stay inside both tables.
      if (at + path_table_record_length(length) > bytes)
        return viz::check_failed("iso: path table longer than sized");
      std::uint8_t* l = &l_table_[at];
      std::uint8_t* m = &m_table_[at];
      l[path_record::kNameLength.offset] = m[path_record::kNameLength.offset] =
          static_cast<std::uint8_t>(length);
      l[path_record::kExtAttrLength.offset] = m[path_record::kExtAttrLength.offset] = 0;
      put_le32(l + path_record::kLocation.offset, d.extent);
      put_be32(m + path_record::kLocation.offset, d.extent);
      put_le16(l + path_record::kParent.offset, parent);
      put_be16(m + path_record::kParent.offset, parent);
      std::memcpy(l + path_record::kIdentifier, id.data(), length);
      std::memcpy(m + path_record::kIdentifier, id.data(), length);
      // An odd identifier leaves one byte unwritten, the zero padding from the initial fill: 5
      // characters advance by 14.
      at += path_table_record_length(length);
    }
    // The primary volume descriptor records path_table_size_, so the bytes built must match it
    // exactly.
    if (at != path_table_size_)
      return viz::check_failed("iso: path table size differs from the sizing");
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Both tables are emptied on success and on failure, so they must be built again before another
// call. That is why errors leave the loop by break and not by return.
WriteResult IsoBuilder::write_path_tables(ImageSink& sink, std::uint32_t) {
  WriteResult out;
  const std::vector<std::uint8_t>* tables[] = {&l_table_, &m_table_};
  for (const auto* t : tables) {
    if (t->size() != static_cast<std::size_t>(path_table_sectors_) * kSectorSize) {
      out.hr = viz::check_failed("iso: path table not built to its sized length");
      break;
    }
    if (t->empty()) continue;
    out.hr = sink.write_output(t->data(), static_cast<std::uint32_t>(t->size()));
    if (FAILED(out.hr)) break;
    out.sectors += path_table_sectors_;
  }
  l_table_ = {};
  m_table_ = {};
  return out;
}

WriteResult IsoBuilder::write_directories(ImageSink& sink, std::uint32_t) {
  WriteResult out;
  if (!root_) {
    out.hr = viz::check_failed("iso: directories without a tree");
    return out;
  }
  try {
    std::vector<std::uint8_t> buffer;
    std::vector<const DirNode*> order;
    // The same preorder in which assign_directory_extents hands out sectors, so sequential writes
    // land on the extents given there. The nodes are listed first so that an error can end the
    // loop.
    for_each_directory(std::as_const(*root_), [&](const DirNode& d) { order.push_back(&d); });
    for (const DirNode* d : order) {
      // The zero fill supplies the padding bytes and the unused ends of sectors.
      buffer.assign(static_cast<std::size_t>(d->sectors()) * kSectorSize, 0);
      std::uint32_t offset = 0;
      for (const auto& owned : d->entries) {
        const DirEntry& e = iso_entry(*owned);
        const DirRecord& record = e.record;
        const std::uint32_t n = record.name_length();
        const std::uint32_t length = record_length_for(n);
        const std::uint64_t count = record_count(e);
        offset = place_records(offset, length, count);
        for (std::uint64_t k = 0; k < count; ++k) {
          if (k > 0) offset = place_record(offset, length);
          if (std::uint64_t{offset} + length > buffer.size()) {
            out.hr = viz::check_failed("iso: directory records past the directory's sectors");
            return out;
          }
          std::uint8_t* r = &buffer[offset];
          std::memcpy(r, record.data(), dir_record::kIdentifier + n);
          // Only the copy in the buffer is changed; the entry's own record stays as it is. With
          // 2,048-byte sectors, a 5 GiB file at sector 100 gets a first record of 4,294,965,248
          // bytes flagged as continued, and a second of 1,073,743,872 bytes at sector 2,097,251.
          if (count > 1) {
            const Section s = section_of(e.start_sector, e.data_size, k);
            put_both32(r + dir_record::kLocation.offset, s.location);
            put_both32(r + dir_record::kDataLength.offset, s.length);
            if (s.more) r[dir_record::kFileFlags.offset] |= kFlagMultiExtent;
          }
          offset += length;
        }
      }
      // The size already fixed the directory's extent and its recorded length, so entries must not
      // be added, removed or renamed in between.
      if (offset != d->size) {
        out.hr = viz::check_failed("iso: directory records differ from the sized length");
        return out;
      }
      if (!buffer.empty()) {
        out.hr = sink.write_output(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        if (FAILED(out.hr)) return out;
      }
      out.sectors += d->sectors();
    }
  } catch (const std::bad_alloc&) {
    out.hr = E_OUTOFMEMORY;
  }
  return out;
}

// Runs after the extents are assigned and before write_directories copies the records. After a
// failure the walk goes on, but the remaining directories are skipped.
HRESULT IsoBuilder::record_locations() {
  if (!root_) return viz::check_failed("iso: entry locations without a tree");
  HRESULT hr = S_OK;
  for_each_directory(*root_, [&](DirNode& d) {
    if (FAILED(hr)) return;
    // Sets the record and the neutral entry alike, so both views give the same place and length.
    const auto locate = [](DirEntry& e, const DirNode& named) {
      e.record.set_location(named.extent);
      e.start_sector = named.extent;
      e.record.set_data_length(named.padded_size());
      e.data_size = named.padded_size();
    };
    std::unordered_map<const tree::Entry*, const DirNode*> subdirs;
    for (auto& owned : d.entries) {
      DirEntry& e = iso_entry(*owned);
      if (e.is_dot()) {
        locate(e, d);
      } else if (e.is_dotdot()) {
        locate(e, iso_node(*d.parent));
      } else if (e.record.is_directory()) {
        if (subdirs.empty()) {
          // The subdirectories by their naming entry, once per directory.
          for (auto& c : d.children) subdirs.emplace(c->self_entry, &iso_node(*c));
        }
        // Matched by the entry's address, not by name, so renaming in finish_directory does not
        // matter here.
        const auto found = subdirs.find(&e);
        if (found == subdirs.end()) {
          hr = viz::check_failed("iso: a folder entry without its directory");
          return;
        }
        locate(e, *found->second);
      } else {
        // A file's start sector must already be set. Its data length is left alone, and
        // write_directories works out the figures of a file with several sections.
        e.record.set_location(e.start_sector);
      }
    }
  });
  return hr;
}

// Frees the entries but keeps the nodes with their extents, sizes and numbers. A node's self_entry
// points into its parent's list, so it is reset to avoid a dangling pointer.
void IsoBuilder::cleanup_entries() {
  if (!root_) return;
  for_each_directory(*root_, [](DirNode& d) {
    d.entries.clear();
    d.entries.shrink_to_fit();
    d.self_entry = nullptr;
  });
}

}  // namespace viz::iso
