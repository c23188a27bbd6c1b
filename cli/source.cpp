#include "source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "base/sector.h"
#include "iso/layout_fields.h"
#include "iso/reader.h"
#include "udf/reader.h"

namespace viz::cli {

std::uint64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> not_a_disc_image(const std::string& path) {
  const std::uint64_t size = file_size(path);
  if (size % viz::kSectorSize != 0) {
    return "its size, " + std::to_string(size) +
           " bytes, is not a whole number of 2048-byte sectors";
  }
  std::ifstream f(path, std::ios::binary);
  const auto sector_at = [&](std::uint32_t lba) {
    std::vector<std::uint8_t> b(viz::kSectorSize);
    f.clear();
    f.seekg(static_cast<std::streamoff>(std::uint64_t{lba} * viz::kSectorSize));
    if (!f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()))) {
      b.clear();
    }
    return b;
  };
  namespace id = viz::iso::descriptor;
  const std::vector<std::uint8_t> iso = sector_at(viz::iso::kFirstDescriptorSector);
  if (!iso.empty() &&
      std::equal(std::begin(viz::iso::kStandardIdentifier), std::end(viz::iso::kStandardIdentifier),
                 iso.begin() + id::kStandardId.offset)) {
    return std::nullopt;
  }
  if (viz::udf::read_anchor(sector_at(viz::udf::kFirstAnchorSector))) return std::nullopt;
  return "it holds neither an ISO 9660 volume descriptor at sector 16 nor a UDF anchor at "
         "sector 256";
}
void warn_dvd_video_mistakes(const std::string& source) {
  std::string folder = source;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  const std::string base = slash == std::string::npos ? folder : folder.substr(slash + 1);
  const auto upper = [](std::string t) {
    for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return t;
  };
  if (upper(base) == "VIDEO_TS") {
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : folder.substr(0, slash);
    std::fprintf(stderr,
                 "vizburn: warning: %s is a VIDEO_TS folder itself: its files land at the root "
                 "of the disc, in plain order, where DVD players do not look for them; give the "
                 "folder that holds it (%s) instead\n",
                 source.c_str(), parent.c_str());
    return;
  }
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "VIDEO_TS" && upper(name) == "VIDEO_TS") {
      std::fprintf(stderr,
                   "vizburn: warning: %s: DVD-Video names are upper case; this folder gets no "
                   "DVD-Video order and DVD players do not look in it: rename it to VIDEO_TS "
                   "(and its files to upper case, VIDEO_TS.IFO, ...)\n",
                   name.c_str());
    }
  }
  ::closedir(d);
}

std::size_t report_omissions(const Component& c) {
  const std::vector<viz::tree::Omission> list = c.native()->omissions();
  std::size_t entries = 0;
  std::size_t refused = 0;
  for (const viz::tree::Omission& o : list) {
    std::fprintf(stderr, "vizburn: warning: %s\n", o.text().c_str());
    if (viz::tree::leaves_out(o.kind)) ++entries;
    if (o.kind != viz::tree::OmissionKind::kLinkOutside) ++refused;
  }
  if (entries > 0) {
    std::fprintf(stderr, "%zu %s left out\n", entries, entries == 1 ? "entry" : "entries");
  }
  return refused;
}

}  // namespace viz::cli
