// The media and drive models of the virtual writer: profiles, capacities,
// layouts and write speeds (kB/s, 1x = 176.4 for CD, 1385 for DVD and
// 4495.5 for BD).
#include <array>

#include "virtual_writer_impl.h"

namespace viz::vdrive {
namespace {

// Rates are whole kB/s, highest first: 40 x 176.4 = 7056, while 32 x 176.4 = 5644.8 is rounded to
// 5645. SET CD SPEED searches a list for the highest rate it may use, so the order does not matter
// there.
constexpr SpeedDescriptor kCdRSpeeds[] = {{1, 7056}, {0, 5645}, {0, 4234}, {0, 2822}};
constexpr SpeedDescriptor kCdRwSpeeds[] = {{0, 4234}, {0, 2822}, {0, 1764}};
constexpr SpeedDescriptor kDvdRSpeeds[] = {{1, 22160}, {0, 11080}, {0, 5540}};
// Multiples of 1385: 6x is 8310, 4x is 5540 and 2x is 2770. The DVD-RW kinds and DVD+RW share this
// list.
constexpr SpeedDescriptor kDvdRwSpeeds[] = {{0, 8310}, {0, 5540}, {0, 2770}};
// The last entry is a fractional speed: 2.4 x 1385 = 3324.
constexpr SpeedDescriptor kDvdPlusRDlSpeeds[] = {{0, 11080}, {0, 5540}, {0, 3324}};
constexpr SpeedDescriptor kDvdRamSpeeds[] = {{0, 6925}, {0, 4155}};
// These are multiples of 4495, not of 4495.5: 6 x 4495 = 26970, where the exact rate would give
// 26973.
constexpr SpeedDescriptor kBdRSpeeds[] = {{1, 26970}, {0, 17980}, {0, 8990}};
constexpr SpeedDescriptor kBdReSpeeds[] = {{0, 8990}, {0, 4495}};

// Capacities count sectors of 2048 bytes, so the DVD figure is 2295104 x 2048 = 4700372992 bytes.
// Writes compare lba + count with a capacity, which makes the last valid address one less than it.
constexpr std::uint32_t kCdCapacity = 359849;
constexpr std::uint32_t kDvdCapacity = 2295104;
constexpr std::uint32_t kDvdDlCapacity = 4173824;
constexpr std::uint32_t kDvdRamCapacity = 2236704;
// A single layer BD without spare areas; `capacity=` gives a dual layer one.
constexpr std::uint32_t kBdCapacity = 12219392;

// Without a disc, drives describe the speeds of the CD-R they would write.
constexpr MediumModel kMedia[] = {
    {Medium::kNone, "none", profile::kNone, 0, Layout::kNone, false, false, false, kCdRSpeeds},
    {Medium::kCdRom, "cd-rom", profile::kCdRom, kCdCapacity, Layout::kReadOnly, false, false, false,
     kCdRSpeeds},
    {Medium::kCdR, "cd-r", profile::kCdR, kCdCapacity, Layout::kSequential, false, true, false,
     kCdRSpeeds},
    {Medium::kCdRw, "cd-rw", profile::kCdRw, kCdCapacity, Layout::kSequential, true, true, false,
     kCdRwSpeeds},
    {Medium::kDvdRom, "dvd-rom", profile::kDvdRom, kDvdCapacity, Layout::kReadOnly, false, false,
     true, kDvdRSpeeds},
    {Medium::kDvdR, "dvd-r", profile::kDvdR, kDvdCapacity, Layout::kSequential, false, true, true,
     kDvdRSpeeds},
    {Medium::kDvdRw, "dvd-rw", profile::kDvdRwSequential, kDvdCapacity, Layout::kSequential, true,
     true, true, kDvdRwSpeeds},
    {Medium::kDvdRwRo, "dvd-rw-ro", profile::kDvdRwRestricted, kDvdCapacity, Layout::kRandom, true,
     false, true, kDvdRwSpeeds},
    {Medium::kDvdRam, "dvd-ram", profile::kDvdRam, kDvdRamCapacity, Layout::kRandom, true, false,
     true, kDvdRamSpeeds},
    {Medium::kDvdPlusRw, "dvd+rw", profile::kDvdPlusRw, kDvdCapacity, Layout::kRandom, true, false,
     true, kDvdRwSpeeds, false, true},
    {Medium::kDvdPlusR, "dvd+r", profile::kDvdPlusR, kDvdCapacity, Layout::kSequential, false,
     false, true, kDvdRSpeeds},
    {Medium::kDvdPlusRDl, "dvd+r-dl", profile::kDvdPlusRDl, kDvdDlCapacity, Layout::kSequential,
     false, false, true, kDvdPlusRDlSpeeds},
    {Medium::kBdRom, "bd-rom", profile::kBdRom, kBdCapacity, Layout::kReadOnly, false, false, false,
     kBdRSpeeds, true},
    {Medium::kBdR, "bd-r", profile::kBdRSequential, kBdCapacity, Layout::kSequential, false, false,
     false, kBdRSpeeds, true},
    {Medium::kBdRe, "bd-re", profile::kBdRe, kBdCapacity, Layout::kRandom, true, false, false,
     kBdReSpeeds, true, true},
};

// The profiles a DVD writer claims to handle, whichever disc is loaded. They have to agree with
// its capability bytes in kDrives: the read byte 3Bh is 01h + 02h + 08h + 10h + 20h, that is CD-R,
// CD-RW, DVD-ROM, DVD-R and DVD-RAM.
constexpr std::uint16_t kDvdWriterProfiles[] = {profile::kDvdPlusRDl,
                                                profile::kDvdPlusR,
                                                profile::kDvdPlusRw,
                                                profile::kDvdRwSequential,
                                                profile::kDvdRwRestricted,
                                                profile::kDvdRam,
                                                profile::kDvdR,
                                                profile::kDvdRom,
                                                profile::kCdRw,
                                                profile::kCdR,
                                                profile::kCdRom};
// The four BD profiles, then the same eleven in the same order as kDvdWriterProfiles; a change to
// one list usually belongs in the other. kBdRRandom is claimed here although no row of kMedia has
// that profile.
constexpr std::uint16_t kBdWriterProfiles[] = {profile::kBdRe,
                                               profile::kBdRRandom,
                                               profile::kBdRSequential,
                                               profile::kBdRom,
                                               profile::kDvdPlusRDl,
                                               profile::kDvdPlusR,
                                               profile::kDvdPlusRw,
                                               profile::kDvdRwSequential,
                                               profile::kDvdRwRestricted,
                                               profile::kDvdRam,
                                               profile::kDvdR,
                                               profile::kDvdRom,
                                               profile::kCdRw,
                                               profile::kCdR,
                                               profile::kCdRom};
constexpr std::uint16_t kCdWriterProfiles[] = {profile::kCdRw, profile::kCdR, profile::kCdRom};
// Of the DVD kinds a reader claims only DVD-ROM, yet it names CD-R and CD-RW, matching its read
// byte 0Bh = 01h + 02h + 08h.
constexpr std::uint16_t kDvdReaderProfiles[] = {profile::kDvdRom, profile::kCdRw, profile::kCdR,
                                                profile::kCdRom};
// Equal to the CD writer's list. What tells the two drives apart is the write byte in kDrives, 07h
// for the writer and 00h for the reader.
constexpr std::uint16_t kCdReaderProfiles[] = {profile::kCdRw, profile::kCdR, profile::kCdRom};

// Page 2Ah bytes 2 (read) and 3 (write): 01h CD-R, 02h CD-RW, 04h test write
// (write byte), 08h DVD-ROM (read byte), 10h DVD-R, 20h DVD-RAM.
constexpr DriveModel kDrives[] = {
    {WriterModel::kDvdWriter, "dvd-writer", true, kDvdWriterProfiles, 0x3B, 0x37},
    {WriterModel::kCdWriter, "cd-writer", false, kCdWriterProfiles, 0x03, 0x07},
    {WriterModel::kDvdReader, "dvd-reader", true, kDvdReaderProfiles, 0x0B, 0x00},
    {WriterModel::kCdReader, "cd-reader", false, kCdReaderProfiles, 0x03, 0x00},
    // Page 2Ah has no BD bits: a BD writer tells its BD media by its profiles.
    {WriterModel::kBdWriter, "bd-writer", true, kBdWriterProfiles, 0x3B, 0x37},
};

}  // namespace

// Finds the row by its medium field, so the enum's values need not follow the table's order. The
// reference is to constant data and stays valid for the whole run.
const MediumModel& medium_model(Medium m) {
  for (const MediumModel& row : kMedia)
    if (row.medium == m) return row;
  // A value without a row is treated as an empty drive: capacity 0 and no layout. The "none" row
  // must therefore stay first.
  return kMedia[0];
}

std::string_view medium_name(Medium m) {
  return medium_model(m).name;
}

// The match is exact and case matters: "dvd-r" is found, "DVD-R" is not. "none" is a valid name
// too. On failure `out` keeps what the caller had in it.
bool medium_from_name(std::string_view name, Medium& out) {
  for (const MediumModel& row : kMedia) {
    if (name == row.name) {
      out = row.medium;
      return true;
    }
  }
  return false;
}

std::uint16_t medium_profile(Medium m) {
  return medium_model(m).profile;
}
// The table's figure for this kind of disc, 0 for none. The command handlers ask
// VirtualWriterImpl::capacity() for their limits instead.
std::uint32_t medium_capacity(Medium m) {
  return medium_model(m).capacity;
}

// Searches by model like medium_model, so only the first row's place matters.
const DriveModel& drive_model(WriterModel m) {
  for (const DriveModel& row : kDrives)
    if (row.model == m) return row;
  // A model without a row behaves as the DVD writer, so another row put first would change this
  // default.
  return kDrives[0];
}

// Same rules as medium_from_name: an exact match, and `out` is untouched when false is returned.
bool drive_model_from_name(std::string_view name, WriterModel& out) {
  for (const DriveModel& row : kDrives) {
    if (name == row.name) {
      out = row.model;
      return true;
    }
  }
  return false;
}

}  // namespace viz::vdrive
