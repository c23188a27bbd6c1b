#include "drive/disc_types.h"

#include <array>

namespace viz::drive {
namespace {

struct DiscTypeRow {
  LONG type;
  std::string_view name;
  bool writeable;
};

// In value order, from -1 on.
constexpr std::array<DiscTypeRow, 12> kDiscTypes{{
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
}};

struct ProfileRow {
  std::uint32_t profile;
  LONG type;
};

constexpr std::array<ProfileRow, 12> kProfiles{{
    {kProfileNone, kDiscTypeNone},
    {kProfileCdRom, kDiscTypeCdRom},
    {kProfileCdR, kDiscTypeCdR},
    {kProfileCdRw, kDiscTypeCdRw},
    {kProfileDvdRom, kDiscTypeDvdRom},
    {kProfileDvdR, kDiscTypeDvdR},
    {kProfileDvdRam, kDiscTypeDvdRam},
    {kProfileDvdRwRestricted, kDiscTypeDvdRw},
    {kProfileDvdRwSequential, kDiscTypeDvdRw},
    {kProfileDvdPlusRw, kDiscTypeDvdPlusRw},
    {kProfileDvdPlusR, kDiscTypeDvdPlusR},
    {kProfileDvdPlusRDl, kDiscTypeDvdPlusRDl},
}};

const DiscTypeRow* find_type(LONG type) {
  if (type < kFirstDiscType || type > kLastDiscType) return nullptr;
  return &kDiscTypes[static_cast<std::size_t>(type - kFirstDiscType)];
}

}  // namespace

LONG profile_to_disc_type(std::uint32_t profile) {
  for (const ProfileRow& row : kProfiles) {
    if (row.profile == profile) return row.type;
  }
  return kDiscTypeUnknown;
}

std::optional<std::string_view> disc_type_name(LONG type) {
  const DiscTypeRow* row = find_type(type);
  if (!row) return std::nullopt;
  return row->name;
}

bool disc_type_writeable(LONG type) {
  const DiscTypeRow* row = find_type(type);
  return row && row->writeable;
}

}  // namespace viz::drive
