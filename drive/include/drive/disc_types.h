// The disc type vocabulary of the interface (ZKVIZIvidev_DiscType) and the
// MMC profile numbers the component tells apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "mmc/profiles.h"
#include "platform/com.h"

namespace viz::drive {

// MMC profile numbers (GET CONFIGURATION current profile), as mmc/ names them.
constexpr std::uint32_t kProfileNone = mmc::profile::kNone;
constexpr std::uint32_t kProfileCdRom = mmc::profile::kCdRom;
constexpr std::uint32_t kProfileCdR = mmc::profile::kCdR;
constexpr std::uint32_t kProfileCdRw = mmc::profile::kCdRw;
constexpr std::uint32_t kProfileDvdRom = mmc::profile::kDvdRom;
constexpr std::uint32_t kProfileDvdR = mmc::profile::kDvdR;
constexpr std::uint32_t kProfileDvdRam = mmc::profile::kDvdRam;
constexpr std::uint32_t kProfileDvdRwRestricted = mmc::profile::kDvdRwRestricted;
constexpr std::uint32_t kProfileDvdRwSequential = mmc::profile::kDvdRwSequential;
constexpr std::uint32_t kProfileDvdPlusRw = mmc::profile::kDvdPlusRw;
constexpr std::uint32_t kProfileDvdPlusR = mmc::profile::kDvdPlusR;
constexpr std::uint32_t kProfileDvdPlusRDl = mmc::profile::kDvdPlusRDl;
constexpr std::uint32_t kProfileBdRom = mmc::profile::kBdRom;
constexpr std::uint32_t kProfileBdRSequential = mmc::profile::kBdRSequential;
constexpr std::uint32_t kProfileBdRRandom = mmc::profile::kBdRRandom;
constexpr std::uint32_t kProfileBdRe = mmc::profile::kBdRe;

// ZKVIZIvidev_DiscType values.
enum DiscType : std::int32_t {
  kDiscTypeNone = -1,
  kDiscTypeUnknown = 0,
  kDiscTypeCdRom = 1,
  kDiscTypeCdR = 2,
  kDiscTypeCdRw = 3,
  kDiscTypeDvdRom = 4,
  kDiscTypeDvdR = 5,
  kDiscTypeDvdRw = 6,
  kDiscTypeDvdRam = 7,
  kDiscTypeDvdPlusRw = 8,
  kDiscTypeDvdPlusR = 9,
  kDiscTypeDvdPlusRDl = 10,
  kDiscTypeBdRom = 11,
  kDiscTypeBdR = 12,
  kDiscTypeBdRe = 13,
};
constexpr std::int32_t kFirstDiscType = kDiscTypeNone;
constexpr std::int32_t kLastDiscType = kDiscTypeBdRe;

// 0000h gives None, a profile the vocabulary does not name gives Unknown.
std::int32_t profile_to_disc_type(std::uint32_t profile);

// What the drive layer tells apart by profile; a profile not named above
// has none of these.
// CD-ROM, CD-R, CD-RW.
bool is_cd_profile(std::uint32_t profile);
// DVD-ROM to DVD-RW sequential, DVD+RW, DVD+R, DVD+R DL.
bool is_dvd_profile(std::uint32_t profile);
// DVD-R and DVD-RW sequential: recorded session at once, in written parts.
bool is_sequential_dash_profile(std::uint32_t profile);
// CD-R, CD-RW, DVD-R, DVD-RW sequential: a test write can simulate them.
bool test_writeable_profile(std::uint32_t profile);
// BD-ROM, BD-R (both recording modes), BD-RE.
bool is_bd_profile(std::uint32_t profile);
// DVD+RW, DVD+R, DVD+R DL, DVD-RAM, DVD-RW restricted overwrite and the BD
// media: drives refuse a test write on them. (A profile not named is left to
// the drive.)
bool refuses_test_write_profile(std::uint32_t profile);
// DVD-RAM, DVD-RW restricted overwrite, DVD+RW, BD-RE: recorded over in
// place, whatever their disc status says.
bool overwritable_profile(std::uint32_t profile);
// A recordable kind of disc that this component does not record: BD-R in
// random recording mode (its defect management and its pseudo-overwrite
// are not handled here).
bool unrecorded_profile(std::uint32_t profile);

// The name of a disc type value ("DVD+R DL"), none outside -1..13.
std::optional<std::string_view> disc_type_name(std::int32_t type);
// Whether the type is a recordable kind; false outside -1..13.
bool disc_type_writeable(std::int32_t type);

}  // namespace viz::drive
