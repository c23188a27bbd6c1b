#include "iso/encoding.h"

#include <cstdio>
#include <cstring>

#include "tree/local_time.h"

namespace viz::iso {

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
    d = tree::date_fields(bt.utc, 0);
  }
  if (d.year > last_year) d = {last_year, 12, 31, 23, 59, 59, d.offset_minutes};
  if (d.year < first_year) d = {first_year, 1, 1, 0, 0, 0, d.offset_minutes};
  return d;
}

std::uint8_t offset_byte(const LocalDate& d) {
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(d.offset_minutes / 15));
}

}  // namespace

int utc_offset_quarters(std::int64_t t) {
  return tree::offset_minutes(tree::break_down(t)) / 15;
}

void make_date7(std::uint8_t* out, std::int64_t t) {
  const LocalDate d = iso_date(t, kFirstDate7Year, kLastDate7Year);
  out[0] = static_cast<std::uint8_t>(d.year - 1900);
  out[1] = static_cast<std::uint8_t>(d.month);
  out[2] = static_cast<std::uint8_t>(d.day);
  out[3] = static_cast<std::uint8_t>(d.hour);
  out[4] = static_cast<std::uint8_t>(d.minute);
  out[5] = static_cast<std::uint8_t>(d.second);
  out[6] = offset_byte(d);
}

void make_date17(std::uint8_t* out, std::int64_t t) {
  const LocalDate d = iso_date(t, 1, 9999);
  char digits[96];
  std::snprintf(digits, sizeof digits, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d00", d.year, d.month, d.day,
                d.hour, d.minute, d.second);
  std::memcpy(out, digits, 16);
  out[16] = offset_byte(d);
}

void make_date17_unset(std::uint8_t* out) {
  std::memset(out, '0', 16);
  out[16] = 0;
}

}  // namespace viz::iso
