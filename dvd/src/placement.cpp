#include "dvd/placement.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/check.h"
#include "base/sector.h"
#include "dvd/title_sets.h"
#include "tree/image_sink.h"

namespace viz::dvd {

namespace {

constexpr std::size_t kVideoTsSuffix = 9;  // "/VIDEO_TS"
constexpr std::size_t kMaxFolderChars = 1023;
// A folder image's sectors are numbered in 32 bits.
constexpr std::uint64_t kMaxFolderImageSectors = 0xFFFFFFFFu;

std::uint32_t sectors_of(std::uint64_t size) {
  return static_cast<std::uint32_t>((size + kSectorSize - 1) / kSectorSize);
}

void set_directory_location(iso::DirEntry& e, const iso::DirNode& d) {
  e.record.set_location(d.extent);
  e.start_sector = d.extent;
  e.record.set_data_length(d.padded_size());
  e.data_size = d.padded_size();
}

class Placer {
 public:
  Placer(bool dvd_video_mode, std::uint32_t& next_free_extent, PendingFiles& pending,
         iso::OmissionList* omissions)
      : dvd_(dvd_video_mode), next_(next_free_extent), pending_(pending), omissions_(omissions) {}

  HRESULT place_list(const std::vector<iso::DirNode*>& list) {
    std::optional<TitleSetFiles> table;  // a list starts with no table
    for (iso::DirNode* d : list) {
      if (dvd_ && d->source_path.find("VIDEO_TS") != std::string::npos) {
        const std::string& p = d->source_path;
        std::string folder =
            p.size() >= kVideoTsSuffix ? p.substr(0, p.size() - kVideoTsSuffix) : std::string();
        if (folder.size() > kMaxFolderChars) folder.resize(kMaxFolderChars);
        table = read_title_set_files(folder);
        if (!table && omissions_ && d->name == "VIDEO_TS") {
          omissions_->add(iso::OmissionKind::kDvdTables, p + "/VIDEO_TS.IFO");
        }
      }
      if (const HRESULT hr = place_entries(*d, table ? &*table : nullptr); FAILED(hr)) return hr;
      if (!d->children.empty()) {
        std::vector<iso::DirNode*> children;
        children.reserve(d->children.size());
        for (auto& c : d->children) children.push_back(c.get());
        if (const HRESULT hr = place_list(children); FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }

 private:
  HRESULT place_entries(iso::DirNode& d, const TitleSetFiles* table) {
    std::unordered_map<const iso::DirEntry*, const iso::DirNode*> subdirs;
    for (auto& owned : d.entries) {
      iso::DirEntry& e = *owned;
      if (e.record.location() != 0) continue;
      if (e.is_dot()) {
        set_directory_location(e, d);
      } else if (e.is_dotdot()) {
        set_directory_location(e, *d.parent);
      } else if (e.record.is_directory()) {
        if (subdirs.empty()) {
          // The subdirectories by their naming entry, once per directory.
          for (auto& c : d.children) subdirs.emplace(c->self_entry, c.get());
        }
        const auto found = subdirs.find(&e);
        const iso::DirNode* sub = found == subdirs.end() ? nullptr : found->second;
        if (sub == nullptr) return viz::check_failed("dvd: a folder entry without its directory");
        set_directory_location(e, *sub);
      } else if (e.data_size == 0) {
        e.record.set_location(next_);
        continue;
      } else {
        PendingFile f;
        f.contents = d.contents_of(e);
        f.extent = next_;
        f.size = e.data_size;
        f.entry = &e;
        f.pad = dvd_ && table ? title_set_file_pad(*table, e.source_name()) : 0;
        if (f.pad < 0) return viz::check_failed("dvd: information files ask for negative room");
        const std::uint64_t end = std::uint64_t{next_} + sectors_of(e.data_size) +
                                  (dvd_ ? static_cast<std::uint32_t>(f.pad) : 0u);
        if (end > kMaxFolderImageSectors) return tree::kImageTooLarge;
        pending_.push_back(std::move(f));
        e.record.set_location(next_);
        e.start_sector = next_;
        next_ = static_cast<std::uint32_t>(end);
      }
      if ((e.data_size != 0) != (e.start_sector != 0))
        return viz::check_failed("dvd: a file's start sector and size disagree");
    }
    return S_OK;
  }

  bool dvd_;
  std::uint32_t& next_;
  PendingFiles& pending_;
  iso::OmissionList* omissions_;
};

// Says each DVD-Video file of the VIDEO_TS folder under the root that does
// not lie where the information files place it, and each file they place
// that is missing. Their places, in sectors from VIDEO_TS.IFO: the rooms of
// the table end to end, a title set's title files one after the other in
// its title room. A file is said where its distance from its place changes,
// so the first file that moved is named and not every one after it.
void note_moved_files(const iso::DirNode& root, const PendingFiles& pending,
                      iso::OmissionList& omissions) {
  const iso::DirNode* video_ts = nullptr;
  for (const auto& c : root.children) {
    if (c->name == "VIDEO_TS") video_ts = c.get();
  }
  if (video_ts == nullptr || video_ts->source_path.size() < kVideoTsSuffix) return;
  const std::string& p = video_ts->source_path;
  std::string folder = p.substr(0, p.size() - kVideoTsSuffix);
  if (folder.size() > kMaxFolderChars) folder.resize(kMaxFolderChars);
  const std::optional<TitleSetFiles> table = read_title_set_files(folder);
  if (!table) return;  // said as the tables that could not be used

  std::unordered_map<std::string_view, const PendingFile*> files;
  for (const PendingFile& f : pending) {
    if (f.entry && f.entry->dir == video_ts) files.emplace(f.entry->source_name(), &f);
  }
  std::unordered_map<std::string, std::uint32_t> places;
  const auto name_of = [](const char* fmt, std::uint32_t t, int part) {
    char name[32];
    std::snprintf(name, sizeof name, fmt, static_cast<unsigned>(t), part);
    return std::string(name);
  };
  std::uint32_t base = 0;
  for (std::uint32_t t = 0; t < table->rows.size(); ++t) {
    const TitleSetRow& row = table->rows[t];
    const bool manager = t == 0;
    const std::uint32_t menu_at = base + row.ifo_size / kSectorSize;
    const std::uint32_t title_at = menu_at + row.menu_size / kSectorSize;
    const std::uint32_t bup_at = title_at + row.title_size / kSectorSize;
    places[manager ? "VIDEO_TS.IFO" : name_of("VTS_%02u_0.IFO", t, 0)] = base;
    places[manager ? "VIDEO_TS.VOB" : name_of("VTS_%02u_0.VOB", t, 0)] = menu_at;
    std::uint32_t part_at = title_at;
    for (int part = 1; part <= row.title_parts; ++part) {
      const std::string name = name_of("VTS_%02u_%i.VOB", t, part);
      places[name] = part_at;
      if (const auto f = files.find(name); f != files.end()) {
        part_at += static_cast<std::uint32_t>(f->second->size / kSectorSize);
      }
    }
    const std::string bup = manager ? "VIDEO_TS.BUP" : name_of("VTS_%02u_0.BUP", t, 0);
    places[bup] = bup_at;
    if (files.find(bup) == files.end()) {
      omissions.add(iso::OmissionKind::kDvdMissing, p + "/" + bup);
    }
    base = bup_at + row.bup_size / kSectorSize;
  }

  const auto first = files.find("VIDEO_TS.IFO");
  if (first == files.end()) return;
  const std::int64_t start = first->second->extent;
  std::int64_t said = 0;
  for (const PendingFile& f : pending) {
    if (!f.entry || f.entry->dir != video_ts) continue;
    const auto place = places.find(std::string(f.entry->source_name()));
    if (place == places.end()) continue;
    const std::int64_t moved = std::int64_t{f.extent} - start - place->second;
    if (moved != said) {
      omissions.add_moved(f.entry->source_path, moved);
      said = moved;
    }
  }
}

}  // namespace

HRESULT assign_file_extents(iso::DirNode& root, bool dvd_video_mode,
                            std::uint32_t& next_free_extent, PendingFiles& pending,
                            iso::OmissionList* omissions) {
  try {
    Placer placer(dvd_video_mode, next_free_extent, pending, omissions);
    return placer.place_list({&root});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

const std::string& PendingFile::path() const {
  static const std::string kNone;
  if (contents) return kNone;
  return entry ? entry->source_path : source_path;
}

void take_source_paths(PendingFiles& pending) {
  for (PendingFile& f : pending) {
    if (f.entry == nullptr) continue;
    if (!f.contents) f.source_path = std::move(f.entry->source_path);
    f.entry = nullptr;
  }
}

void sort_file_extents(PendingFiles& pending, bool dvd_video_mode) {
  if (pending.empty()) return;
  const std::uint32_t start = pending.front().extent;
  // First-pass extents are distinct, so the order is total: an in-place sort
  // gives what a stable one would, without a buffer the size of the list.
  std::sort(pending.begin(), pending.end(), [](const PendingFile& a, const PendingFile& b) {
    if (a.entry->weight != b.entry->weight) return a.entry->weight > b.entry->weight;
    return a.extent < b.extent;
  });
  std::uint32_t cursor = start;
  for (PendingFile& f : pending) {
    f.extent = cursor;
    f.entry->start_sector = cursor;
    f.entry->record.set_location(cursor);
    cursor += sectors_of(f.size);
    if (dvd_video_mode) cursor += static_cast<std::uint32_t>(f.pad);
  }
}

HRESULT place_files(iso::DirNode& root, bool dvd_video_mode, std::uint32_t& next_free_extent,
                    PendingFiles& pending, iso::OmissionList* omissions) {
  const HRESULT hr =
      assign_file_extents(root, dvd_video_mode, next_free_extent, pending, omissions);
  if (FAILED(hr)) return hr;
  sort_file_extents(pending, dvd_video_mode);
  if (dvd_video_mode && omissions) {
    try {
      note_moved_files(root, pending, *omissions);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

}  // namespace viz::dvd
