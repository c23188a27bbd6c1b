// What a build leaves out of the image, said aloud: each entry the scan
// skips and each DVD-Video folder laid out without its tables, with a
// reason. The image itself does not change; callers decide what to do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace viz::tree {

enum class OmissionKind {
  kUnreadable,    // its attributes cannot be read (a broken link, no access)
  kNoReadAccess,  // a file that may not be read
  kLoop,          // a link back to a folder that holds it
  kPathTooLong,   // the path passes the limit; the rest of its folder goes too
  kUnlistable,    // a folder whose listing cannot be opened, with all it holds
  kDvdTables,     // a VIDEO_TS folder whose information files cannot be used
  kLink,          // a symbolic link, and links are not followed
  // Said, but in the image: a DVD-Video file that does not lie where the
  // information files place it (`sectors` after it, or before when
  // negative), and one they place that is missing.
  kDvdMoved,
  kDvdMissing,
  // Said, but in the image: a link that brings in what lies outside the
  // source folder.
  kLinkOutside,
  // Neither a file nor a folder: no data an image could hold.
  kPipe,
  kSocket,
  kDevice,
  // On a file system the system makes up as it is read (`target` names it),
  // met through a link or a mount: its listings need not end.
  kPseudoFileSystem,
  // Said, but in the image: a file that grew while it was copied; the image
  // holds the `bytes` the scan found (`bytes_now` when the copy ended).
  kGrew,
  // Left out on purpose: its path matches an exclude pattern.
  kExcluded,
};

// Whether the entry is missing from the image (the other kinds only warn).
VIZ_API bool leaves_out(OmissionKind kind);

struct VIZ_API Omission {
  OmissionKind kind;
  // Relative to the source folder, '/' as separator.
  std::string path;
  // The system's error (a Win32 code) where that is the reason, else 0.
  std::uint32_t system_error = 0;
  // The one line that says it, e.g. "sub/link: cannot be examined (a broken
  // link, or no access)".
  std::string text() const;
  // Where a kLinkOutside link leads.
  std::string target = {};
  // How far a kDvdMoved file lies from its place.
  std::int64_t sectors = 0;
  // A kGrew file's size at the scan and after its copy.
  std::uint64_t bytes = 0;
  std::uint64_t bytes_now = 0;
};

// The omissions of one build, in the order they were met.
class VIZ_API OmissionList {
 public:
  // A new build from this source folder: the list is emptied.
  void reset(std::string_view source_folder);
  // `path` is a full source path (or one already relative to the source).
  void add(OmissionKind kind, std::string_view path, std::uint32_t system_error = 0);
  // A kLinkOutside link and where it leads; a kDvdMoved file and how far.
  void add_link_outside(std::string_view path, std::string_view target);
  void add_moved(std::string_view path, std::int64_t sectors);
  // A kPseudoFileSystem entry and the file system's name.
  void add_pseudo(std::string_view path, std::string_view file_system);
  // A kGrew file, its size at the scan and now.
  void add_grown(std::string_view path, std::uint64_t bytes, std::uint64_t bytes_now);
  const std::vector<Omission>& entries() const { return entries_; }

 private:
  std::string source_folder_;
  std::vector<Omission> entries_;
};

}  // namespace viz::tree
