// The sector: the unit of every image, disc address and UDF logical block.
#pragma once

#include <cstdint>

namespace viz {

constexpr std::uint32_t kSectorSize = 2048;
// Sector numbers count from the image start, which is sector 0 in every build.
constexpr std::uint32_t kImageStart = 0;

// The whole sectors that `bytes` take, the last one partly filled; in 64
// bits, so a size just under 4 GiB does not wrap.
constexpr std::uint64_t sectors_for(std::uint64_t bytes) {
  return (bytes + kSectorSize - 1) / kSectorSize;
}

}  // namespace viz
