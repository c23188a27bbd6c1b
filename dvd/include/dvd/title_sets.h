// The room a DVD-Video folder's information files give each of its files,
// and the empty sectors that must follow each file so that every file
// starts where the information files say.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace viz::dvd {

// One set: row 0 the video manager, row n title set n. Sizes are bytes
// (sectors x 2048), in 64 bits: a title set's title files may pass 4 GiB;
// pads are sectors.
struct TitleSetRow {
  std::uint64_t ifo_size = 0;
  std::uint64_t menu_size = 0;
  std::uint64_t title_size = 0;  // all title files together; 0 for the manager
  std::uint64_t bup_size = 0;
  std::int32_t ifo_pad = 0;
  std::int32_t menu_pad = 0;   // never negative
  std::int32_t title_pad = 0;  // after the last title file; may be negative
  std::int32_t bup_pad = 0;
  std::int32_t title_parts = 0;  // title files found, 0 to 9
};

struct TitleSetFiles {
  std::uint32_t title_sets = 0;   // N, from the manager header
  std::vector<TitleSetRow> rows;  // N + 1 rows
};

// Reads the headers of the information files under
// `<folder>/VIDEO_TS/` (the folder that holds VIDEO_TS). A folder that is
// not a well-formed DVD-Video folder yields nothing; so does one whose
// title search table names another number of title sets than the manager,
// or whose paths no longer fit in 1024 characters.
std::optional<TitleSetFiles> read_title_set_files(std::string_view folder);

// Empty sectors that follow the file of this name (case-sensitive, e.g.
// VTS_03_2.VOB); 0 for names the table says nothing about.
std::int32_t title_set_file_pad(const TitleSetFiles& table, std::string_view name);

}  // namespace viz::dvd
