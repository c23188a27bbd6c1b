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

// The parent field of a path table record is 16 bits wide. The limit applies to directories that
// have children; a childless one may have a higher number, since its own number is not stored.
constexpr std::uint32_t kMaxParentNumber = 65535;

// A directory as the path table sorts it.
struct TableRow {
  IsoDirectory* dir = nullptr;
  // A pointer rather than a number, so that sorting sees the parent's current number after each
  // renumbering. For the root it is the root itself.
  const IsoDirectory* parent = nullptr;
  // A view into the parent's records, which therefore must not be moved or renamed while the rows
  // are in use.
  std::string_view name;  // the identifier of its record in the parent
  bool root = false;
};

std::string_view identifier_of(const DirRecord& r) {
  const std::string_view id = r.iso_name();
  return id.substr(0, std::min<std::size_t>(id.size(), r.name_length()));
}

// Path table order: parent's number, then the identifier's bytes, shorter
// first on a common prefix.
bool path_table_before(const TableRow& a, const TableRow& b) {
  const std::uint32_t pa = a.parent->path_number;
  const std::uint32_t pb = b.parent->path_number;
  if (pa != pb) return pa < pb;
  const std::string_view na = a.name, nb = b.name;
  const std::size_t n = std::min(na.size(), nb.size());
  const int c = std::memcmp(na.data(), nb.data(), n);
  if (c != 0) return c < 0;
  return na.size() < nb.size();
}

}  // namespace

// Walks the records just as write_directories places them, which later compares its final offset
// with this figure; a change to one placement needs the same change in the other. The sum is
// 64-bit so that finish_directory_impl can detect a directory past 4 GiB. The result ends at the
// last record and is not padded to a full sector.
std::uint64_t directory_size(const tree::Node& node, const IsoDirectory& dir) {
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < node.entries.size(); ++i) {
    const tree::Entry& e = *node.entries[i];
    const std::uint32_t length = dir.records[i].record_length();
    const std::uint64_t count = record_count(e);
    // Offsets within the sector decide the placement: the sectors before add.
    const std::uint64_t base = offset / kSectorSize * kSectorSize;
    // With 2048-byte sectors, an offset of 5000 splits into a base of 4096 and 904 within the
    // sector.
    const auto in_sector = static_cast<std::uint32_t>(offset - base);
    offset = base + place_records(in_sector, length, count);
    for (std::uint64_t k = 1; k <= count; ++k) {
      offset += length;
      // Space is skipped between the records of one entry, not after its last; the next entry's
      // place_records call decides where that one goes.
      if (k < count) {
        const std::uint64_t b = offset / kSectorSize * kSectorSize;
        offset = b + place_record(static_cast<std::uint32_t>(offset - b), length);
      }
    }
  }
  return offset;
}

// Sets the identifier and both lengths together, so that they stay in step when
// finish_directory_impl renames an entry. The name length is capped one below kIsoNameField, and
// the record length at 255 because it is stored in one byte.
void make_iso_name_raw(DirRecord& r, std::string_view id) {
  r.set_iso_name(id);
  const auto n = static_cast<std::uint32_t>(std::min(id.size(), kIsoNameField - 1));
  r.set_name_length(static_cast<std::uint8_t>(n));
  r.set_record_length(static_cast<std::uint8_t>(std::min(record_length_for(n), 255u)));
}

// The L table comes first and the M table directly after it, the order in which write_path_tables
// writes them. With the next free extent at 20 and 2 sectors per table, L starts at 20, M at 22,
// and 24 is free next. path_table_sectors_ must already be set by finish_scanned_tree.
void IsoBuilder::size_path_tables(std::uint32_t& next_free_extent) {
  l_table_location_ = next_free_extent;
  m_table_location_ = next_free_extent + path_table_sectors_;
  next_free_extent += 2 * path_table_sectors_;
}

void IsoBuilder::assign_directory_extents(std::uint32_t& next_free_extent) {
  if (!root_) return;
  tree::for_each_directory(*root_, [&](tree::Node& node) {
    IsoDirectory& d = directories_[&node];
    // A provisional number in walk order; build_path_tables replaces it with the sorted one.
    d.path_number = next_path_number_++;
    // Extent 0 means not placed yet. A directory that already has an extent keeps it and takes no
    // further sectors.
    if (d.extent == 0) {
      d.extent = next_free_extent;
      next_free_extent += d.sectors();
    }
  });
}

// Collects one row per directory, sorts and renumbers the rows until the numbers settle, then
// writes both tables in that order. Extents and provisional numbers must have been assigned
// before, since the locations are copied into the tables here.
HRESULT IsoBuilder::build_path_tables() {
  if (!root_) return viz::check_failed("iso: path tables without a tree");
  try {
    const std::size_t bytes = static_cast<std::size_t>(path_table_sectors_) * kSectorSize;
    l_table_.assign(bytes, 0);
    m_table_.assign(bytes, 0);
    // next_path_number_ is one past the last number given out, so each number can serve as an
    // index and slot 0 stays unused.
    std::vector<TableRow> by_number(next_path_number_);
    bool numbers_ok = true;
    bool named = true;
    tree::for_each_directory(std::as_const(*root_), [&](const tree::Node& node) {
      IsoDirectory* d = directory_of(node);
      const IsoDirectory* parent = directory_of(*node.parent);
      // Rejects a missing, out-of-range or repeated number. The return leaves just this callback
      // and the walk goes on, so the failure is kept in numbers_ok and reported afterwards.
      if (d == nullptr || parent == nullptr || d->path_number == 0 ||
          d->path_number >= by_number.size() || by_number[d->path_number].dir) {
        numbers_ok = false;
        return;
      }
      TableRow& row = by_number[d->path_number];
      row.dir = d;
      row.parent = parent;
      row.root = node.is_root();
      // The root sorts by the identifier of its own ".": the byte 0.
      if (node.self_entry == nullptr || (!row.root && d->naming_index >= parent->records.size()))
        named = false;
      else
        row.name =
            row.root ? std::string_view("\0", 1) : identifier_of(parent->records[d->naming_index]);
    });
    if (!numbers_ok) return viz::check_failed("iso: directory path numbers not unique");
    // Repeats are ruled out above, so an empty slot here means a gap in the numbering.
    for (std::size_t i = 1; i < by_number.size(); ++i)
      if (by_number[i].dir == nullptr || !named)
        return viz::check_failed("iso: a path number names no directory");

    // A parent's new number can reorder its children: repeat until stable.
    bool changed = true;
    // Suppose the walk gives root 1, B 2, B/x 3, A 4, A/y 5. The first pass sorts A before B,
    // making them 2 and 3, but still has x before y by the parents' old numbers. The second pass
    // sees the new numbers and puts y at 4 and x at 5. The third changes nothing and ends the
    // loop.
    while (changed) {
      // Slot 0 is left out because its parent pointer is null and the comparison follows it. The
      // root stays first: its parent is itself, number 1, and its name is the lowest byte. Numbers
      // are rewritten after the sort, as changing them during it would make the comparison
      // inconsistent.
      std::stable_sort(by_number.begin() + 1, by_number.end(), path_table_before);
      changed = false;
      for (std::size_t i = 1; i < by_number.size(); ++i) {
        if (by_number[i].dir->path_number != i) {
          by_number[i].dir->path_number = static_cast<std::uint32_t>(i);
          changed = true;
        }
      }
    }

    std::size_t at = 0;
    for (std::size_t i = 1; i < by_number.size(); ++i) {
      const TableRow& row = by_number[i];
      const IsoDirectory& d = *row.dir;
      const std::uint32_t parent = row.parent->path_number;
      if (parent > kMaxParentNumber)
        return viz::check_failed("iso: parent path number past 16 bits");
      const std::string_view id = row.name;
      const auto length = static_cast<std::uint32_t>(id.size());
      if (at + path_table_record_length(length) > bytes)
        return viz::check_failed("iso: path table longer than sized");
      std::uint8_t* l = &l_table_[at];
      std::uint8_t* m = &m_table_[at];
      l[path_record::kNameLength.offset] = m[path_record::kNameLength.offset] =
          static_cast<std::uint8_t>(length);
      l[path_record::kExtAttrLength.offset] = m[path_record::kExtAttrLength.offset] = 0;
      // The two records have the same layout and differ in the byte order of their numbers.
      put_le32(l + path_record::kLocation.offset, d.extent);
      put_be32(m + path_record::kLocation.offset, d.extent);
      put_le16(l + path_record::kParent.offset, parent);
      put_be16(m + path_record::kParent.offset, parent);
      std::memcpy(l + path_record::kIdentifier, id.data(), length);
      std::memcpy(m + path_record::kIdentifier, id.data(), length);
      at += path_table_record_length(length);
    }
    // The primary descriptor states path_table_size_, summed up while the directories were
    // finished, so the bytes written must come to exactly that length.
    if (at != path_table_size_)
      return viz::check_failed("iso: path table size differs from the sizing");
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

WriteResult IsoBuilder::write_path_tables(ImageSink& sink, std::uint32_t) {
  WriteResult out;
  const std::vector<std::uint8_t>* tables[] = {&l_table_, &m_table_};
  for (const auto* t : tables) {
    // Catches a table that was not built, or was already written and emptied, before it can shift
    // everything placed behind it.
    if (t->size() != static_cast<std::size_t>(path_table_sectors_) * kSectorSize) {
      out.hr = viz::check_failed("iso: path table not built to its sized length");
      break;
    }
    if (t->empty()) continue;
    out.hr = sink.write_output(t->data(), static_cast<std::uint32_t>(t->size()));
    if (FAILED(out.hr)) break;
    out.sectors += path_table_sectors_;
  }
  // Emptied after a failure as well, so a second call needs build_path_tables to run again.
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
    std::vector<const tree::Node*> order;
    // The same walk that assign_directory_extents uses, so directories reach the sink in the order
    // their extents were given out. Collecting the nodes first lets the loop below return at once
    // on failure.
    tree::for_each_directory(std::as_const(*root_),
                             [&](const tree::Node& node) { order.push_back(&node); });
    for (const tree::Node* node : order) {
      const IsoDirectory* d = directory_of(*node);
      if (d == nullptr || d->records.size() != node->entries.size()) {
        out.hr = viz::check_failed("iso: a directory written before it was finished");
        return out;
      }
      // Zero bytes fill the gaps left where a record would not fit in a sector, and the rest of
      // the last sector.
      buffer.assign(static_cast<std::size_t>(d->sectors()) * kSectorSize, 0);
      // 32 bits are enough, since finish_directory_impl refuses a directory whose records pass 4
      // GiB.
      std::uint32_t offset = 0;
      for (std::size_t i = 0; i < node->entries.size(); ++i) {
        const tree::Entry& e = *node->entries[i];
        const DirRecord& record = d->records[i];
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
          // Copies the fixed part and the identifier's n bytes; anything up to the record's full
          // length stays zero from the buffer.
          std::memcpy(r, record.data(), dir_record::kIdentifier + n);
          // The stored record describes the first section, so a file of several sections gets its
          // location and length per record here. The multi-extent flag goes on those with more
          // sections to follow.
          if (count > 1) {
            const Section s = section_of(e.start_sector, e.data_size, k);
            put_both32(r + dir_record::kLocation.offset, s.location);
            put_both32(r + dir_record::kDataLength.offset, s.length);
            if (s.more) r[dir_record::kFileFlags.offset] |= kFlagMultiExtent;
          }
          offset += length;
        }
      }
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

// Copies final positions into the records, so it must run after extents are assigned and file
// start sectors are known, and before write_directories copies the records out.
HRESULT IsoBuilder::record_locations() {
  if (!root_) return viz::check_failed("iso: entry locations without a tree");
  HRESULT hr = S_OK;
  tree::for_each_directory(*root_, [&](tree::Node& node) {
    // The callback cannot stop the walk, so after a failure the remaining directories are skipped
    // here and the first error is kept.
    if (FAILED(hr)) return;
    IsoDirectory* d = directory_of(node);
    const IsoDirectory* parent = directory_of(*node.parent);
    if (d == nullptr || parent == nullptr || d->records.size() != node.entries.size()) {
      hr = viz::check_failed("iso: entry locations of a directory never finished");
      return;
    }
    const auto locate = [](tree::Entry& e, DirRecord& r, const IsoDirectory& named) {
      r.set_location(named.extent);
      e.start_sector = named.extent;
      // Directories are recorded with their length in whole sectors, not with the unpadded size.
      r.set_data_length(named.padded_size());
      e.data_size = named.padded_size();
    };
    std::unordered_map<const tree::Entry*, const IsoDirectory*> subdirs;
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
      tree::Entry& e = *node.entries[i];
      DirRecord& r = d->records[i];
      if (e.is_dot()) {
        locate(e, r, *d);
      } else if (e.is_dotdot()) {
        // For the root this is its own extent, as it is its own parent.
        locate(e, r, *parent);
      } else if (r.is_directory()) {
        // Built at the first subdirectory met, so folders without any skip the work. If the map
        // stays empty, the lookup below fails and ends this directory, so it is not rebuilt for
        // each entry.
        if (subdirs.empty()) {
          // The subdirectories by their naming entry, once per directory.
          for (auto& c : node.children)
            if (const IsoDirectory* cd = directory_of(*c)) subdirs.emplace(c->self_entry, cd);
        }
        const auto found = subdirs.find(&e);
        if (found == subdirs.end()) {
          hr = viz::check_failed("iso: a folder entry without its directory");
          return;
        }
        locate(e, r, *found->second);
      } else {
        // The data length is left as initial_record set it; write_directories fills in the figures
        // of files with several sections.
        r.set_location(e.start_sector);
      }
    }
  });
  return hr;
}

// Drops the entries and records but keeps the nodes with their extents and path numbers. It has to
// wait until the directories are written: afterwards build_path_tables and write_directories would
// fail their checks.
void IsoBuilder::cleanup_entries() {
  if (!root_) return;
  tree::for_each_directory(*root_, [&](tree::Node& node) {
    node.entries.clear();
    node.entries.shrink_to_fit();
    // It pointed at an entry that has just been destroyed, or is about to be.
    node.self_entry = nullptr;
    if (IsoDirectory* d = directory_of(node)) d->records = {};
  });
}

}  // namespace viz::iso
