// Synthetic DVD-Video folders for the layout tests: information files with
// the header fields set by the test, and files of chosen sector counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../iso/iso_test_support.h"

namespace viz::dvd::testing {

using iso::testing::TempFolder;

inline void put_be(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

struct ManagerFields {
  std::uint32_t ifo_sectors = 3;
  std::uint32_t last_sector = 29;
  std::uint32_t last_ifo_sector = 2;
  std::uint32_t title_sets = 1;
  std::uint32_t menu_sector = 5;
  std::uint32_t search_table_sector = 1;
  std::vector<std::uint32_t> title_starts{30};
  std::string id = "DVDVIDEO-VMG";
};

struct TitleSetFields {
  std::uint32_t ifo_sectors = 2;
  std::uint32_t last_sector = 199;
  std::uint32_t last_ifo_sector = 1;
  std::uint32_t menu_sector = 3;
  std::uint32_t title_sector = 10;
  std::string id = "DVDVIDEO-VTS";
};

inline std::vector<std::uint8_t> manager_ifo(const ManagerFields& m) {
  std::vector<std::uint8_t> b(m.ifo_sectors * 2048, 0);
  for (std::size_t i = 0; i < m.id.size() && i < 12; ++i) b[i] = static_cast<std::uint8_t>(m.id[i]);
  put_be(b, 12, m.last_sector, 4);
  put_be(b, 28, m.last_ifo_sector, 4);
  put_be(b, 62, m.title_sets, 2);
  put_be(b, 192, m.menu_sector, 4);
  put_be(b, 196, m.search_table_sector, 4);
  const std::size_t table = m.search_table_sector * 2048;
  if (table + 8 + 12 * m.title_starts.size() <= b.size()) {
    put_be(b, table, static_cast<std::uint32_t>(m.title_starts.size()), 2);
    for (std::size_t i = 0; i < m.title_starts.size(); ++i)
      put_be(b, table + 16 + 12 * i, m.title_starts[i], 4);
  }
  return b;
}

inline std::vector<std::uint8_t> title_set_ifo(const TitleSetFields& t) {
  std::vector<std::uint8_t> b(t.ifo_sectors * 2048, 0);
  for (std::size_t i = 0; i < t.id.size() && i < 12; ++i) b[i] = static_cast<std::uint8_t>(t.id[i]);
  put_be(b, 12, t.last_sector, 4);
  put_be(b, 28, t.last_ifo_sector, 4);
  put_be(b, 192, t.menu_sector, 4);
  put_be(b, 196, t.title_sector, 4);
  return b;
}

// The sample disc of these tests, under <dir>/VIDEO_TS:
// manager: IFO 3 sectors, menu 10 sectors, BUP 3 sectors, room 30 sectors;
// title set 1: IFO 2, menu 4, titles 100 and 50, BUP 2, room 200 sectors.
inline void write_sample_disc(const TempFolder& t, const std::string& dir) {
  const std::string v = dir.empty() ? "VIDEO_TS/" : dir + "/VIDEO_TS/";
  t.bytes(v + "VIDEO_TS.IFO", manager_ifo(ManagerFields{}));
  t.file(v + "VIDEO_TS.VOB", 10 * 2048);
  t.file(v + "VIDEO_TS.BUP", 3 * 2048);
  t.bytes(v + "VTS_01_0.IFO", title_set_ifo(TitleSetFields{}));
  t.file(v + "VTS_01_0.VOB", 4 * 2048);
  t.file(v + "VTS_01_1.VOB", 100 * 2048);
  t.file(v + "VTS_01_2.VOB", 50 * 2048 + 100);  // partial sectors do not count as room
  t.file(v + "VTS_01_0.BUP", 2 * 2048);
}

}  // namespace viz::dvd::testing
