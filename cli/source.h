// What a SOURCE is and what its image leaves out, told before and after a
// job the same way by every command that takes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "component.h"

namespace viz::cli {

// 0 when it cannot be read.
std::uint64_t file_size(const std::string& path);
bool is_regular_file(const std::string& path);

// Why a SOURCE file is no disc image, or nothing when it is one: a disc
// image shows the standard identifier in its first ISO 9660 volume
// descriptor or an anchor volume descriptor pointer at the UDF anchor.
std::optional<std::string> not_a_disc_image(const std::string& path);

// The DVD-Video folder mistakes that give a disc players do not play: the
// VIDEO_TS folder itself as SOURCE, or a video_ts folder not in upper case.
// One warning line each, with what to do instead.
void warn_dvd_video_mistakes(const std::string& source);

// One warning line per omission of the component's last build, then how
// many entries were left out. Returns the number of omissions that --strict
// refuses: all but a link that leads out of the source, which only warns.
std::size_t report_omissions(const Component& c);

}  // namespace viz::cli
