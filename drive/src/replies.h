// What the drive layer reads out of MMC replies, one function per field or
// list, each bounded by the bytes the drive returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/com.h"

namespace viz::drive {

// The bytes a drive returned: a field outside them reads as 0.
using Reply = BoundedReader;

// One write speed the drive offers for the loaded disc.
struct SpeedEntry {
  std::uint8_t rotation_control = 0;  // descriptor byte 1 bits 1-0
  std::uint32_t write_speed = 0;      // kB/s
};

// Bytes a local request may receive: every reading command asks for this many.
constexpr std::size_t kReplyBytes = 192;

// GET CONFIGURATION: the current profile of the feature header.
std::uint32_t current_profile(const Reply& reply);
// GET CONFIGURATION with the Profile List feature first: merges the disc
// types of its profiles into `types` (ascending, each once, never None or
// Unknown). Only descriptors wholly inside the reply are read.
void merge_profile_list(const Reply& reply, std::vector<std::int32_t>& types);
// The disc types named by a capabilities page (read bits, write bits) when
// the drive has no GET CONFIGURATION.
std::vector<std::int32_t> cd_types_from_capabilities(std::uint8_t read_bits,
                                                     std::uint8_t write_bits);

// MODE SENSE(10) page 2Ah with DBD: page byte k is reply byte 8 + k.
std::uint8_t capability_read_bits(const Reply& reply);
std::uint8_t capability_write_bits(const Reply& reply);
std::uint32_t media_caps_word(const Reply& reply);
// The write speed performance descriptors, in the drive's order; no more
// than the reply holds.
std::vector<SpeedEntry> speed_descriptors(const Reply& reply);

// READ DISC INFORMATION byte 2 (erasable bit, last session state, disc status).
std::uint8_t disc_status_byte(const Reply& reply);
// READ DISC INFORMATION byte 7 bits 1-0.
std::uint8_t background_format_status(const Reply& reply);
// READ TRACK INFORMATION bytes 24-27.
std::uint32_t track_free_blocks(const Reply& reply);
// READ FORMAT CAPACITIES: blocks of the first full-format (type 26h)
// descriptor, 0 when none is listed.
std::uint32_t plus_rw_full_format_blocks(const Reply& reply);
// A format that READ FORMAT CAPACITIES offers.
struct FormatOffer {
  std::uint8_t type = 0;  // bits 7-2 of descriptor byte 4
  std::uint32_t blocks = 0;
  std::uint32_t parameter = 0;  // the type-dependent parameter, 3 bytes
};
// READ FORMAT CAPACITIES: the format a BD-RE is given, as a BD-R is
// recorded, without defect management over the whole disc: without spare
// areas (31h) where offered, else with them (30h), else the full format
// (00h); none when the disc offers none of these.
std::optional<FormatOffer> bd_re_format(const Reply& reply);
// READ FORMAT CAPACITIES: blocks of the current/maximum descriptor when it
// describes formatted media, none otherwise.
std::optional<std::uint32_t> formatted_blocks(const Reply& reply);
// READ FORMAT CAPACITIES: the current/maximum descriptor says no medium is
// present (descriptor type 11b), so the capacities say nothing of a disc.
bool format_capacities_no_medium(const Reply& reply);
// READ CAPACITY(10): the last logical block address + 1, 0 without a reply.
std::uint32_t read_capacity_blocks(const Reply& reply);
// MECHANISM STATUS header byte 1, door open bit.
bool door_open_bit(const Reply& reply);
// GET EVENT STATUS NOTIFICATION, media class: whether the door or tray is
// open; none unless the reply holds a media event descriptor.
std::optional<bool> media_tray_open(const Reply& reply);
// GET EVENT STATUS NOTIFICATION, device busy class.
bool busy_status(const Reply& reply);
std::uint32_t busy_time_ms(const Reply& reply);

// Rewrites the write parameters page of a MODE SENSE(10) reply in place for
// a recording on `profile`, the mode data length (reserved in MODE SELECT)
// zeroed. Returns the parameter list length to send back (the mode data
// length the drive gave + 2), or none when the reply does not hold the page
// it claims or the bytes to change.
std::optional<std::size_t> set_write_parameters(std::span<std::uint8_t> reply, std::size_t returned,
                                                std::uint32_t profile, bool test_mode);

// The display name of a speed read for `speed_profile`.
std::string speed_name(std::uint32_t speed_profile, std::uint32_t write_speed);

}  // namespace viz::drive
