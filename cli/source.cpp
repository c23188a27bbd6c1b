/*
 * Reads SOURCE arguments into graft points, checks that a path can be used or holds a disc image,
 * and words the warnings around a build. The functions keep no state of their own between calls;
 * what links them is passed by the caller. The list that warn_dvd_video_mistakes returns is meant
 * for report_omissions, which leaves those tables unsaid when it goes through the component's
 * omissions, so the first runs on the source folder and the second after the build. Problems go to
 * stderr, while the return values carry the exit code, the reason or the count.
 */
#include "source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/sector.h"
#include "commands.h"
#include "iso/layout_fields.h"
#include "iso/reader.h"
#include "platform/fs.h"
#include "udf/reader.h"

namespace viz::cli {

// A failed stat gives 0, the same as an empty file, so a caller that must tell the two apart needs
// another check.
std::uint64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each argument is read once, left to right. The first bare '=' ends the target and later ones
// belong to the path: "docs=/home/a=b" gives target "docs" and source "/home/a=b". With no bare
// '=' the target stays empty and the whole text is the source.
SourceArgs parse_sources(const std::vector<std::string>& args) {
  SourceArgs out;
  for (const std::string& arg : args) {
    viz::burner::SourceGraft g;
    std::string text;
    bool split = false;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      // A backslash is an escape just before '=', and stays an ordinary character elsewhere, so
      // "C:\dir" passes through unchanged. The extra step of i skips the '=' that was taken, which
      // would otherwise be seen as the split.
      if (arg[i] == '\\' && i + 1 < arg.size() && arg[i + 1] == '=') {
        text += '=';
        ++i;
      } else if (arg[i] == '=' && !split) {
        g.target = text;
        text.clear();
        split = true;
      } else {
        text += arg[i];
      }
    }
    // What remains after the last split is the path. A target of "/" alone is stripped to nothing
    // below and so counts as no graft point in single().
    g.source = text;
    // "/docs" and "docs" are the same place in the image.
    while (!g.target.empty() && g.target.front() == '/') g.target.erase(g.target.begin());
    out.grafts.push_back(std::move(g));
  }
  return out;
}

// A folder is opened for listing, since stat can succeed on one whose entries may not be read.
// Anything else that stat finds is accepted without being opened.
std::optional<int> unusable_source(const char* command, const std::string& source, bool json) {
  struct stat st;
  std::string why;
  if (::stat(source.c_str(), &st) != 0) {
    // ENOTDIR means that a part of the path before the last is no folder, so it is told as a
    // missing path too. errno has to be read here, before another call can change it.
    why = errno == ENOENT || errno == ENOTDIR
              ? "no such file or folder"
              : std::string("cannot be read: ") + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    // The platform's listing takes the UTF-8 name on every system.
    viz::fs::DirectoryListing listing;
    const DWORD error = listing.open(source);
    if (error == 0) return std::nullopt;
    why = "the folder cannot be listed: " + (error == ERROR_ACCESS_DENIED
                                                 ? std::string(std::strerror(EACCES))
                                                 : explain(HRESULT_FROM_WIN32(error)));
  } else {
    return std::nullopt;
  }
  std::fprintf(stderr, "vizburn %s: %s: %s\n", command, source.c_str(), why.c_str());
  if (json) print_failure_json(command, kExitFailed, "no-source", source + ": " + why);
  return kExitFailed;
}

// The size is tested first because it needs no read of the contents. After that one of the two
// marks is enough: the ISO 9660 identifier, or else the UDF anchor.
std::optional<std::string> not_a_disc_image(const std::string& path) {
  const std::uint64_t size = file_size(path);
  if (size % viz::kSectorSize != 0) {
    return "its size, " + std::to_string(size) +
           " bytes, is not a whole number of 2048-byte sectors";
  }
  std::ifstream f(file_path(path), std::ios::binary);
  // Gives one whole sector, or an empty vector when the file ends before it. clear() drops the
  // end-of-file state of an earlier short read, which would make the next read fail as well.
  // Sector 16 starts at byte 32768.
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
namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which the bytes of a UTF-8 name can be where char is signed.
std::string upper(std::string t) {
  for (char& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return t;
}

// VIDEO_TS.IFO, VIDEO_TS.BUP, VIDEO_TS.VOB, VTS_nn_n.IFO, ...: the names
// DVD players look for, in upper case.
bool dvd_video_file_name(const std::string& name) {
  // Both forms are 8 characters, a dot and 3 more, hence the 12. In VTS_01_0.IFO positions 4, 5
  // and 7 must be digits and position 6 the underscore. The size test comes first, so the fixed
  // indexes below stay in range.
  const std::string u = upper(name);
  if (u.size() != 12 || u[8] != '.') return false;
  const std::string ext = u.substr(9);
  if (ext != "IFO" && ext != "BUP" && ext != "VOB") return false;
  if (u.compare(0, 8, "VIDEO_TS") == 0) return true;
  return u.compare(0, 4, "VTS_") == 0 && std::isdigit(static_cast<unsigned char>(u[4])) &&
         std::isdigit(static_cast<unsigned char>(u[5])) && u[6] == '_' &&
         std::isdigit(static_cast<unsigned char>(u[7]));
}

// Sorted, so that warnings come in the same order whatever order the file system lists in. A
// folder that cannot be opened gives an empty list, not an error.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  viz::fs::DirectoryListing listing;
  if (listing.open(folder) == 0) {
    for (std::string name; listing.next(name);) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Three cases in turn: the source is itself the VIDEO_TS folder, which ends the check; a folder at
// its top has the name in other case; or files inside a proper VIDEO_TS do. If the path cannot be
// resolved, the first case is skipped and the others still run.
std::vector<std::string> warn_dvd_video_mistakes(const std::string& source) {
  // The folder as it resolves: "." inside VIDEO_TS, "VIDEO_TS/." and a link
  // to it are the VIDEO_TS folder all the same.
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(source, ec);
  if (!ec && upper(resolved.filename().string()) == "VIDEO_TS") {
    std::fprintf(stderr,
                 "vizburn: warning: %s is a VIDEO_TS folder itself: its files land at the root "
                 "of the disc, in plain order, where DVD players do not look for them; give the "
                 "folder that holds it (%s) instead\n",
                 source.c_str(), resolved.parent_path().string().c_str());
    return {};
  }
  std::vector<std::string> explained;
  const std::vector<std::string> top = names_in(source);
  for (const std::string& name : top) {
    if (name != "VIDEO_TS" && upper(name) == "VIDEO_TS") {
      std::fprintf(stderr,
                   "vizburn: warning: %s: DVD-Video names are upper case; this folder gets no "
                   "DVD-Video order and DVD players do not look in it: rename it to VIDEO_TS "
                   "(and its files to upper case, VIDEO_TS.IFO, ...)\n",
                   name.c_str());
    }
  }
  // The comparison is exact, so a folder named video_ts has had its warning above and its files
  // are not looked at.
  if (std::find(top.begin(), top.end(), "VIDEO_TS") == top.end()) return explained;
  const std::vector<std::string> files = names_in(source + "/VIDEO_TS");
  for (const std::string& name : files) {
    const std::string wanted = upper(name);
    if (name == wanted || !dvd_video_file_name(name)) continue;
    std::fprintf(stderr,
                 "vizburn: warning: VIDEO_TS/%s: DVD-Video file names are upper case; DVD "
                 "players do not find this file: rename it to %s\n",
                 name.c_str(), wanted.c_str());
    // Its tables unread because of the name: said here, not again.
    if (std::find(files.begin(), files.end(), wanted) == files.end()) {
      explained.push_back("VIDEO_TS/" + wanted);
    }
  }
  return explained;
}

// An omission already explained loses its warning line but is still counted, so the totals and the
// result do not depend on what was said before. Entries left out and omissions refused are
// separate counts: an excluded entry never adds to the second.
std::size_t report_omissions(const Component& c, const std::vector<std::string>& explained) {
  const std::vector<viz::tree::Omission> list = c.native()->omissions();
  std::size_t entries = 0;
  std::size_t refused = 0;
  for (const viz::tree::Omission& o : list) {
    const bool said = o.kind == viz::tree::OmissionKind::kDvdTables &&
                      std::find(explained.begin(), explained.end(), o.path) != explained.end();
    if (!said) std::fprintf(stderr, "vizburn: warning: %s\n", o.text().c_str());
    if (viz::tree::leaves_out(o.kind)) ++entries;
    // Leaving out what was asked to be left out, or a link going out, is
    // no loss --strict refuses.
    if (o.kind != viz::tree::OmissionKind::kLinkOutside &&
        o.kind != viz::tree::OmissionKind::kExcluded) {
      ++refused;
    }
  }
  if (entries > 0) {
    std::fprintf(stderr, "%zu %s left out\n", entries, entries == 1 ? "entry" : "entries");
  }
  return refused;
}

}  // namespace viz::cli
