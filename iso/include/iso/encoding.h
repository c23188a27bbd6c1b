// ISO 9660 number, text and date encodings (ECMA-119 7.2, 7.3, 8.4.26.1,
// 9.1.5). Each encoder writes into the caller's buffer at the given place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "tree/date_layouts.h"
#include "tree/local_time.h"

namespace viz::iso {

// The number encodings are the shared byte-order layer (base/bytes.h):
// put_le16/32, put_be16/32, put_both16/32 (LE then BE) and get_le32.

// Fills `width` bytes with spaces, then copies the text from the first byte,
// at most `width` bytes. An empty text leaves the spaces.
void put_text(std::uint8_t* field, std::string_view text, std::size_t width);

// Offset of local time from UTC at time value t, in 15-minute units,
// truncated toward zero.
int utc_offset_quarters(std::int64_t t);

using tree::LocalDate;

// The offsets the ISO 9660 dates may record (ECMA-119 8.4.26.1, 9.1.5), in
// 15-minute units; readers ignore any other. A date whose local offset is
// outside is recorded in UTC, offset 0.
constexpr int kMinOffsetQuarters = -48;
constexpr int kMaxOffsetQuarters = 52;
// Years the 7-byte date holds (one byte counted from 1900); a date outside
// is held at the nearest end of that span.
constexpr int kFirstDate7Year = 1900;
constexpr int kLastDate7Year = 2155;

constexpr std::size_t kDate7Size = tree::date7::kSize;
constexpr std::size_t kDate17Size = tree::date17::kSize;

// 7-byte recording date: years since 1900, month, day, hour, minute, second
// (local time) and the signed UTC offset in 15-minute units; in UTC where
// the offset is out of range or not a whole number of quarter hours, and
// held within 1900 to 2155.
void make_date7(std::uint8_t* out, std::int64_t t);
// 17-byte volume date: 16 digits of local date and time with "00"
// hundredths, then the signed UTC offset; in UTC where the offset is out of
// range or not a whole number of quarter hours, and held within the years 1
// to 9999 that four digits give.
void make_date17(std::uint8_t* out, std::int64_t t);
// The unset 17-byte date: sixteen '0' digits and a zero byte.
void make_date17_unset(std::uint8_t* out);

}  // namespace viz::iso
