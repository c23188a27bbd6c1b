// The sector: the unit of every image, disc address and UDF logical block.
#pragma once

#include <cstdint>

namespace viz {

constexpr std::uint32_t kSectorSize = 2048;
// Sector numbers count from the image start, which is sector 0 in every build.
constexpr std::uint32_t kImageStart = 0;

}  // namespace viz
