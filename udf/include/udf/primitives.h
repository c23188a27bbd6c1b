// The pieces every UDF descriptor of the image is made of: the descriptor
// tag with its CRC and checksum, charspec fields (CS0), entity
// identifiers, OSTA compressed Unicode (CS0) strings, timestamps and extent
// descriptors. All multi-byte numbers are little-endian. Every descriptor is
// assembled in a zero-filled buffer and finished by set_udf_tag, last.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/sector.h"
#include "tree/local_time.h"
#include "udf/layout_fields.h"

namespace viz::udf {

// The logical block size equals the sector size.
constexpr std::uint32_t kBlockSize = kSectorSize;

// Tag identifiers (ECMA-167 3/7.2.1 and 4/7.2.1).
enum TagId : std::uint16_t {
  kTagPrimaryVolume = 1,
  kTagAnchor = 2,
  kTagImplementationUse = 4,
  kTagPartition = 5,
  kTagLogicalVolume = 6,
  kTagUnallocatedSpace = 7,
  kTagTerminating = 8,
  kTagIntegrity = 9,
  kTagFileSet = 256,
  kTagFileIdentifier = 257,
  kTagFileEntry = 261,
  kTagExtendedAttributeHeader = 262,
};

// Sizes of the fixed-size pieces.
constexpr std::size_t kTagSize = tag::kSize;
constexpr std::size_t kCharspecSize = charspec::kSize;
constexpr std::size_t kRegidSize = regid::kSize;
constexpr std::size_t kTimestampSize = timestamp::kSize;
constexpr std::size_t kExtentAdSize = extent_ad::kSize;
constexpr std::size_t kShortAdSize = short_ad::kSize;
constexpr std::size_t kLongAdSize = long_ad::kSize;

// The 16-bit CRC of ECMA-167 (polynomial 0x1021, initial value 0, no
// reflection, no final inversion).
std::uint16_t udf_crc(const std::uint8_t* bytes, std::size_t length);

// Fills the 16-byte tag at the start of `descriptor`, whose body (the
// total - 16 bytes after the tag) must be complete: the CRC covers it.
// `descriptor` must hold at least `total_length` bytes.
void set_udf_tag(std::uint8_t* descriptor, std::uint16_t identifier, std::uint32_t location,
                 std::uint32_t total_length);

// charspec: CS0, "OSTA Compressed Unicode" (64 bytes).
void set_charspec(std::uint8_t* place);
// Entity identifier (32 bytes): flags, identifier text (at most 23 bytes,
// zero-padded) and up to 8 suffix bytes (zero-padded).
void set_entity_id(std::uint8_t* place, std::uint8_t flags, std::string_view identifier,
                   std::span<const std::uint8_t> suffix = {});
// "*OSTA UDF Compliant", UDF revision 1.02, hard and soft write-protect.
void set_domain_id(std::uint8_t* place);
// The implementation identifier of every descriptor that has one: "*ZELK".
void set_implementation_id(std::uint8_t* place);

// Encodes `text` (ANSI) as OSTA compressed Unicode into `out`, whose size is
// the room: nothing is written past it. At most `max_chars` characters are
// kept, and no more than the room holds. Compression identifier 8 (one byte
// per character) when every character is below U+0100, else 16 (two bytes
// per character, most significant first). Returns the bytes written, the
// compression identifier included; an empty text gives the single byte 8.
std::size_t encode_cs0(std::span<std::uint8_t> out, std::string_view text, std::uint32_t max_chars);
// The same for a text already in UTF-16.
std::size_t encode_cs0_utf16(std::span<std::uint8_t> out, std::u16string_view text,
                             std::uint32_t max_chars);
// Characters (UTF-16 code units) held by an encoded CS0 text.
std::size_t cs0_characters(std::span<const std::uint8_t> encoded);

// A CS0 text in a fixed field: the encoding from byte 0, zeros up to the
// last byte, and the last byte holding the number of encoded bytes.
void set_dstring(std::span<std::uint8_t> field, std::string_view text, std::uint32_t max_chars);

// Timestamp (12 bytes, type 1 local time) from a 7-byte ISO 9660 date:
// years since 1900, month, day, hour, minute, second, signed offset from
// UTC in 15-minute units.
void set_udf_timestamp(std::uint8_t* place, const std::uint8_t* date7);
// The years a timestamp may hold (ECMA-167 1/7.3).
constexpr int kFirstTimestampYear = 1;
constexpr int kLastTimestampYear = 9999;
// The same from a local date with its real year (its fields held within
// those years) and its offset in minutes.
void set_udf_timestamp(std::uint8_t* place, const tree::LocalDate& date);
// Timestamp of a time value (seconds since 1970) in the local time zone:
// the real year and the exact offset in minutes, which the 7-byte date
// (years to 2155, offsets in 15-minute units within -12 and +13 hours)
// does not always hold. In UTC, offset 0, where the zone's offset is not a
// whole number of quarter hours (tree::local_date) or the local year is out
// of range; a moment past the years is held at their end in UTC.
void set_udf_time(std::uint8_t* place, std::int64_t time_value);
using Timestamp = std::array<std::uint8_t, kTimestampSize>;
Timestamp udf_time(std::int64_t time_value);

// extent_ad: length in bytes, then location.
void set_extent_ad(std::uint8_t* place, std::uint32_t location, std::uint32_t length);
// short_ad: length in bytes (recorded and allocated), logical block.
void set_short_ad(std::uint8_t* place, std::uint32_t length, std::uint32_t block);
// long_ad: length, logical block, partition reference 0, and the unique ID
// in the last four bytes of its implementation use (the flags stay 0).
void set_long_ad(std::uint8_t* place, std::uint32_t length, std::uint32_t block,
                 std::uint32_t unique_id = 0);

}  // namespace viz::udf
