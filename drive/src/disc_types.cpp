/*
 * Answers questions about discs from two constant tables: one gives a disc type its name and
 * writeability, the other ties a profile number to a disc type and a set of trait bits. Profile
 * questions scan the second table, and the type found there can then be looked up in the first by
 * direct index. Nothing here changes at run time, so no lock or call order is needed. Values
 * outside the tables get a defined answer: Unknown, false or no name.
 */
#include "drive/disc_types.h"

#include <array>

namespace viz::drive {
namespace {

struct DiscTypeRow {
  std::int32_t type;
  std::string_view name;
  bool writeable;
};

// In value order, from -1 on.
constexpr std::array<DiscTypeRow, 15> kDiscTypes{{
    {kDiscTypeNone, "None", false},
    {kDiscTypeUnknown, "Unknown", false},
    {kDiscTypeCdRom, "CD-ROM", false},
    {kDiscTypeCdR, "CD-R", true},
    {kDiscTypeCdRw, "CD-RW", true},
    {kDiscTypeDvdRom, "DVD-ROM", false},
    {kDiscTypeDvdR, "DVD-R", true},
    {kDiscTypeDvdRw, "DVD-RW", true},
    {kDiscTypeDvdRam, "DVD-RAM", true},
    {kDiscTypeDvdPlusRw, "DVD+RW", true},
    {kDiscTypeDvdPlusR, "DVD+R", true},
    {kDiscTypeDvdPlusRDl, "DVD+R DL", true},
    {kDiscTypeBdRom, "BD-ROM", false},
    {kDiscTypeBdR, "BD-R", true},
    {kDiscTypeBdRe, "BD-RE", true},
}};

// kTestWrite and kNoTestWrite are not opposites: a profile may carry neither, as the CD-ROM and
// DVD-ROM rows do, and then both questions answer false.
enum ProfileTrait : unsigned {
  kCd = 1u << 0,
  kDvd = 1u << 1,
  kSequentialDash = 1u << 2,
  kTestWrite = 1u << 3,
  kNoTestWrite = 1u << 4,
  kOverwritable = 1u << 5,
  kBd = 1u << 6,
  kNotRecorded = 1u << 7,
};

struct ProfileRow {
  std::uint32_t profile;
  std::int32_t type;
  unsigned traits;
};

// Profiles may share a type: both DVD-RW rows give kDiscTypeDvdRw but differ in traits, so traits
// are asked of the profile and cannot be found from the type.
constexpr std::array<ProfileRow, 16> kProfiles{{
    {kProfileNone, kDiscTypeNone, 0},
    {kProfileCdRom, kDiscTypeCdRom, kCd},
    {kProfileCdR, kDiscTypeCdR, kCd | kTestWrite},
    {kProfileCdRw, kDiscTypeCdRw, kCd | kTestWrite},
    {kProfileDvdRom, kDiscTypeDvdRom, kDvd},
    {kProfileDvdR, kDiscTypeDvdR, kDvd | kSequentialDash | kTestWrite},
    {kProfileDvdRam, kDiscTypeDvdRam, kDvd | kNoTestWrite | kOverwritable},
    {kProfileDvdRwRestricted, kDiscTypeDvdRw, kDvd | kNoTestWrite | kOverwritable},
    {kProfileDvdRwSequential, kDiscTypeDvdRw, kDvd | kSequentialDash | kTestWrite},
    {kProfileDvdPlusRw, kDiscTypeDvdPlusRw, kDvd | kNoTestWrite | kOverwritable},
    {kProfileDvdPlusR, kDiscTypeDvdPlusR, kDvd | kNoTestWrite},
    {kProfileDvdPlusRDl, kDiscTypeDvdPlusRDl, kDvd | kNoTestWrite},
    {kProfileBdRom, kDiscTypeBdRom, kBd | kNoTestWrite},
    {kProfileBdRSequential, kDiscTypeBdR, kBd | kNoTestWrite},
    {kProfileBdRRandom, kDiscTypeBdR, kBd | kNoTestWrite | kNotRecorded},
    {kProfileBdRe, kDiscTypeBdRe, kBd | kNoTestWrite | kOverwritable},
}};

bool has_trait(std::uint32_t profile, unsigned trait) {
  for (const ProfileRow& row : kProfiles) {
    if (row.profile == profile) return (row.traits & trait) != 0;
  }
  return false;
}

const DiscTypeRow* find_type(std::int32_t type) {
  if (type < kFirstDiscType || type > kLastDiscType) return nullptr;
  // The row is found by position, so kDiscTypes must stay in value order without gaps: type -1
  // gives index 0 and type 2 gives index 3.
  return &kDiscTypes[static_cast<std::size_t>(type - kFirstDiscType)];
}

}  // namespace

std::int32_t profile_to_disc_type(std::uint32_t profile) {
  for (const ProfileRow& row : kProfiles) {
    if (row.profile == profile) return row.type;
  }
  // A profile the table lacks is Unknown, while kProfileNone has its own row and gives None.
  return kDiscTypeUnknown;
}

bool is_cd_profile(std::uint32_t profile) {
  return has_trait(profile, kCd);
}
bool is_dvd_profile(std::uint32_t profile) {
  return has_trait(profile, kDvd);
}
bool is_sequential_dash_profile(std::uint32_t profile) {
  return has_trait(profile, kSequentialDash);
}
bool is_bd_profile(std::uint32_t profile) {
  return has_trait(profile, kBd);
}
bool test_writeable_profile(std::uint32_t profile) {
  return has_trait(profile, kTestWrite);
}
// An unlisted profile answers false, so init_dvd_write goes on past its own test-write check with
// it.
bool refuses_test_write_profile(std::uint32_t profile) {
  return has_trait(profile, kNoTestWrite);
}
bool overwritable_profile(std::uint32_t profile) {
  return has_trait(profile, kOverwritable);
}
bool unrecorded_profile(std::uint32_t profile) {
  return has_trait(profile, kNotRecorded);
}

std::optional<std::string_view> disc_type_name(std::int32_t type) {
  const DiscTypeRow* row = find_type(type);
  if (!row) return std::nullopt;
  return row->name;
}

bool disc_type_writeable(std::int32_t type) {
  const DiscTypeRow* row = find_type(type);
  return row && row->writeable;
}

}  // namespace viz::drive
