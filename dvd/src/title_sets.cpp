#include "dvd/title_sets.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "base/bytes.h"
#include "base/layout.h"
#include "base/sector.h"
#include "platform/fs.h"

namespace viz::dvd {

namespace {

// Paths are formed in buffers of this many characters, the NUL included.
constexpr std::size_t kPathBuffer = 1024;
constexpr int kMaxTitleParts = 9;

// Video manager header: the fields read (big-endian, sectors from the
// manager's first sector).
namespace vmg {
inline constexpr Field kIdentifier{0, 12};  // "DVDVIDEO-VMG"
inline constexpr Field kLastSector{12, 4};
inline constexpr Field kLastIfoSector{28, 4};
inline constexpr Field kTitleSets{62, 2};
inline constexpr Field kMenuSector{192, 4};
inline constexpr Field kSearchTableSector{196, 4};
}  // namespace vmg

// Title search table: the number of titles, then one entry per title.
namespace title_search {
inline constexpr Field kTitles{0, 2};
inline constexpr std::size_t kFirstEntry = 8;
}  // namespace title_search
namespace title_search_entry {
inline constexpr Field kTitleSetStartSector{8, 4};
inline constexpr std::size_t kSize = 12;
}  // namespace title_search_entry

// Title set header (sectors from the title set's first sector).
namespace vts {
inline constexpr Field kIdentifier{0, 12};  // "DVDVIDEO-VTS"
inline constexpr Field kLastSector{12, 4};
inline constexpr Field kLastIfoSector{28, 4};
inline constexpr Field kMenuSector{192, 4};
inline constexpr Field kTitleSector{196, 4};
}  // namespace vts

constexpr std::string_view kVmgId = "DVDVIDEO-VMG";
constexpr std::string_view kVtsId = "DVDVIDEO-VTS";

// Reads fields of a file at rising offsets, in the byte order of base/bytes.h.
// The platform file offers no seek, so skipped bytes are read and dropped.
class ForwardReader {
 public:
  bool open(const std::string& path) { return file_.open_read(path) == 0; }

  bool read(std::uint64_t offset, void* out, std::size_t n) {
    if (offset < pos_) return false;
    std::array<char, 4096> skip;
    while (pos_ < offset) {
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(offset - pos_, skip.size()));
      int err = 0;
      const std::size_t got = file_.read(skip.data(), chunk, err);
      pos_ += got;
      if (got != chunk || err != 0) return false;
    }
    int err = 0;
    const std::size_t got = file_.read(out, n, err);
    pos_ += got;
    return got == n && err == 0;
  }

  // Field F of a structure at byte `base` of the file, as encoding E.
  template <Field F, class E>
  requires EncodedIn<F, E>
  bool field(std::uint64_t base, std::uint32_t& v) {
    std::uint8_t b[F.width];
    if (!read(base + F.offset, b, F.width)) return false;
    v = E::get(b);
    return true;
  }

  template <Field F>
  bool identifier_is(std::string_view id) {
    static_assert(F.offset == 0);
    std::array<char, F.width> got{};
    return id.size() == F.width && read(F.offset, got.data(), got.size()) &&
           std::string_view(got.data(), got.size()) == id;
  }

 private:
  fs::File file_;
  std::uint64_t pos_ = 0;
};

struct ManagerHeader {
  std::uint32_t last_sector = 0;
  std::uint32_t last_ifo_sector = 0;
  std::uint32_t title_sets = 0;
  std::uint32_t menu_sector = 0;
  std::vector<std::uint32_t> title_starts;
};

struct TitleSetHeader {
  std::uint32_t last_sector = 0;
  std::uint32_t last_ifo_sector = 0;
  std::uint32_t menu_sector = 0;
  std::uint32_t title_sector = 0;
};

// A path under the folder, or nothing once it no longer fits the buffer.
std::optional<std::string> file_path(const std::string& folder, const char* fmt, int a = 0,
                                     int b = 0) {
  char name[64];
  std::snprintf(name, sizeof name, fmt, a, b);
  std::string path = folder + "/VIDEO_TS/" + name;
  if (path.size() >= kPathBuffer) return std::nullopt;
  return path;
}

bool read_manager(const std::string& path, ManagerHeader& h) {
  ForwardReader r;
  if (!r.open(path) || !r.identifier_is<vmg::kIdentifier>(kVmgId)) return false;
  std::uint32_t table_sector = 0, titles = 0;
  if (!r.field<vmg::kLastSector, enc::Be32>(0, h.last_sector) ||
      !r.field<vmg::kLastIfoSector, enc::Be32>(0, h.last_ifo_sector) ||
      !r.field<vmg::kTitleSets, enc::Be16>(0, h.title_sets) ||
      !r.field<vmg::kMenuSector, enc::Be32>(0, h.menu_sector) ||
      !r.field<vmg::kSearchTableSector, enc::Be32>(0, table_sector))
    return false;
  const std::uint64_t table = static_cast<std::uint64_t>(table_sector) * kSectorSize;
  if (!r.field<title_search::kTitles, enc::Be16>(table, titles)) return false;
  h.title_starts.resize(titles);
  for (std::uint32_t i = 0; i < titles; ++i) {
    const std::uint64_t entry =
        table + title_search::kFirstEntry + std::uint64_t{title_search_entry::kSize} * i;
    if (!r.field<title_search_entry::kTitleSetStartSector, enc::Be32>(entry, h.title_starts[i]))
      return false;
  }
  return true;
}

bool read_title_set(const std::string& path, TitleSetHeader& h) {
  ForwardReader r;
  return r.open(path) && r.identifier_is<vts::kIdentifier>(kVtsId) &&
         r.field<vts::kLastSector, enc::Be32>(0, h.last_sector) &&
         r.field<vts::kLastIfoSector, enc::Be32>(0, h.last_ifo_sector) &&
         r.field<vts::kMenuSector, enc::Be32>(0, h.menu_sector) &&
         r.field<vts::kTitleSector, enc::Be32>(0, h.title_sector);
}

// Whole sectors of an existing file, or nothing when it cannot be examined.
std::optional<std::uint32_t> real_sectors(const std::string& path) {
  fs::FileStatus st;
  if (fs::stat64(path, st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.size / kSectorSize);
}

// Rooms are worked out in 64 bits: a file larger than its room gives a
// negative pad, which the placement carries on to the next file, and only a
// room that the headers themselves leave negative makes the table unusable.
std::int32_t diff(std::int64_t a, std::int64_t b) {
  return static_cast<std::int32_t>(a - b);
}

std::optional<TitleSetRow> row_of(std::int64_t ifo_room, std::int64_t menu_room,
                                  std::int64_t title_room, std::int64_t bup_room) {
  for (const std::int64_t room : {ifo_room, menu_room, title_room, bup_room}) {
    if (room < 0) return std::nullopt;
  }
  TitleSetRow row;
  row.ifo_size = static_cast<std::uint64_t>(ifo_room) * kSectorSize;
  row.menu_size = static_cast<std::uint64_t>(menu_room) * kSectorSize;
  row.title_size = static_cast<std::uint64_t>(title_room) * kSectorSize;
  row.bup_size = static_cast<std::uint64_t>(bup_room) * kSectorSize;
  return row;
}

// Row 0: the room the video manager gives VIDEO_TS.IFO, VIDEO_TS.VOB and
// VIDEO_TS.BUP, in sectors from the manager's first sector. Without a menu
// file the menu gets no room. None when the header leaves a room negative.
std::optional<TitleSetRow> manager_row(const ManagerHeader& mh, std::uint32_t ifo_file_sectors,
                                       std::optional<std::uint32_t> menu_file_sectors,
                                       std::optional<std::uint32_t> first_title_set_start) {
  const std::int64_t manager_sectors = std::int64_t{mh.last_sector} + 1;
  const std::int64_t ifo_file = ifo_file_sectors;
  std::int64_t ifo_room = 0;
  std::int64_t menu_room = 0;
  if (menu_file_sectors) {
    ifo_room = std::max(std::int64_t{mh.last_ifo_sector} + 1, std::int64_t{mh.menu_sector});
    menu_room = manager_sectors - ifo_room - ifo_file;
  } else {
    ifo_room = manager_sectors > 2 * ifo_file ? manager_sectors - ifo_file
                                              : std::int64_t{mh.last_ifo_sector} + 1;
  }
  // The backup runs up to the first title set (or the manager's end).
  const std::int64_t bup_room =
      (first_title_set_start ? std::int64_t{*first_title_set_start} : manager_sectors) - menu_room -
      ifo_room;
  std::optional<TitleSetRow> row = row_of(ifo_room, menu_room, 0, bup_room);
  if (!row) return std::nullopt;
  row->ifo_pad = diff(ifo_room, ifo_file);
  row->menu_pad = menu_file_sectors && diff(menu_room, *menu_file_sectors) > 0
                      ? diff(menu_room, *menu_file_sectors)
                      : 0;
  row->bup_pad = diff(bup_room, ifo_file);
  return row;
}

// What the folder holds of one title set: its information file's whole
// sectors, its menu file's (none when missing) and its title files'.
struct TitleSetFileSectors {
  std::uint32_t ifo = 0;
  std::optional<std::uint32_t> menu;
  std::uint64_t titles = 0;  // VTS_nn_1.VOB on, up to the first gap
  int title_parts = 0;
};

// Row n: the room title set n gives its information file, menu, title files
// and backup. `distance_to_next` is the sectors from this title set's start
// to the next one's, none for the last title set (which ends with its own
// header's last sector).
std::optional<TitleSetRow> title_set_row(const TitleSetHeader& th, const TitleSetFileSectors& files,
                                         std::optional<std::uint32_t> distance_to_next) {
  const std::int64_t title_set_sectors = std::int64_t{th.last_sector} + 1;
  const std::int64_t ifo_file = files.ifo;
  const std::int64_t ifo_room =
      std::max(std::int64_t{th.last_ifo_sector} + 1, std::int64_t{th.menu_sector});
  std::int64_t menu_room = 0;
  if (files.menu) {
    if (th.menu_sector == 0 && *files.menu != 0) return std::nullopt;
    menu_room = th.menu_sector == 0 ? 0 : std::int64_t{th.title_sector} - th.menu_sector;
  }
  const std::int64_t title_room = title_set_sectors - menu_room - ifo_room - ifo_file;
  const std::int64_t bup_room =
      (distance_to_next ? std::int64_t{*distance_to_next} : title_set_sectors) - title_room -
      menu_room - ifo_room;
  std::optional<TitleSetRow> row = row_of(ifo_room, menu_room, title_room, bup_room);
  if (!row) return std::nullopt;
  row->ifo_pad = diff(ifo_room, ifo_file);
  row->menu_pad = files.menu && diff(menu_room, *files.menu) > 0 ? diff(menu_room, *files.menu) : 0;
  row->title_pad = static_cast<std::int32_t>(
      std::max<std::int64_t>(title_room - static_cast<std::int64_t>(files.titles),
                             std::numeric_limits<std::int32_t>::min()));
  row->bup_pad = diff(bup_room, ifo_file);
  row->title_parts = files.title_parts;
  return row;
}

std::optional<TitleSetFiles> read_tables(std::string folder) {
  fs::FileStatus st;
  if (fs::stat64(folder, st) != 0 || !st.is_directory()) return std::nullopt;
  if (folder.size() >= kPathBuffer) folder.resize(kPathBuffer - 1);

  const auto vmg_ifo = file_path(folder, "VIDEO_TS.IFO");
  const auto vmg_vob = file_path(folder, "VIDEO_TS.VOB");
  if (!vmg_ifo || !vmg_vob) return std::nullopt;
  ManagerHeader mh;
  if (!read_manager(*vmg_ifo, mh)) return std::nullopt;
  const auto ifo_sectors = real_sectors(*vmg_ifo);
  if (!ifo_sectors) return std::nullopt;

  std::vector<std::uint32_t> starts = mh.title_starts;
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // One distinct start sector per title set, or the table cannot be trusted.
  if (starts.size() != mh.title_sets) return std::nullopt;

  const std::uint32_t n = mh.title_sets;
  TitleSetFiles out;
  out.title_sets = n;
  out.rows.resize(n + 1);

  const auto manager = manager_row(mh, *ifo_sectors, real_sectors(*vmg_vob),
                                   n >= 1 ? std::optional<std::uint32_t>(starts[0]) : std::nullopt);
  if (!manager) return std::nullopt;
  out.rows[0] = *manager;

  for (std::uint32_t t = 1; t <= n; ++t) {
    const int set = static_cast<int>(t);
    const auto ifo = file_path(folder, "VTS_%02i_0.IFO", set);
    const auto vob = file_path(folder, "VTS_%02i_0.VOB", set);
    if (!ifo || !vob) return std::nullopt;
    TitleSetHeader th;
    if (!read_title_set(*ifo, th)) return std::nullopt;
    const auto ifo_file = real_sectors(*ifo);
    if (!ifo_file) return std::nullopt;
    TitleSetFileSectors files;
    files.ifo = *ifo_file;
    files.menu = real_sectors(*vob);
    for (int p = 1; p <= kMaxTitleParts; ++p) {
      const auto part_path = file_path(folder, "VTS_%02i_%i.VOB", set, p);
      if (!part_path) return std::nullopt;
      const auto size = real_sectors(*part_path);
      if (!size) break;  // a gap ends the title files
      files.titles += *size;
      ++files.title_parts;
    }
    const auto row = title_set_row(
        th, files, t < n ? std::optional<std::uint32_t>(starts[t] - starts[t - 1]) : std::nullopt);
    if (!row) return std::nullopt;
    out.rows[t] = *row;
  }
  return out;
}

// The decimal number written by the digits at the start of the text.
std::uint32_t leading_number(std::string_view s) {
  std::uint32_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') break;
    v = v * 10 + static_cast<std::uint32_t>(ch - '0');
  }
  return v;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<TitleSetFiles> read_title_set_files(std::string_view folder) {
  try {
    return read_tables(std::string(folder));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::int32_t title_set_file_pad(const TitleSetFiles& table, std::string_view name) {
  if (table.rows.empty()) return 0;
  if (name.substr(0, 8) == "VIDEO_TS") {
    const TitleSetRow& row = table.rows[0];
    if (contains(name, ".IFO")) return row.ifo_pad;
    if (contains(name, ".VOB")) return row.menu_pad;
    if (contains(name, ".BUP")) return row.bup_pad;
    return 0;
  }
  if (name.substr(0, 4) == "VTS_") {
    const std::uint32_t t = leading_number(name.size() > 4 ? name.substr(4, 2) : "");
    const std::uint32_t p = leading_number(name.size() > 7 ? name.substr(7, 1) : "");
    if (t > table.title_sets || t >= table.rows.size()) return 0;
    const TitleSetRow& row = table.rows[t];
    if (contains(name, ".IFO")) return row.ifo_pad;
    if (contains(name, ".BUP")) return row.bup_pad;
    if (p == 0) return row.menu_pad;
    if (static_cast<std::int32_t>(p) == row.title_parts) return row.title_pad;
    return 0;
  }
  return 0;
}

}  // namespace viz::dvd
