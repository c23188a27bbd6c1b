#include "dvd/placement.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/sector.h"

namespace viz::dvd {

namespace {

constexpr std::size_t kVideoTsSuffix = 9;  // "/VIDEO_TS"
constexpr std::size_t kMaxFolderChars = 1023;

}  // namespace

bool takes_title_set_tables(const tree::Node& dir) {
  return dir.source_path.find("VIDEO_TS") != std::string::npos;
}

std::optional<TitleSetFiles> title_set_tables(const tree::Node& dir,
                                              tree::OmissionList* omissions) {
  const std::string& p = dir.source_path;
  std::string folder =
      p.size() >= kVideoTsSuffix ? p.substr(0, p.size() - kVideoTsSuffix) : std::string();
  if (folder.size() > kMaxFolderChars) folder.resize(kMaxFolderChars);
  std::optional<TitleSetFiles> table = read_title_set_files(folder);
  if (!table && omissions && dir.name == "VIDEO_TS") {
    omissions->add(tree::OmissionKind::kDvdTables, p + "/VIDEO_TS.IFO");
  }
  return table;
}

// Says each DVD-Video file of the VIDEO_TS folder under the root that does
// not lie where the information files place it, and each file they place
// that is missing. Their places, in sectors from VIDEO_TS.IFO: the rooms of
// the table end to end, a title set's title files one after the other in
// its title room. A file is said where its distance from its place changes,
// so the first file that moved is named and not every one after it.
void note_moved_files(const tree::Node& root, const tree::PendingFiles& pending,
                      tree::OmissionList& omissions) {
  const tree::Node* video_ts = nullptr;
  for (const auto& c : root.children) {
    if (c->name == "VIDEO_TS") video_ts = c.get();
  }
  if (video_ts == nullptr || video_ts->source_path.size() < kVideoTsSuffix) return;
  const std::string& p = video_ts->source_path;
  std::string folder = p.substr(0, p.size() - kVideoTsSuffix);
  if (folder.size() > kMaxFolderChars) folder.resize(kMaxFolderChars);
  const std::optional<TitleSetFiles> table = read_title_set_files(folder);
  if (!table) return;  // said as the tables that could not be used

  std::unordered_map<std::string_view, const tree::PendingFile*> files;
  for (const tree::PendingFile& f : pending) {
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
    const auto menu_at = static_cast<std::uint32_t>(base + row.ifo_size / kSectorSize);
    const auto title_at = static_cast<std::uint32_t>(menu_at + row.menu_size / kSectorSize);
    const auto bup_at = static_cast<std::uint32_t>(title_at + row.title_size / kSectorSize);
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
    const std::string ifo = manager ? "VIDEO_TS.IFO" : name_of("VTS_%02u_0.IFO", t, 0);
    // The rooms take the backup to be as large as the information file; the
    // headers end it at the set's last sector, so one of another size
    // begins elsewhere.
    const auto bup_file = files.find(bup);
    const auto ifo_file = files.find(ifo);
    std::int64_t bup_shift = 0;
    if (bup_file != files.end() && ifo_file != files.end()) {
      bup_shift = static_cast<std::int64_t>(ifo_file->second->size / kSectorSize) -
                  static_cast<std::int64_t>(bup_file->second->size / kSectorSize);
    }
    places[bup] = static_cast<std::uint32_t>(std::max<std::int64_t>(bup_at + bup_shift, 0));
    if (bup_file == files.end()) {
      omissions.add(tree::OmissionKind::kDvdMissing, p + "/" + bup);
    }
    base = static_cast<std::uint32_t>(bup_at + row.bup_size / kSectorSize);
  }

  const auto first = files.find("VIDEO_TS.IFO");
  if (first == files.end()) return;
  const std::int64_t start = first->second->extent;
  std::int64_t said = 0;
  for (const tree::PendingFile& f : pending) {
    if (!f.entry || f.entry->dir != video_ts) continue;
    const auto place = places.find(std::string(f.entry->source_name()));
    if (place == places.end()) continue;
    const std::int64_t moved = std::int64_t{f.extent} - start - place->second;
    if (moved != said) {
      // Back in its place once the empty sectors before it took the
      // overflow up: nothing to say.
      if (moved != 0) omissions.add_moved(f.entry->source_path.view(), moved);
      said = moved;
    }
  }
}

}  // namespace viz::dvd
