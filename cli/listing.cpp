/*
 * Shows what a composed image contains and which common discs it fits on, each as text and as
 * JSON. Both listings read the component's image_listing, and both fit reports go through the same
 * table and the same fits test, so the two forms agree.
 */
#include "listing.h"

#include <cstdio>
#include <vector>

namespace viz::cli {
namespace {

using nlohmann::json;

// The common discs and their user data sectors: an 80-minute CD-R, a
// single- and a dual-layer DVD, a single-layer BD without spare areas.
struct CommonDisc {
  // Serves as the key in fit_json as well as the name in fit_words, so changing it changes the
  // JSON output.
  const char* name;
  // Display text only; the comparison uses the sector count.
  const char* size;
  std::uint32_t sectors;
};
constexpr CommonDisc kCommonDiscs[] = {
    {"CD", "700 MB", 359849},
    {"DVD", "4.7 GB", 2295104},
    {"DVD DL", "8.5 GB", 4173824},
    {"BD", "25 GB", 12219392},
};

// Every disc receives whole 16-sector blocks.
bool fits(std::uint32_t sectors, std::uint32_t capacity) {
  // Rounds up to a multiple of 16 before comparing: 359841 sectors become 359856 and miss the CD's
  // 359849, though the bare count is smaller. The 64-bit sum keeps counts near the 32-bit limit
  // from wrapping to a small number.
  return (std::uint64_t{sectors} + 15) / 16 * 16 <= capacity;
}

}  // namespace

// Units are decimal, as on disc packaging: 1500 gives "1.5 kB" and 4700000000 gives "4.70 GB".
std::string human_size(std::uint64_t bytes) {
  char text[32];
  const double b = static_cast<double>(bytes);
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%.1f kB", b / 1e3);
  } else if (bytes < 1000000000) {
    std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", b / 1e9);
  }
  return text;
}

void print_listing(const Component& c) {
  const std::vector<viz::burner::ImageListEntry> list = c.native()->image_listing();
  std::size_t files = 0;
  std::size_t folders = 0;
  std::size_t dvd = 0;
  // The widths match those of the rows below and must change together. A path over 40 characters
  // is not cut; it pushes the UDF column to the right.
  std::printf("%10s %14s  %-40s %s\n", "sector", "bytes", "ISO 9660", "UDF");
  for (const viz::burner::ImageListEntry& e : list) {
    const std::string iso = e.directory ? e.iso_path + "/" : e.iso_path;
    const std::string udf = e.directory ? e.udf_path + "/" : e.udf_path;
    std::printf("%10u %14llu  %-40s %s%s\n", e.first_sector,
                static_cast<unsigned long long>(e.size), iso.c_str(), udf.c_str(),
                e.dvd_video ? "  (DVD-Video order)" : "");
    (e.directory ? folders : files) += 1;
    dvd += e.dvd_video ? 1 : 0;
  }
  std::printf("%zu %s, %zu %s", files, files == 1 ? "file" : "files", folders,
              folders == 1 ? "folder" : "folders");
  if (dvd > 0) std::printf(" (%zu DVD-Video %s in player order)", dvd, dvd == 1 ? "file" : "files");
  std::printf("\n");
}

json listing_json(const Component& c) {
  json list = json::array();
  for (const viz::burner::ImageListEntry& e : c.native()->image_listing()) {
    // Paths go out as the component gives them, without the '/' that the text listing adds to
    // folders; "directory" tells them apart.
    list.push_back({{"iso", e.iso_path},
                    {"udf", e.udf_path},
                    {"source", e.source_path},
                    {"directory", e.directory},
                    {"bytes", e.size},
                    {"sector", e.first_sector},
                    {"dvd_video", e.dvd_video}});
  }
  return list;
}

std::string fit_words(std::uint32_t sectors) {
  std::string yes;
  std::string no;
  for (const CommonDisc& d : kCommonDiscs) {
    // The reference picks the list that this disc joins, so both keep the table's order. For
    // 3000000 sectors the result is "fits on DVD DL (8.5 GB), BD (25 GB); too large for CD (700
    // MB), DVD (4.7 GB)".
    std::string& list = fits(sectors, d.sectors) ? yes : no;
    if (!list.empty()) list += ", ";
    list += std::string(d.name) + " (" + d.size + ")";
  }
  if (no.empty()) return "fits on " + yes;
  if (yes.empty()) return "too large for " + no;
  return "fits on " + yes + "; too large for " + no;
}

json fit_json(std::uint32_t sectors) {
  json j = json::object();
  // Every disc of the table gets a key with true or false, so a reader need not handle a missing
  // one.
  for (const CommonDisc& d : kCommonDiscs) j[d.name] = fits(sectors, d.sectors);
  return j;
}

}  // namespace viz::cli
