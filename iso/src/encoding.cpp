/*
 * Turns text and times into fixed-width ISO 9660 fields. Both date makers pass the time through
 * iso_date, which picks local or UTC fields and limits the year; the result goes out as binary
 * bytes in the 7-byte form and as ASCII digits in the 17-byte one. No state is kept between calls.
 */
#include "iso/encoding.h"

#include <cstdio>
#include <cstring>

#include "base/layout.h"
#include "tree/date_layouts.h"
#include "tree/local_time.h"

namespace viz::iso {

// Text longer than the field is cut, with no terminator: "ABCDE" at width 3 gives "ABC", while
// "AB" gives "AB" and one space.
void put_text(std::uint8_t* field, std::string_view text, std::size_t width) {
  std::memset(field, ' ', width);
  if (!text.empty()) std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

namespace {

// The date an ISO 9660 field records: the local one while its offset is
// a whole number of quarter hours within the range the field may hold,
// else the UTC one with offset 0; then held within [first_year, last_year].
LocalDate iso_date(std::int64_t t, int first_year, int last_year) {
  const tree::BrokenDownTime bt = tree::break_down(t);
  LocalDate d = tree::local_date(bt);
  const int quarters = d.offset_minutes / 15;
  if (quarters < kMinOffsetQuarters || quarters > kMaxOffsetQuarters) {
    // Fields and offset change together, so the date still names the same instant.
    d = tree::date_fields(bt.utc, 0);
  }
  // Comes after the choice of zone, because that choice can move the date into another year.
  if (d.year > last_year) d = {last_year, 12, 31, 23, 59, 59, d.offset_minutes};
  if (d.year < first_year) d = {first_year, 1, 1, 0, 0, 0, d.offset_minutes};
  return d;
}

// A decimal field of the 17-byte date, zero-padded to its width.
template <Field F>
void put_digits(std::uint8_t* date, int value) {
  char digits[8];
  static_assert(F.width < sizeof digits);
  // snprintf adds a terminator, so the buffer must be wider than the field; just the digits are
  // copied. The value 7 at width 2 becomes "07".
  std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(F.width), value);
  std::memcpy(date + F.offset, digits, F.width);
}

// A signed count of quarter hours: -300 minutes gives -20, stored as 0xEC.
std::uint8_t offset_byte(const LocalDate& d) {
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(d.offset_minutes / 15));
}

}  // namespace

int utc_offset_quarters(std::int64_t t) {
  return tree::offset_minutes(tree::break_down(t)) / 15;
}

void make_date7(std::uint8_t* out, std::int64_t t) {
  using namespace tree::date7;
  const LocalDate d = iso_date(t, kFirstDate7Year, kLastDate7Year);
  put_field<kYearsSince1900, enc::U8>(out, static_cast<std::uint32_t>(d.year - 1900));
  put_field<kMonth, enc::U8>(out, static_cast<std::uint32_t>(d.month));
  put_field<kDay, enc::U8>(out, static_cast<std::uint32_t>(d.day));
  put_field<kHour, enc::U8>(out, static_cast<std::uint32_t>(d.hour));
  put_field<kMinute, enc::U8>(out, static_cast<std::uint32_t>(d.minute));
  put_field<kSecond, enc::U8>(out, static_cast<std::uint32_t>(d.second));
  put_field<kOffset, enc::U8>(out, offset_byte(d));
}

void make_date17(std::uint8_t* out, std::int64_t t) {
  using namespace tree::date17;
  const LocalDate d = iso_date(t, 1, 9999);
  put_digits<kYear>(out, d.year);
  put_digits<kMonth>(out, d.month);
  put_digits<kDay>(out, d.day);
  put_digits<kHour>(out, d.hour);
  put_digits<kMinute>(out, d.minute);
  put_digits<kSecond>(out, d.second);
  put_digits<kHundredths>(out, 0);
  put_field<kOffset, enc::U8>(out, offset_byte(d));
}

void make_date17_unset(std::uint8_t* out) {
  using namespace tree::date17;
  // An unset date holds the characters '0', not zero bytes, but its offset is a binary 0.
  std::memset(out + kDigits.offset, '0', kDigits.width);
  put_field<kOffset, enc::U8>(out, 0);
}

}  // namespace viz::iso
