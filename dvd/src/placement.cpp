#include "dvd/placement.h"

#include <algorithm>
#include <new>
#include <optional>
#include <unordered_map>

#include "base/check.h"
#include "base/sector.h"
#include "dvd/title_sets.h"
#include "iso/image_sink.h"

namespace viz::dvd {

namespace {

constexpr std::size_t kVideoTsSuffix = 9;  // "/VIDEO_TS"
constexpr std::size_t kMaxFolderChars = 1023;
constexpr std::uint64_t kLastSector = 0xFFFFFFFFu;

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
  Placer(bool dvd_video_mode, std::uint32_t& next_free_extent, PendingList& pending,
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
        if (end > kLastSector) return iso::kImageTooLarge;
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
  PendingList& pending_;
  iso::OmissionList* omissions_;
};

}  // namespace

HRESULT assign_file_extents(iso::DirNode& root, bool dvd_video_mode,
                            std::uint32_t& next_free_extent, PendingList& pending,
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

void take_source_paths(PendingList& pending) {
  for (PendingFile& f : pending) {
    if (f.entry == nullptr) continue;
    if (!f.contents) f.source_path = std::move(f.entry->source_path);
    f.entry = nullptr;
  }
}

void sort_file_extents(PendingList& pending, bool dvd_video_mode) {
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
                    PendingList& pending, iso::OmissionList* omissions) {
  const HRESULT hr =
      assign_file_extents(root, dvd_video_mode, next_free_extent, pending, omissions);
  if (FAILED(hr)) return hr;
  sort_file_extents(pending, dvd_video_mode);
  return S_OK;
}

}  // namespace viz::dvd
