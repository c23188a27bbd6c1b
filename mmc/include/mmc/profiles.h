// MMC profile numbers (MMC-5 5.3.1): what GET CONFIGURATION reports as the
// current profile and lists in the Profile List feature.
#pragma once

#include <cstdint>

namespace viz::mmc::profile {

constexpr std::uint16_t kNone = 0x0000;
constexpr std::uint16_t kCdRom = 0x0008;
constexpr std::uint16_t kCdR = 0x0009;
constexpr std::uint16_t kCdRw = 0x000A;
constexpr std::uint16_t kDvdRom = 0x0010;
constexpr std::uint16_t kDvdR = 0x0011;
constexpr std::uint16_t kDvdRam = 0x0012;
constexpr std::uint16_t kDvdRwRestricted = 0x0013;
constexpr std::uint16_t kDvdRwSequential = 0x0014;
constexpr std::uint16_t kDvdPlusRw = 0x001A;
constexpr std::uint16_t kDvdPlusR = 0x001B;
constexpr std::uint16_t kDvdPlusRDl = 0x002B;
constexpr std::uint16_t kBdRom = 0x0040;
constexpr std::uint16_t kBdRSequential = 0x0041;
constexpr std::uint16_t kBdRRandom = 0x0042;
constexpr std::uint16_t kBdRe = 0x0043;

}  // namespace viz::mmc::profile
