// The DVD-Video title set reader over arbitrary information files. The
// input is a list of records: one byte that picks the file, four bytes of
// length (little-endian), then the bytes of an information file, or, for a
// video file, nothing: the length is its size in sectors (a sparse file).
// Whatever the files say, a table that is read must keep its bounds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "dvd/title_sets.h"
#include "fuzz_check.h"

namespace {

constexpr std::array<std::string_view, 14> kFiles = {
    "VIDEO_TS.IFO", "VIDEO_TS.VOB", "VTS_01_0.IFO", "VTS_01_0.VOB", "VTS_01_1.VOB",
    "VTS_01_2.VOB", "VTS_01_3.VOB", "VTS_02_0.IFO", "VTS_02_0.VOB", "VTS_02_1.VOB",
    "VTS_03_0.IFO", "VTS_03_1.VOB", "VTS_01_9.VOB", "VTS_10_0.IFO",
};
constexpr std::size_t kMaxIfoBytes = 1 << 20;
constexpr std::uint64_t kMaxVobSectors = 1u << 22;

std::string g_folder;

bool is_ifo(std::string_view name) {
  return name.substr(name.size() - 4) == ".IFO";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/viz-fuzz-dvd-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_folder = tmpl;
  std::filesystem::create_directory(g_folder + "/VIDEO_TS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dir = g_folder + "/VIDEO_TS/";
  for (std::string_view name : kFiles) ::unlink((dir + std::string(name)).c_str());
  std::size_t at = 0;
  while (at + 5 <= size) {
    const std::string path = dir + std::string(kFiles[data[at] % kFiles.size()]);
    const std::uint32_t length = viz::get_le32(data + at + 1);
    at += 5;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    if (is_ifo(path)) {
      const std::size_t n = std::min<std::size_t>({std::size_t{length}, size - at, kMaxIfoBytes});
      if (::write(fd, data + at, n) != static_cast<ssize_t>(n)) std::abort();
      at += n;
    } else if (::ftruncate(fd, static_cast<off_t>((length % kMaxVobSectors) * 2048)) != 0) {
      std::abort();
    }
    ::close(fd);
  }

  const auto table = viz::dvd::read_title_set_files(g_folder);
  if (!table) return 0;
  VIZ_FUZZ_CHECK(table->rows.size() == std::size_t{table->title_sets} + 1);
  VIZ_FUZZ_CHECK(table->title_sets <= 0xFFFF);
  for (const viz::dvd::TitleSetRow& row : table->rows) {
    VIZ_FUZZ_CHECK(row.menu_pad >= 0);
    VIZ_FUZZ_CHECK(row.title_parts >= 0 && row.title_parts <= 9);
    for (std::uint64_t bytes : {row.ifo_size, row.menu_size, row.title_size, row.bup_size})
      VIZ_FUZZ_CHECK(bytes % 2048 == 0);
  }
  VIZ_FUZZ_CHECK(table->rows[0].title_size == 0 && table->rows[0].title_parts == 0);
  // The pad of any name is answered from the table or is 0, never read
  // past it.
  for (std::string_view name : kFiles) viz::dvd::title_set_file_pad(*table, name);
  for (std::string_view name : {"VTS_99_1.VOB", "VTS_", "VTS_0", "VIDEO_TS", "VTS_01_0.BUP"})
    viz::dvd::title_set_file_pad(*table, name);
  return 0;
}
