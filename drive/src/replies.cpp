#include "replies.h"

#include <algorithm>
#include <cstdio>

#include "drive/disc_types.h"
#include "mmc/commands.h"

namespace viz::drive {
namespace {

// MODE SENSE(10) with DBD: the 8-byte mode parameter header, then the page.
constexpr std::size_t kModeDataLength = 0;  // 2 bytes; reserved in MODE SELECT
constexpr std::size_t kModeHeaderBytes = 8;
constexpr std::size_t kPageStart = kModeHeaderBytes;

// Page 2Ah.
constexpr std::size_t kCapReadBits = kPageStart + 2;
constexpr std::size_t kCapWriteBits = kPageStart + 3;
constexpr std::size_t kCapMediaWord = kPageStart + 4;
constexpr std::size_t kCapSpeedCount = kPageStart + 30;
constexpr std::size_t kCapFirstSpeed = kPageStart + 32;
constexpr std::size_t kSpeedDescriptorBytes = 4;

// Page 05h bytes the recording sets.
constexpr std::size_t kWpWriteType = kPageStart + 2;
constexpr std::size_t kWpTrackMode = kPageStart + 3;
constexpr std::size_t kWpDataBlockType = kPageStart + 4;
constexpr std::size_t kWpSessionFormat = kPageStart + 8;
constexpr std::size_t kWpPacketSize = kPageStart + 10;

constexpr std::uint8_t kWriteTypeTao = 1;
constexpr std::uint8_t kWriteTypeSao = 2;
constexpr std::uint8_t kBufe = 0x40;
constexpr std::uint8_t kTestWrite = 0x10;
constexpr std::uint8_t kTrackModeCd = 0x24;     // fixed packet, track mode 4
constexpr std::uint8_t kTrackModeOther = 0x25;  // fixed packet, track mode 5
constexpr std::uint8_t kDataBlockMode1 = 0x08;
constexpr std::uint32_t kPacketSectors = 16;

// 1x of CD is 75 sectors of 2352 bytes a second, 176.4 kB/s, and 1x of BD
// 4495.5 kB/s, both kept in tenths of a kB/s; 1x of DVD is 1385 kB/s.
constexpr std::uint32_t kCdOneXTenths = 1764;
constexpr std::uint32_t kDvdOneX = 1385;
constexpr std::uint32_t kBdOneXTenths = 44955;

// The nearest factor of a 1x given in tenths, as drives label their CD and
// BD speeds (7056 kB/s: 40x; 26970 kB/s: 6x).
unsigned nearest_factor(std::uint32_t write_speed, std::uint32_t one_x_tenths) {
  const std::uint64_t tenths = std::uint64_t{write_speed} * 10;
  return static_cast<unsigned>((tenths + one_x_tenths / 2) / one_x_tenths);
}

// GET CONFIGURATION.
constexpr std::size_t kConfCurrentProfile = 6;
constexpr std::size_t kProfileListAdditionalLength = 11;
constexpr std::size_t kProfileListFirst = 12;
constexpr std::size_t kProfileDescriptorBytes = 4;

// READ FORMAT CAPACITIES.
constexpr std::size_t kFcListLength = 3;
constexpr std::size_t kFcFirstFormattable = 12;
constexpr std::size_t kFcDescriptorBytes = 8;
constexpr std::uint8_t kFormatTypeMask = 0xFC;
constexpr std::uint8_t kFormatTypePlusRwFull = 0x26 << 2;
constexpr std::size_t kFcCurrent = 4;  // the current/maximum capacity descriptor
constexpr std::uint8_t kDescriptorTypeMask = 0x03;
constexpr std::uint8_t kDescriptorFormatted = 0x02;
constexpr std::uint8_t kDescriptorNoMedium = 0x03;

void insert_ascending(std::vector<std::int32_t>& types, std::int32_t type) {
  auto at = std::lower_bound(types.begin(), types.end(), type);
  if (at == types.end() || *at != type) types.insert(at, type);
}

}  // namespace

std::uint32_t current_profile(const Reply& reply) {
  return reply.be16(kConfCurrentProfile);
}

void merge_profile_list(const Reply& reply, std::vector<std::int32_t>& types) {
  std::size_t claimed = reply.u8(kProfileListAdditionalLength) / kProfileDescriptorBytes;
  std::size_t count =
      std::min(claimed, reply.records_held(kProfileListFirst, kProfileDescriptorBytes));
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t type =
        profile_to_disc_type(reply.be16(kProfileListFirst + i * kProfileDescriptorBytes));
    if (type > kDiscTypeUnknown) insert_ascending(types, type);
  }
}

std::vector<std::int32_t> cd_types_from_capabilities(std::uint8_t read_bits,
                                                     std::uint8_t write_bits) {
  std::vector<std::int32_t> types;
  if (read_bits & 0x01) types.push_back(kDiscTypeCdRom);
  if (write_bits & 0x01) types.push_back(kDiscTypeCdR);
  if (write_bits & 0x02) types.push_back(kDiscTypeCdRw);
  return types;
}

std::uint8_t capability_read_bits(const Reply& reply) {
  return reply.u8(kCapReadBits);
}
std::uint8_t capability_write_bits(const Reply& reply) {
  return reply.u8(kCapWriteBits);
}
std::uint32_t media_caps_word(const Reply& reply) {
  return reply.be32(kCapMediaWord);
}

std::vector<SpeedEntry> speed_descriptors(const Reply& reply) {
  std::size_t count = std::min<std::size_t>(
      reply.be16(kCapSpeedCount), reply.records_held(kCapFirstSpeed, kSpeedDescriptorBytes));
  std::vector<SpeedEntry> speeds(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = kCapFirstSpeed + i * kSpeedDescriptorBytes;
    speeds[i].rotation_control = reply.u8(at + 1) & 0x03;
    speeds[i].write_speed = reply.be16(at + 2);
  }
  return speeds;
}

std::uint8_t disc_status_byte(const Reply& reply) {
  return reply.u8(2);
}
std::uint8_t background_format_status(const Reply& reply) {
  return reply.u8(7) & 0x03;
}
std::uint32_t track_free_blocks(const Reply& reply) {
  return reply.be32(24);
}

namespace {

// The first formattable descriptor of `type` (bits 7-2 as in byte 4).
std::optional<FormatOffer> find_format(const Reply& reply, std::uint8_t type) {
  std::size_t listed = reply.u8(kFcListLength) / kFcDescriptorBytes;
  // The first listed descriptor is the current/maximum capacity one.
  std::size_t claimed = listed > 0 ? listed - 1 : 0;
  std::size_t count =
      std::min(claimed, reply.records_held(kFcFirstFormattable, kFcDescriptorBytes));
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = kFcFirstFormattable + i * kFcDescriptorBytes;
    if ((reply.u8(at + 4) & kFormatTypeMask) == type) {
      return FormatOffer{static_cast<std::uint8_t>(type >> 2), reply.be32(at), reply.be24(at + 5)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t plus_rw_full_format_blocks(const Reply& reply) {
  std::optional<FormatOffer> full = find_format(reply, kFormatTypePlusRwFull);
  return full ? full->blocks : 0;
}

std::optional<FormatOffer> bd_re_format(const Reply& reply) {
  for (std::uint8_t type :
       {mmc::format_unit_list::kTypeBdReNoSpare, mmc::format_unit_list::kTypeBdReSpare,
        mmc::format_unit_list::kTypeFull}) {
    if (std::optional<FormatOffer> offer = find_format(reply, static_cast<std::uint8_t>(type << 2)))
      return offer;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> formatted_blocks(const Reply& reply) {
  if (reply.u8(kFcListLength) < kFcDescriptorBytes || !reply.holds(kFcCurrent, kFcDescriptorBytes))
    return std::nullopt;
  if ((reply.u8(kFcCurrent + 4) & kDescriptorTypeMask) != kDescriptorFormatted) return std::nullopt;
  return reply.be32(kFcCurrent);
}

bool format_capacities_no_medium(const Reply& reply) {
  if (reply.u8(kFcListLength) < kFcDescriptorBytes || !reply.holds(kFcCurrent, kFcDescriptorBytes))
    return false;
  return (reply.u8(kFcCurrent + 4) & kDescriptorTypeMask) == kDescriptorNoMedium;
}

std::uint32_t read_capacity_blocks(const Reply& reply) {
  constexpr std::size_t kLastBlock = 0;  // 4 bytes
  if (!reply.holds(kLastBlock, 4)) return 0;
  return reply.be32(kLastBlock) + 1;
}

bool door_open_bit(const Reply& reply) {
  return (reply.u8(1) & 0x10) != 0;
}
std::optional<bool> media_tray_open(const Reply& reply) {
  constexpr std::size_t kClassByte = 2;  // bit 7 no event available, bits 2-0 class
  constexpr std::uint8_t kNoEventAvailable = 0x80;
  constexpr std::uint8_t kClassMedia = 4;
  constexpr std::size_t kMediaStatus = 5;  // bit 0 door or tray open, bit 1 media present
  const std::uint8_t header = reply.u8(kClassByte);
  if (!reply.holds(kMediaStatus, 1) || (header & kNoEventAvailable) ||
      (header & 0x07) != kClassMedia) {
    return std::nullopt;
  }
  return (reply.u8(kMediaStatus) & 0x01) != 0;
}
bool busy_status(const Reply& reply) {
  return reply.u8(5) != 0;
}
std::uint32_t busy_time_ms(const Reply& reply) {
  return std::uint32_t{reply.be16(6)} * 100;
}

std::optional<std::size_t> set_write_parameters(std::span<std::uint8_t> reply, std::size_t returned,
                                                std::uint32_t profile, bool test_mode) {
  returned = std::min(returned, reply.size());
  Reply view(reply.first(returned));
  std::size_t length = std::size_t{view.be16(kModeDataLength)} + 2;
  // The page is sent back as the drive gave it: it must be all there, and
  // reach at least to the packet size field.
  if (!view.holds(0, 2) || length > returned || length < kWpPacketSize + 4) return std::nullopt;

  bool sao = is_sequential_dash_profile(profile);
  bool cd_media = profile == kProfileCdR || profile == kProfileCdRw;
  reply[kWpWriteType] = static_cast<std::uint8_t>((sao ? kWriteTypeSao : kWriteTypeTao) | kBufe |
                                                  (test_mode ? kTestWrite : 0));
  reply[kWpTrackMode] = cd_media ? kTrackModeCd : kTrackModeOther;
  reply[kWpDataBlockType] = kDataBlockMode1;
  reply[kWpSessionFormat] = 0;
  put_be32(reply.data() + kWpPacketSize, kPacketSectors);
  // SPC reserves the mode data length in MODE SELECT; strict drives refuse
  // the header with it left in.
  put_be16(reply.data() + kModeDataLength, 0);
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
    std::snprintf(text, sizeof text, "%ux (%u KB/s)", (write_speed + kDvdOneX - 1) / kDvdOneX,
                  write_speed);
  } else {
    std::snprintf(text, sizeof text, "%u KB/s", write_speed);
  }
  return text;
}

}  // namespace viz::drive
