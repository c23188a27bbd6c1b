/*
 * Records where an image departs from its source folder and words each case as one line of text.
 * reset comes before the first add, since add cuts the source folder from the front of the path it
 * stores. text builds the sentence later, from a table searched by kind.
 */
#include "iso/omissions.h"

#include <array>

namespace viz::iso {

namespace {

struct Wording {
  OmissionKind kind;
  std::string_view separator;
  std::string_view reason;
};

// Found by kind, so the order is free. Two reasons are fragments that text completes: kLinkOutside
// stops before the target, and kDvdMoved needs the distance in front.
constexpr std::array<Wording, 9> kWordings = {{
    {OmissionKind::kUnreadable, ": ", "cannot be examined (a broken link, or no access): left out"},
    {OmissionKind::kNoReadAccess, ": ", "cannot be read (no read permission): left out"},
    {OmissionKind::kLoop, ": ", "a link back to a folder that holds it: left out"},
    {OmissionKind::kPathTooLong, ": ",
     "the path passes 1,024 characters: left out, with the names listed after it in its folder"},
    {OmissionKind::kDvdTables, " ", "could not be used: DVD players may not play this image"},
    {OmissionKind::kLink, ": ", "a symbolic link (links are not followed): left out"},
    {OmissionKind::kLinkOutside, ": ", "a link that leads out of the source folder, to "},
    {OmissionKind::kDvdMoved, ": ", "where the information files place it"},
    {OmissionKind::kDvdMissing, ": ",
     "missing, though the information files place it: DVD players that seek to it may fail"},
}};

}  // namespace

// A kind not named here counts as left out, so a new kind that only warns must be added.
bool leaves_out(OmissionKind kind) {
  return kind != OmissionKind::kDvdTables && kind != OmissionKind::kLinkOutside &&
         kind != OmissionKind::kDvdMoved && kind != OmissionKind::kDvdMissing;
}

std::string Omission::text() const {
  for (const Wording& w : kWordings) {
    if (w.kind != kind) continue;
    if (kind == OmissionKind::kDvdMoved) {
      // The sign gives only the direction: -1 reads "lies 1 sector before where the information
      // files place it".
      const std::uint64_t n =
          sectors < 0 ? static_cast<std::uint64_t>(-sectors) : static_cast<std::uint64_t>(sectors);
      return path + std::string(w.separator) + "lies " + std::to_string(n) +
             (n == 1 ? " sector " : " sectors ") + (sectors < 0 ? "before " : "after ") +
             std::string(w.reason) + ": DVD players that seek by them may fail";
    }
    std::string line = path + std::string(w.separator) + std::string(w.reason);
    if (kind == OmissionKind::kLinkOutside) line += target + ": its files are in the image";
    return line;
  }
  // A kind without a row in the table still gives its bare path.
  return path;
}

void OmissionList::reset(std::string_view source_folder) {
  // "/src/" and "/src" end up alike, while a lone "/" stays. An empty folder leaves later paths
  // whole.
  source_folder_ = std::string(source_folder);
  while (source_folder_.size() > 1 && source_folder_.back() == '/') source_folder_.pop_back();
  entries_.clear();
}

void OmissionList::add(OmissionKind kind, std::string_view path, std::string_view target,
                       std::int64_t sectors) {
  // With "/src" as the folder, "/src/a/b.txt" is stored as "a/b.txt"; the folder's own path stays
  // whole.
  if (!source_folder_.empty() && path.size() > source_folder_.size() &&
      path.substr(0, source_folder_.size()) == source_folder_) {
    path.remove_prefix(source_folder_.size());
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  }
  entries_.push_back({kind, std::string(path), std::string(target), sectors});
}

}  // namespace viz::iso
