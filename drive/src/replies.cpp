/*
 * Turns the raw replies of MMC drives into plain values and lists, and rewrites one of them, the
 * write parameters page, for sending back. The readers work on a bounded view of the returned
 * bytes, so a short reply gives zeros, a shorter list or an empty optional instead of a read past
 * its end. Where a reply states how many records it has, that number is capped by what the reply
 * holds. The format queries build on two shared helpers, one that searches the formattable
 * descriptors and one that classifies the current one. Nothing is kept between calls.
 */
#include "replies.h"

#include <algorithm>
#include <cstdio>

#include "base/layout.h"
#include "drive/disc_types.h"
#include "mmc/commands.h"
#include "mmc/replies.h"

namespace viz::drive {
namespace {

using namespace mmc;

// MODE SENSE(10) with DBD: the page follows the mode parameter header.
constexpr Field in_page(Field f) {
  // Page fields count from the page's own first byte, so page byte 2 is reply byte 10. This fits
  // only when no block descriptors stand between header and page.
  return shifted(f, mode_header::kSize);
}
constexpr std::uint32_t kPacketSectors = 16;

// 1x of CD is 75 sectors of 2352 bytes a second, 176.4 kB/s, and 1x of BD
// 4495.5 kB/s, both kept in tenths of a kB/s; 1x of DVD is 1385 kB/s.
constexpr std::uint32_t kCdOneXTenths = 1764;
constexpr std::uint32_t kDvdOneX = 1385;
constexpr std::uint32_t kBdOneXTenths = 44955;

// The nearest factor of a 1x given in tenths, as drives label their CD and
// BD speeds (7056 kB/s: 40x; 26970 kB/s: 6x).
unsigned nearest_factor(std::uint32_t write_speed, std::uint32_t one_x_tenths) {
  // Widened to 64 bits so that the factor of ten cannot overflow. Adding half of 1x before
  // dividing rounds to the nearest: 26970 gives (269700 + 22477) / 44955 = 6, where plain division
  // would give 5.
  const std::uint64_t tenths = std::uint64_t{write_speed} * 10;
  return static_cast<unsigned>((tenths + one_x_tenths / 2) / one_x_tenths);
}

// READ FORMAT CAPACITIES: the full format of a DVD+RW, as its descriptor's byte 4 holds it.
constexpr std::uint8_t kFormatTypePlusRwFull = format_unit_list::kTypePlusRwFull
                                               << capacity_descriptor::kFormatTypeShift;

// Needs `types` sorted already and keeps it sorted without duplicates: 3 put into {1, 5} gives {1,
// 3, 5}, and a second 3 changes nothing.
void insert_ascending(std::vector<std::int32_t>& types, std::int32_t type) {
  auto at = std::lower_bound(types.begin(), types.end(), type);
  if (at == types.end() || *at != type) types.insert(at, type);
}

}  // namespace

std::uint32_t current_profile(const Reply& reply) {
  // A reply too short for the field gives 0, which is also the number a drive reports when no
  // profile is current.
  return read_field<feature_header::kCurrentProfile, enc::Be16>(reply);
}

void merge_profile_list(const Reply& reply, std::vector<std::int32_t>& types) {
  using profile_list_reply::kFirstProfile;
  // The additional length counts bytes, so the division drops a partial descriptor at the end.
  std::size_t claimed =
      read_field<profile_list_reply::kAdditionalLength, enc::U8>(reply) / profile_descriptor::kSize;
  std::size_t count =
      std::min(claimed, reply.records_held(kFirstProfile, profile_descriptor::kSize));
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t type =
        profile_to_disc_type(read_record_field<profile_descriptor::kProfileNumber, enc::Be16>(
            reply, kFirstProfile, profile_descriptor::kSize, i));
    // The comparison drops Unknown and whatever ranks below it, so a profile that maps there adds
    // nothing to the list.
    if (type > kDiscTypeUnknown) insert_ascending(types, type);
  }
}
// Each bit is tested on its own, so one drive can give several types; with none of the three bits
// set the list is empty.
std::vector<std::int32_t> cd_types_from_capabilities(std::uint8_t read_bits,
                                                     std::uint8_t write_bits) {
  std::vector<std::int32_t> types;
  // A drive that reads CD-R reads CD-ROM.
  if (read_bits & capabilities_page::kCdRReadBit) types.push_back(kDiscTypeCdRom);
  if (write_bits & capabilities_page::kCdRWriteBit) types.push_back(kDiscTypeCdR);
  if (write_bits & capabilities_page::kCdRwWriteBit) types.push_back(kDiscTypeCdRw);
  return types;
}

std::uint8_t capability_read_bits(const Reply& reply) {
  return static_cast<std::uint8_t>(
      read_field<in_page(capabilities_page::kReadBits), enc::U8>(reply));
}
std::uint8_t capability_write_bits(const Reply& reply) {
  return static_cast<std::uint8_t>(
      read_field<in_page(capabilities_page::kWriteBits), enc::U8>(reply));
}
std::uint32_t media_caps_word(const Reply& reply) {
  return read_field<in_page(capabilities_page::kMediaWord), enc::Be32>(reply);
}

std::vector<SpeedEntry> speed_descriptors(const Reply& reply) {
  constexpr std::size_t kFirst = mode_header::kSize + capabilities_page::kFirstSpeedDescriptor;
  // The drive may state more descriptors than fit in the bytes it was asked for, so the smaller
  // number wins. A count of 0 gives an empty list.
  std::size_t count = std::min<std::size_t>(
      read_field<in_page(capabilities_page::kSpeedDescriptors), enc::Be16>(reply),
      reply.records_held(kFirst, speed_descriptor::kSize));
  std::vector<SpeedEntry> speeds(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The mask strips the other bits of the byte, since set_write_speed hands this value back to
    // the drive.
    speeds[i].rotation_control =
        static_cast<std::uint8_t>(read_record_field<speed_descriptor::kRotationControl, enc::U8>(
                                      reply, kFirst, speed_descriptor::kSize, i) &
                                  speed_descriptor::kRotationMask);
    speeds[i].write_speed = read_record_field<speed_descriptor::kWriteSpeed, enc::Be16>(
        reply, kFirst, speed_descriptor::kSize, i);
  }
  return speeds;
}

std::uint8_t disc_status_byte(const Reply& reply) {
  return static_cast<std::uint8_t>(read_field<disc_information::kStatus, enc::U8>(reply));
}
std::uint8_t background_format_status(const Reply& reply) {
  return static_cast<std::uint8_t>(read_field<disc_information::kFlags, enc::U8>(reply) &
                                   disc_information::kBackgroundFormatMask);
}
std::uint32_t track_free_blocks(const Reply& reply) {
  // On a blank disc the one track's size is its free blocks.
  return read_field<track_information::kTrackSize, enc::Be32>(reply);
}

namespace {

// The first formattable descriptor of `type` (bits 7-2 as in byte 4).
std::optional<FormatOffer> find_format(const Reply& reply, std::uint8_t type) {
  using format_capacities_reply::kFirstFormattable;
  constexpr std::size_t kSize = capacity_descriptor::kSize;
  // The list length is in bytes and includes the current/maximum descriptor: at 8 bytes each, a
  // length of 32 lists 4 descriptors, 3 of them formattable.
  std::size_t listed = read_field<capacity_list_header::kListLength, enc::U8>(reply) / kSize;
  // The first listed descriptor is the current/maximum capacity one.
  std::size_t claimed = listed > 0 ? listed - 1 : 0;
  std::size_t count = std::min(claimed, reply.records_held(kFirstFormattable, kSize));
  for (std::size_t i = 0; i < count; ++i) {
    // The low two bits of the byte are not part of the format type, so both sides are compared in
    // shifted form: type 26h is looked for as 98h.
    if ((read_record_field<capacity_descriptor::kType, enc::U8>(reply, kFirstFormattable, kSize,
                                                                i) &
         capacity_descriptor::kFormatTypeMask) == type) {
      return FormatOffer{static_cast<std::uint8_t>(type >> capacity_descriptor::kFormatTypeShift),
                         read_record_field<capacity_descriptor::kBlocks, enc::Be32>(
                             reply, kFirstFormattable, kSize, i),
                         read_record_field<capacity_descriptor::kParameter, enc::Be24>(
                             reply, kFirstFormattable, kSize, i)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t plus_rw_full_format_blocks(const Reply& reply) {
  std::optional<FormatOffer> full = find_format(reply, kFormatTypePlusRwFull);
  // A descriptor that itself states 0 blocks looks the same to the caller as none listed.
  return full ? full->blocks : 0;
}

std::optional<FormatOffer> bd_re_format(const Reply& reply) {
  // The order of this list is the order of preference. Each type is searched through all the
  // descriptors before the next is tried, so the drive's own order matters only among descriptors
  // of one type.
  for (std::uint8_t type : {format_unit_list::kTypeBdReNoSpare, format_unit_list::kTypeBdReSpare,
                            format_unit_list::kTypeFull}) {
    if (std::optional<FormatOffer> offer = find_format(
            reply, static_cast<std::uint8_t>(type << capacity_descriptor::kFormatTypeShift)))
      return offer;
  }
  return std::nullopt;
}

namespace {

// The current/maximum capacity descriptor's type, none unless the reply
// lists and holds it.
std::optional<std::uint8_t> current_descriptor_type(const Reply& reply) {
  using format_capacities_reply::kCurrent;
  // The list length tells what the drive claims, holds() what arrived. Both are tested because a
  // missing byte would read as 0 and pass for a type the drive had reported.
  if (read_field<capacity_list_header::kListLength, enc::U8>(reply) < capacity_descriptor::kSize ||
      !reply.holds(kCurrent, capacity_descriptor::kSize))
    return std::nullopt;
  return static_cast<std::uint8_t>(
      read_field<shifted(capacity_descriptor::kType, kCurrent), enc::U8>(reply) &
      capacity_descriptor::kDescriptorTypeMask);
}

}  // namespace

std::optional<std::uint32_t> formatted_blocks(const Reply& reply) {
  // An empty optional compares unequal to any value, so a missing descriptor also ends here.
  if (current_descriptor_type(reply) != capacity_descriptor::kDescriptorFormatted)
    return std::nullopt;
  return read_field<shifted(capacity_descriptor::kBlocks, format_capacities_reply::kCurrent),
                    enc::Be32>(reply);
}

bool format_capacities_no_medium(const Reply& reply) {
  return current_descriptor_type(reply) == capacity_descriptor::kDescriptorNoMedium;
}

std::uint32_t read_capacity_blocks(const Reply& reply) {
  using read_capacity_reply::kLastBlock;
  // Without this test a missing address would read as 0 and, with the 1 added below, report a disc
  // of one block.
  if (!reply.holds(kLastBlock.offset, kLastBlock.width)) return 0;
  return read_field<kLastBlock, enc::Be32>(reply) + 1;
}

bool door_open_bit(const Reply& reply) {
  // A reply too short for the byte counts as a closed door, whereas media_tray_open tells a
  // missing answer apart.
  return (read_field<mechanism_status_header::kMechanismState, enc::U8>(reply) &
          mechanism_status_header::kDoorOpenBit) != 0;
}
std::optional<bool> media_tray_open(const Reply& reply) {
  // This one byte carries both the no-event flag and the class number; the media status means
  // something only when the flag is clear and the class is media.
  const std::uint32_t header = read_field<event_header::kClass, enc::U8>(reply);
  if (!reply.holds(media_event::kMediaStatus.offset, media_event::kMediaStatus.width) ||
      (header & event_header::kNoEventAvailable) ||
      (header & event_header::kClassMask) != event_header::kClassMedia) {
    return std::nullopt;
  }
  return (read_field<media_event::kMediaStatus, enc::U8>(reply) & media_event::kTrayOpenBit) != 0;
}
bool busy_status(const Reply& reply) {
  return read_field<busy_event::kBusyStatus, enc::U8>(reply) != 0;
}
std::uint32_t busy_time_ms(const Reply& reply) {
  // The drive counts in units of 100 ms, so 15 gives 1500 ms; the largest 16-bit count still fits
  // the result.
  return read_field<busy_event::kTime, enc::Be16>(reply) * 100;
}

std::optional<std::size_t> set_write_parameters(std::span<std::uint8_t> reply, std::size_t returned,
                                                std::uint32_t profile, bool test_mode) {
  // first() requires a count within the span, so a returned length larger than the buffer is cut
  // down beforehand.
  returned = std::min(returned, reply.size());
  Reply view(reply.first(returned));
  using namespace write_parameters_page;
  // The mode data length does not count its own two bytes: a stated 58 means 60 bytes in all. It
  // is read here because the field is zeroed at the end.
  std::size_t length = std::size_t{read_field<mode_header::kModeDataLength, enc::Be16>(view)} + 2;
  // The page is sent back as the drive gave it: it must be all there, and
  // reach at least to the packet size field.
  if (!view.holds(0, 2) || length > returned || length < in_page(kPacketSize).end())
    return std::nullopt;

  bool sao = is_sequential_dash_profile(profile);
  bool cd_media = profile == kProfileCdR || profile == kProfileCdRw;
  // The writes below go through a bare pointer with no bounds of their own; the length check above
  // is what keeps them inside the reply.
  std::uint8_t* bytes = reply.data();
  // The whole byte is replaced, so flags the drive had set in it do not survive.
  put_field<in_page(kWriteType), enc::U8>(
      bytes, (sao ? kWriteTypeSao : kWriteTypeTao) | kBufe | (test_mode ? kTestWrite : 0));
  put_field<in_page(kTrackMode), enc::U8>(bytes, cd_media ? kTrackModeCd : kTrackModeOther);
  put_field<in_page(kDataBlockType), enc::U8>(bytes, kDataBlockMode1);
  put_field<in_page(kSessionFormat), enc::U8>(bytes, 0);
  put_field<in_page(kPacketSize), enc::Be32>(bytes, kPacketSectors);
  // SPC reserves the mode data length in MODE SELECT; strict drives refuse
  // the header with it left in.
  put_field<mode_header::kModeDataLength, enc::Be16>(bytes, 0);
  return length;
}

std::string speed_name(std::uint32_t speed_profile, std::uint32_t write_speed) {
  char text[256];
  if (is_cd_profile(speed_profile)) {
    std::snprintf(text, sizeof text, "%ux (%u KB/s)", nearest_factor(write_speed, kCdOneXTenths),
                  write_speed);
  } else if (is_bd_profile(speed_profile)) {
    std::snprintf(text, sizeof text, "%ux (%u KB/s)", nearest_factor(write_speed, kBdOneXTenths),
                  write_speed);
  } else if (is_dvd_profile(speed_profile)) {
    // DVD speeds are rounded up, unlike CD and BD: 5540 gives exactly 4x, while 3324, which is
    // 2.4x, is shown as 3x.
    std::snprintf(text, sizeof text, "%ux (%u KB/s)", (write_speed + kDvdOneX - 1) / kDvdOneX,
                  write_speed);
  } else {
    std::snprintf(text, sizeof text, "%u KB/s", write_speed);
  }
  return text;
}

}  // namespace viz::drive
