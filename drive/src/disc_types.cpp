#include "drive/disc_types.h"

#include <array>

#include "media_rules.h"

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

// Shorthands for the rows below.
constexpr Family kNoFamily = Family::kNone;
constexpr Family kCd = Family::kCd;
constexpr Family kDvd = Family::kDvd;
constexpr Family kBd = Family::kBd;
constexpr TestWrite kDrive = TestWrite::kLeftToDrive;
constexpr TestWrite kSimulates = TestWrite::kSimulates;
constexpr TestWrite kRefused = TestWrite::kRefused;
constexpr Format kFull = Format::kFullFormat;
constexpr Format kOffered = Format::kOffered;
constexpr Preparation kNoPreparation = Preparation::kNone;
constexpr Preparation kFormat = Preparation::kFormat;
constexpr Preparation kFormatBlank = Preparation::kFormatWhenBlank;
constexpr Room kTrackRoom = Room::kBlankTrack;
constexpr Room kFullRoom = Room::kFullFormat;
constexpr Room kFormatRoom = Room::kFormatted;
constexpr Room kOfferRoom = Room::kFormattedOrOffer;
constexpr ReserveTrack kNoReserve = ReserveTrack::kNever;
constexpr ReserveTrack kReserve = ReserveTrack::kAlways;
constexpr ReserveTrack kCdReserve = ReserveTrack::kUnlessDeclined;
constexpr Erase kBlank = Erase::kBlank;
constexpr Erase kFormatErase = Erase::kFormat;
constexpr DiscStep kFlush = DiscStep::kFlushCache;
constexpr DiscStep kTrack = DiscStep::kCloseTrack;
constexpr DiscStep kSession = DiscStep::kCloseSession;
constexpr DiscStep kFinal = DiscStep::kFinalizeSession;
constexpr DiscStep kWait = DiscStep::kWaitFormat;
constexpr std::uint8_t kClose = mmc::close_track_session_cdb::kCloseSession;
constexpr std::uint8_t kPlusFinal = mmc::close_track_session_cdb::kCloseSessionFinalize;
constexpr std::uint8_t kDiscFinal = mmc::close_track_session_cdb::kFinalizeDisc;

// What most discs get: a track reserved and closed, the session finalized;
// after a failure the track and the session closed, the disc left open.
constexpr Steps kTrackClosing = steps(kFlush, kTrack, kFinal);
constexpr Steps kTrackAbort = steps(kFlush, kTrack, kSession);
constexpr Steps kEraseAbort = steps(kSession, kWait);

// clang-format off
// One row per profile. Columns: profile, disc type, family, test write,
// overwritable, sequential, refused, format, preparation, room, write
// parameters, reserve track, finalize function, closing, abort, erase,
// erase finish, erase abort.
constexpr MediumRow kMedia[] = {
    {kProfileNone, kDiscTypeNone, kNoFamily, kDrive, false, false, false, kFull, kNoPreparation,
     kTrackRoom, true, kReserve, kClose, kTrackClosing, kTrackAbort, kBlank, steps(), kEraseAbort},
    {kProfileCdRom, kDiscTypeCdRom, kCd, kDrive, false, false, false, kFull, kNoPreparation,
     kTrackRoom, true, kCdReserve, kClose, kTrackClosing, kTrackAbort, kBlank, steps(), kEraseAbort},
    {kProfileCdR, kDiscTypeCdR, kCd, kSimulates, false, false, false, kFull, kNoPreparation,
     kTrackRoom, true, kCdReserve, kClose, kTrackClosing, kTrackAbort, kBlank, steps(), kEraseAbort},
    {kProfileCdRw, kDiscTypeCdRw, kCd, kSimulates, false, false, false, kFull, kNoPreparation,
     kTrackRoom, true, kCdReserve, kClose, kTrackClosing, kTrackAbort, kBlank, steps(), kEraseAbort},
    {kProfileDvdRom, kDiscTypeDvdRom, kDvd, kDrive, false, false, false, kFull, kNoPreparation,
     kTrackRoom, true, kReserve, kClose, kTrackClosing, kTrackAbort, kBlank, steps(), kEraseAbort},
    // The flush closes the disc.
    {kProfileDvdR, kDiscTypeDvdR, kDvd, kSimulates, false, true, false, kFull, kNoPreparation,
     kTrackRoom, true, kReserve, kClose, steps(kFlush), steps(kFlush, kSession), kBlank, steps(),
     kEraseAbort},
    {kProfileDvdRam, kDiscTypeDvdRam, kDvd, kRefused, true, false, false, kFull, kNoPreparation,
     kFormatRoom, true, kReserve, kClose, kTrackClosing, kTrackAbort, kBlank, steps(), kEraseAbort},
    {kProfileDvdRwRestricted, kDiscTypeDvdRw, kDvd, kRefused, true, false, false, kFull,
     kNoPreparation, kFormatRoom, true, kReserve, kClose, kTrackClosing, kTrackAbort, kBlank,
     steps(), kEraseAbort},
    {kProfileDvdRwSequential, kDiscTypeDvdRw, kDvd, kSimulates, false, true, false, kFull,
     kNoPreparation, kTrackRoom, true, kReserve, kClose, steps(kFlush), steps(kFlush, kSession),
     kBlank, steps(), kEraseAbort},
    // Formatted afresh for each recording and each erase: no track to
    // reserve or close, and the background format must end.
    {kProfileDvdPlusRw, kDiscTypeDvdPlusRw, kDvd, kRefused, true, false, false, kFull, kFormat,
     kFullRoom, true, kNoReserve, kClose, steps(kFlush, kFinal, kWait),
     steps(kFlush, kSession, kWait), kFormatErase, steps(kSession, kWait), kEraseAbort},
    {kProfileDvdPlusR, kDiscTypeDvdPlusR, kDvd, kRefused, false, false, false, kFull,
     kNoPreparation, kTrackRoom, true, kReserve, kPlusFinal, kTrackClosing, kTrackAbort, kBlank,
     steps(), kEraseAbort},
    {kProfileDvdPlusRDl, kDiscTypeDvdPlusRDl, kDvd, kRefused, false, false, false, kFull,
     kNoPreparation, kTrackRoom, true, kReserve, kPlusFinal, kTrackClosing, kTrackAbort, kBlank,
     steps(), kEraseAbort},
    // BD media have no write types: no write parameters, no track reserved.
    {kProfileBdRom, kDiscTypeBdRom, kBd, kRefused, false, false, false, kFull, kNoPreparation,
     kTrackRoom, false, kNoReserve, kClose, kTrackClosing, kTrackAbort, kBlank, steps(),
     kEraseAbort},
    // The session closed with finalize closes the disc.
    {kProfileBdRSequential, kDiscTypeBdR, kBd, kRefused, false, false, false, kFull,
     kNoPreparation, kTrackRoom, false, kNoReserve, kDiscFinal, kTrackClosing, kTrackAbort, kBlank,
     steps(), kEraseAbort},
    // Its defect management and pseudo-overwrite are not handled here.
    {kProfileBdRRandom, kDiscTypeBdR, kBd, kRefused, false, false, true, kFull, kNoPreparation,
     kTrackRoom, false, kNoReserve, kClose, kTrackClosing, kTrackAbort, kBlank, steps(),
     kEraseAbort},
    // Formatted when blank (and waited for), then recorded over in place
    // from sector 0; the flush ends it. An erase is a quick format.
    {kProfileBdRe, kDiscTypeBdRe, kBd, kRefused, true, false, false, kOffered, kFormatBlank,
     kOfferRoom, false, kNoReserve, kClose, steps(kFlush), steps(kFlush), kFormatErase, steps(),
     kEraseAbort},
};

// A profile without a row: left to the drive, recorded as most discs are.
constexpr MediumRow kUnknownMedium = {
    0, kDiscTypeUnknown, kNoFamily, kDrive, false, false, false, kFull, kNoPreparation,
    kTrackRoom, true, kReserve, kClose, kTrackClosing, kTrackAbort, kBlank, steps(), kEraseAbort};
// clang-format on

constexpr bool profiles_unique() {
  for (std::size_t i = 0; i < std::size(kMedia); ++i) {
    for (std::size_t j = i + 1; j < std::size(kMedia); ++j) {
      if (kMedia[i].profile == kMedia[j].profile) return false;
    }
  }
  return true;
}
static_assert(profiles_unique(), "a profile has two rows");

const DiscTypeRow* find_type(std::int32_t type) {
  if (type < kFirstDiscType || type > kLastDiscType) return nullptr;
  // The row is found by position, so kDiscTypes must stay in value order without gaps: type -1
  // gives index 0 and type 2 gives index 3.
  return &kDiscTypes[static_cast<std::size_t>(type - kFirstDiscType)];
}

}  // namespace

const MediumRow& medium_row(std::uint32_t profile) {
  for (const MediumRow& row : kMedia) {
    if (row.profile == profile) return row;
  }
  return kUnknownMedium;
}

std::int32_t profile_to_disc_type(std::uint32_t profile) {
  return medium_row(profile).type;
}

bool is_cd_profile(std::uint32_t profile) {
  return medium_row(profile).family == Family::kCd;
}
bool is_dvd_profile(std::uint32_t profile) {
  return medium_row(profile).family == Family::kDvd;
}
bool is_sequential_dash_profile(std::uint32_t profile) {
  return medium_row(profile).sequential;
}
bool is_bd_profile(std::uint32_t profile) {
  return medium_row(profile).family == Family::kBd;
}
bool test_writeable_profile(std::uint32_t profile) {
  return medium_row(profile).test_write == TestWrite::kSimulates;
}
bool refuses_test_write_profile(std::uint32_t profile) {
  return medium_row(profile).test_write == TestWrite::kRefused;
}
bool overwritable_profile(std::uint32_t profile) {
  return medium_row(profile).overwritable;
}
bool unrecorded_profile(std::uint32_t profile) {
  return medium_row(profile).refused;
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
