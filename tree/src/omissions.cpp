/*
 * Keeps the list of what a build leaves out or warns about, and turns each item into one line of
 * text. An omission is stored as a kind plus a few raw values, and its sentence is put together
 * from a table of wordings only when asked for. Paths are cut down to the source folder as they
 * are added, so reset has to come before the first add of a build.
 */
#include "tree/omissions.h"

#include <array>
#include <cstdio>

#include "platform/com.h"

namespace viz::tree {

namespace {

struct Wording {
  OmissionKind kind;
  std::string_view separator;
  std::string_view reason;
};

// Rows are found by kind, so their order is free. A new kind needs its own row and a higher array
// size, or its text is the bare path.
constexpr std::array<Wording, 16> kWordings = {{
    {OmissionKind::kUnreadable, ": ", "cannot be examined (a broken link, or no access): left out"},
    {OmissionKind::kNoReadAccess, ": ", "cannot be read (no read permission): left out"},
    {OmissionKind::kLoop, ": ", "a link back to a folder that holds it: left out"},
    {OmissionKind::kPathTooLong, ": ",
     "the path passes 1,024 characters: left out, with the names listed after it in its folder"},
    {OmissionKind::kUnlistable, ": ", "left out, with all it holds"},
    {OmissionKind::kDvdTables, " ", "could not be used: DVD players may not play this image"},
    {OmissionKind::kLink, ": ", "a symbolic link (links are not followed): left out"},
    {OmissionKind::kLinkOutside, ": ", "a link that leads out of the source folder, to "},
    {OmissionKind::kDvdMoved, ": ", "where the information files place it"},
    {OmissionKind::kDvdMissing, ": ",
     "missing, though the information files place it: DVD players that seek to it may fail"},
    {OmissionKind::kPipe, ": ", "a named pipe (FIFO), not a file: left out"},
    {OmissionKind::kSocket, ": ", "a socket, not a file: left out"},
    {OmissionKind::kDevice, ": ", "a device, not a file: left out"},
    {OmissionKind::kPseudoFileSystem, ": ",
     " file system, which the kernel makes up as it is read: left out"},
    {OmissionKind::kGrew, ": ", " bytes while the image was being written: the image holds its "},
    {OmissionKind::kExcluded, ": ", "matches an exclude pattern: left out"},
}};

// Why a folder cannot be listed, in the words of its system error.
std::string listing_failure(std::uint32_t error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "cannot be listed (no access): ";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "cannot be listed (it is gone): ";
    default: {
      // The longest result, with a ten-digit code, is 44 characters and the terminator, so it
      // fits.
      char code[64];
      std::snprintf(code, sizeof code, "cannot be listed (system error %u): ", error);
      return code;
    }
  }
}

}  // namespace

// Lists the kinds that only warn, so a kind added to the enum counts as left out until it is named
// here.
bool leaves_out(OmissionKind kind) {
  return kind != OmissionKind::kDvdTables && kind != OmissionKind::kLinkOutside &&
         kind != OmissionKind::kDvdMoved && kind != OmissionKind::kDvdMissing &&
         kind != OmissionKind::kGrew;
}

std::string Omission::text() const {
  for (const Wording& w : kWordings) {
    if (w.kind != kind) continue;
    // The distance comes before the reason: sectors of -3 gives "lies 3 sectors before where the
    // information files place it".
    if (kind == OmissionKind::kDvdMoved) {
      const std::uint64_t n =
          sectors < 0 ? static_cast<std::uint64_t>(-sectors) : static_cast<std::uint64_t>(sectors);
      return path + std::string(w.separator) + "lies " + std::to_string(n) +
             (n == 1 ? " sector " : " sectors ") + (sectors < 0 ? "before " : "after ") +
             std::string(w.reason) + ": DVD players that seek by them may fail";
    }
    std::string out = path + std::string(w.separator);
    if (kind == OmissionKind::kPseudoFileSystem) out += "on the " + target;
    // The size at the scan appears twice, since that is how much the image holds: 10 and 12 give
    // "grew from 10 to 12 bytes while the image was being written: the image holds its first 10
    // bytes".
    if (kind == OmissionKind::kGrew) {
      return out + "grew from " + std::to_string(bytes) + " to " + std::to_string(bytes_now) +
             std::string(w.reason) + "first " + std::to_string(bytes) + " bytes";
    }
    if (kind == OmissionKind::kUnlistable) out += listing_failure(system_error);
    out += std::string(w.reason);
    if (kind == OmissionKind::kLinkOutside) out += target + ": its files are in the image";
    return out;
  }
  return path;
}

void OmissionList::reset(std::string_view source_folder) {
  // Trailing slashes go so that "/src/" and "/src" cut paths alike; a lone "/" stays.
  source_folder_ = std::string(source_folder);
  while (source_folder_.size() > 1 && source_folder_.back() == '/') source_folder_.pop_back();
  entries_.clear();
}

void OmissionList::add(OmissionKind kind, std::string_view path, std::uint32_t system_error) {
  // With source "/src", "/src/a/b" becomes "a/b". A path equal to the source, or one that does not
  // start with it, is kept whole.
  if (!source_folder_.empty() && path.size() > source_folder_.size() &&
      path.substr(0, source_folder_.size()) == source_folder_) {
    path.remove_prefix(source_folder_.size());
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  }
  // The braces fill the first three fields in the order Omission declares them; the rest keep
  // their defaults.
  entries_.push_back({kind, std::string(path), system_error});
}

void OmissionList::add_link_outside(std::string_view path, std::string_view target) {
  add(OmissionKind::kLinkOutside, path);
  // add appends exactly one entry on every call, so back() is the one just made.
  entries_.back().target = std::string(target);
}

void OmissionList::add_pseudo(std::string_view path, std::string_view file_system) {
  add(OmissionKind::kPseudoFileSystem, path);
  entries_.back().target = std::string(file_system);
}

void OmissionList::add_grown(std::string_view path, std::uint64_t bytes, std::uint64_t bytes_now) {
  add(OmissionKind::kGrew, path);
  entries_.back().bytes = bytes;
  entries_.back().bytes_now = bytes_now;
}

void OmissionList::add_moved(std::string_view path, std::int64_t sectors) {
  add(OmissionKind::kDvdMoved, path);
  entries_.back().sectors = sectors;
}

}  // namespace viz::tree
