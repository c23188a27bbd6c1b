// What a SOURCE is and what its image leaves out, told before and after a
// job the same way by every command that takes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "burner/diagnostics.h"
#include "component.h"

namespace viz::cli {

// 0 when it cannot be read.
std::uint64_t file_size(const std::string& path);
bool is_regular_file(const std::string& path);

// The SOURCE arguments: "PATH" (a folder's contents at the root, or a
// file), or a graft point "IN/IMAGE=PATH" ("\=" is an '=' of the path).
struct SourceArgs {
  std::vector<viz::burner::SourceGraft> grafts;
  // One PATH and no graft point: the component's InputPath, a folder at
  // the root or an image file, as ever.
  bool single() const { return grafts.size() == 1 && grafts[0].target.empty(); }
  const std::string& first() const { return grafts.front().source; }
};
SourceArgs parse_sources(const std::vector<std::string>& args);

// A SOURCE that cannot be used at all, told the one way every command
// tells it: "vizburn COMMAND: SOURCE: why" on stderr and, with `json`, the
// failure's object ("no-source"). Returns kExitFailed then; nothing for a
// source that can be read.
std::optional<int> unusable_source(const char* command, const std::string& source, bool json);

// Why a SOURCE file is no disc image, or nothing when it is one: a disc
// image shows the standard identifier in its first ISO 9660 volume
// descriptor or an anchor volume descriptor pointer at the UDF anchor.
std::optional<std::string> not_a_disc_image(const std::string& path);

// The DVD-Video folder mistakes that give a disc players do not play: the
// VIDEO_TS folder itself as SOURCE, or a video_ts folder not in upper case.
// One warning line each, with what to do instead; the folder is judged as
// it resolves. Returns the paths of the DVD-Video tables that the warnings
// explain (a lower-case video_ts.ifo leaves VIDEO_TS/VIDEO_TS.IFO unread).
std::vector<std::string> warn_dvd_video_mistakes(const std::string& source);

// One warning line per omission of the component's last build, then how
// many entries were left out. Returns the number of omissions that --strict
// refuses: all but a link that leads out of the source, which only warns.
// The unread DVD-Video tables of `explained` are not said again.
std::size_t report_omissions(const Component& c, const std::vector<std::string>& explained = {});

}  // namespace viz::cli
