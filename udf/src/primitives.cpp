#include "udf/primitives.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "platform/text.h"
#include "tree/date_layouts.h"
#include "tree/local_time.h"

namespace viz::udf {

namespace {

constexpr std::uint16_t kCrcPolynomial = 0x1021;

// Entry i is the register after byte i enters a zero CRC, high bit first. Entry 1 shifts 0x0100 to
// 0x8000 in seven steps, and the eighth gives 0x1021. Bits above 15 pile up in v until the cast
// drops them.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t v = i << 8;
    for (int bit = 0; bit < 8; ++bit) {
      v = (v & 0x8000) ? ((v << 1) ^ kCrcPolynomial) : (v << 1);
    }
    table[i] = static_cast<std::uint16_t>(v);
  }
  return table;
}

// Built once, at compile time; it never changes afterwards.
constexpr std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

// The same CRC four bytes at a time: entry i of table k is the CRC register
// after byte i followed by k zero bytes, so four lookups that do not wait
// for each other replace four that do. Derived from kCrcTable.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 4>;
constexpr CrcTables make_sliced_tables() {
  CrcTables t{};
  t[0] = kCrcTable;
  for (std::size_t k = 1; k < 4; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      // Feeds one more zero byte into the previous table's register: t[0][1] is 0x1021, so t[1][1]
      // is 0x2100 ^ kCrcTable[0x10], or 0x3331.
      const std::uint16_t v = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((v << 8) ^ kCrcTable[v >> 8]);
    }
  }
  return t;
}
constexpr CrcTables kSlicedCrc = make_sliced_tables();

constexpr std::string_view kCs0Name = "OSTA Compressed Unicode";
constexpr std::string_view kDomainIdentifier = "*OSTA UDF Compliant";
// UDF revision 0x0102 (little-endian), then the domain flags: hard and soft
// write-protect.
constexpr std::array<std::uint8_t, 3> kDomainSuffix = {0x02, 0x01, 0x03};
constexpr std::string_view kImplementationIdentifier = "*ZELK";

constexpr std::uint8_t kCompressed8 = 8;
constexpr std::uint8_t kCompressed16 = 16;

void cut_units(std::u16string& wide, std::size_t limit) {
  if (wide.size() <= limit) return;
  wide.resize(limit);
  // Never half of a surrogate pair.
  if (!wide.empty() && text::is_high_surrogate(wide.back())) wide.pop_back();
}

}  // namespace

std::uint16_t udf_crc(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t crc = 0;
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const auto& t = kSlicedCrc;
    // The 16-bit register touches just the first two bytes, its high half the first and its low
    // half the second. Four bytes shift it out completely, so no crc << 8 term remains as in the
    // tail loop.
    crc = static_cast<std::uint16_t>(t[3][(bytes[i] ^ (crc >> 8)) & 0xFF] ^
                                     t[2][(bytes[i + 1] ^ crc) & 0xFF] ^ t[1][bytes[i + 2]] ^
                                     t[0][bytes[i + 3]]);
  }
  for (; i < length; ++i) {
    crc = static_cast<std::uint16_t>(kCrcTable[(bytes[i] ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
  }
  return crc;
}

void set_udf_tag(std::uint8_t* d, std::uint16_t identifier, std::uint32_t location,
                 std::uint32_t total_length) {
  const std::uint32_t body = total_length - kTagSize;
  put_field<tag::kIdentifier, enc::Le16>(d, identifier);
  put_field<tag::kVersion, enc::Le16>(d, kDescriptorVersion);
  put_field<tag::kCrc, enc::Le16>(d, udf_crc(d + kTagSize, body));
  put_field<tag::kCrcLength, enc::Le16>(d, body);
  put_field<tag::kLocation, enc::Le32>(d, location);
  put_field<tag::kChecksum, enc::U8>(d, 0);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kTagSize; ++i) sum = static_cast<std::uint8_t>(sum + d[i]);
  put_field<tag::kChecksum, enc::U8>(d, sum);
}

void set_charspec(std::uint8_t* place) {
  std::memset(place, 0, charspec::kSize);
  put_field<charspec::kCharacterSetType, enc::U8>(place, charspec::kCs0);
  std::memcpy(place + charspec::kCharacterSetInfo.offset, kCs0Name.data(), kCs0Name.size());
}

void set_entity_id(std::uint8_t* place, std::uint8_t flags, std::string_view identifier,
                   std::span<const std::uint8_t> suffix) {
  std::memset(place, 0, regid::kSize);
  put_field<regid::kFlags, enc::U8>(place, flags);
  std::copy_n(identifier.begin(), std::min(identifier.size(), regid::kIdentifier.width),
              place + regid::kIdentifier.offset);
  std::copy_n(suffix.begin(), std::min(suffix.size(), regid::kIdentifierSuffix.width),
              place + regid::kIdentifierSuffix.offset);
}

void set_domain_id(std::uint8_t* place) {
  set_entity_id(place, 0, kDomainIdentifier, kDomainSuffix);
}

void set_implementation_id(std::uint8_t* place) {
  set_entity_id(place, 0, kImplementationIdentifier);
}

std::size_t encode_cs0(std::span<std::uint8_t> out, std::string_view text,
                       std::uint32_t max_chars) {
  return encode_cs0_utf16(out, text::ansi_to_utf16(text), max_chars);
}

// Writes one byte per unit if all kept units are below 0x100, otherwise two. The returned size
// includes the compression identifier, so empty text gives 1, and 0 means that out was empty.
std::size_t encode_cs0_utf16(std::span<std::uint8_t> out, std::u16string_view text,
                             std::uint32_t max_chars) {
  if (out.empty()) return 0;
  const std::size_t room = out.size() - 1;  // after the compression identifier
  // The limits count characters of the converted text, so a multi-byte ANSI
  // text keeps whole characters and never a piece of one.
  std::u16string wide(text.substr(0, std::min<std::size_t>(max_chars, room) + 1));
  // The text was taken one unit past the limit so that this cut notices a split pair. With a limit
  // of 3 and a pair in units 3 and 4, four units become three, then the lone high half goes too.
  cut_units(wide, std::min<std::size_t>(max_chars, room));
  const bool narrow = std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c < 0x100; });
  if (narrow) {
    out[0] = kCompressed8;
    for (std::size_t i = 0; i < wide.size(); ++i) out[1 + i] = static_cast<std::uint8_t>(wide[i]);
    return wide.size() + 1;
  }
  // Two bytes per unit halve the capacity: 31 bytes of out hold 30 narrow characters but 15 wide
  // units.
  cut_units(wide, room / 2);
  out[0] = kCompressed16;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    out[1 + 2 * i] = static_cast<std::uint8_t>(wide[i] >> 8);
    out[2 + 2 * i] = static_cast<std::uint8_t>(wide[i]);
  }
  return 2 * wide.size() + 1;
}

std::size_t cs0_characters(std::span<const std::uint8_t> encoded) {
  if (encoded.empty()) return 0;
  return encoded[0] == kCompressed16 ? (encoded.size() - 1) / 2 : encoded.size() - 1;
}

// DISC in a 32-byte field puts 8 in byte 0, the letters in bytes 1 to 4 and the count 5 in byte
// 31. The count is one byte, so a field may have at most 256 bytes.
void set_dstring(std::span<std::uint8_t> field, std::string_view text, std::uint32_t max_chars) {
  if (field.empty()) return;
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  const std::size_t used = encode_cs0(field.first(field.size() - 1), text, max_chars);
  field.back() = static_cast<std::uint8_t>(used);
}

void set_udf_timestamp(std::uint8_t* place, const std::uint8_t* date7) {
  using namespace tree::date7;
  tree::LocalDate d;
  d.year = 1900 + static_cast<int>(get_field<kYearsSince1900, enc::U8>(date7));
  d.month = static_cast<int>(get_field<kMonth, enc::U8>(date7));
  d.day = static_cast<int>(get_field<kDay, enc::U8>(date7));
  d.hour = static_cast<int>(get_field<kHour, enc::U8>(date7));
  d.minute = static_cast<int>(get_field<kMinute, enc::U8>(date7));
  d.second = static_cast<int>(get_field<kSecond, enc::U8>(date7));
  d.offset_minutes = static_cast<std::int8_t>(get_field<kOffset, enc::U8>(date7)) * 15;
  set_udf_timestamp(place, d);
}

void set_udf_timestamp(std::uint8_t* place, const tree::LocalDate& date) {
  tree::LocalDate d = date;
  if (d.year > kLastTimestampYear) d = {kLastTimestampYear, 12, 31, 23, 59, 59, d.offset_minutes};
  if (d.year < kFirstTimestampYear) d = {kFirstTimestampYear, 1, 1, 0, 0, 0, d.offset_minutes};
  // Type 1 (local time) with the offset from UTC in minutes, 12-bit two's
  // complement.
  using namespace timestamp;
  put_field<kTypeAndTimezone, enc::Le16>(
      place, kTypeLocal | (static_cast<std::uint32_t>(d.offset_minutes) & kTimezoneMask));
  put_field<kYear, enc::Le16>(place, static_cast<std::uint32_t>(d.year));
  put_field<kMonth, enc::U8>(place, static_cast<std::uint32_t>(d.month));
  put_field<kDay, enc::U8>(place, static_cast<std::uint32_t>(d.day));
  put_field<kHour, enc::U8>(place, static_cast<std::uint32_t>(d.hour));
  put_field<kMinute, enc::U8>(place, static_cast<std::uint32_t>(d.minute));
  put_field<kSecond, enc::U8>(place, static_cast<std::uint32_t>(d.second));
  put_field<kCentiseconds, enc::U8>(place, 0);
  put_field<kHundredsOfMicroseconds, enc::U8>(place, 0);
  put_field<kMicroseconds, enc::U8>(place, 0);
}

void set_udf_time(std::uint8_t* place, std::int64_t time_value) {
  const tree::BrokenDownTime bt = tree::break_down(time_value);
  tree::LocalDate d = tree::local_date(bt);
  // A local year the timestamp cannot hold is not cut to its end, which
  // would move the moment by the offset: the moment is recorded in UTC,
  // where it may still fit, and only there held at the end of the years.
  if (d.year < kFirstTimestampYear || d.year > kLastTimestampYear) d = tree::date_fields(bt.utc, 0);
  set_udf_timestamp(place, d);
}

Timestamp udf_time(std::int64_t time_value) {
  Timestamp t{};
  set_udf_time(t.data(), time_value);
  return t;
}

void set_extent_ad(std::uint8_t* place, std::uint32_t location, std::uint32_t length) {
  put_field<extent_ad::kLength, enc::Le32>(place, length);
  put_field<extent_ad::kLocation, enc::Le32>(place, location);
}

void set_short_ad(std::uint8_t* place, std::uint32_t length, std::uint32_t block) {
  // The top two bits of the length, 0, say "recorded and allocated".
  put_field<short_ad::kLength, enc::Le32>(place, length & short_ad::kLengthMask);
  put_field<short_ad::kPosition, enc::Le32>(place, block);
}

void set_long_ad(std::uint8_t* place, std::uint32_t length, std::uint32_t block,
                 std::uint32_t unique_id) {
  put_field<long_ad::kLength, enc::Le32>(place, length);
  put_field<long_ad::kLogicalBlockNumber, enc::Le32>(place, block);
  put_field<long_ad::kPartitionReference, enc::Le16>(place, 0);
  put_field<long_ad::kImplementationFlags, enc::Le16>(place, 0);
  put_field<long_ad::kUniqueId, enc::Le32>(place, unique_id);
}

}  // namespace viz::udf
