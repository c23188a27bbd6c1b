#include "iso/encoding.h"

#include <cstdio>
#include <cstring>

#include "local_time.h"

namespace viz::iso {

void put_text(std::uint8_t* field, std::string_view text, std::size_t width) {
  std::memset(field, ' ', width);
  if (!text.empty()) std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

namespace {

// (local time - UTC) in minutes from the two clock readings; the day term
// crosses midnight and the turn of the year.
int offset_minutes(const std::tm& local, const std::tm& utc) {
  int days = 0;
  if (local.tm_year == utc.tm_year)
    days = local.tm_yday - utc.tm_yday;
  else
    days = local.tm_year > utc.tm_year ? 1 : -1;
  return (local.tm_min - utc.tm_min) + 60 * (local.tm_hour - utc.tm_hour) + 1440 * days;
}

LocalDate fields_of(const std::tm& tm, int offset) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset};
}

// The date an ISO 9660 field records: the local one while its offset is
// one the field may hold (truncated toward zero to 15-minute units), else
// the UTC one with offset 0; then held within [first_year, last_year].
LocalDate iso_date(std::int64_t t, int first_year, int last_year) {
  const BrokenDownTime bt = break_down(t);
  const int quarters = offset_minutes(bt.local, bt.utc) / 15;
  LocalDate d = quarters < kMinOffsetQuarters || quarters > kMaxOffsetQuarters
                    ? fields_of(bt.utc, 0)
                    : fields_of(bt.local, quarters * 15);
  if (d.year > last_year) d = {last_year, 12, 31, 23, 59, 59, d.offset_minutes};
  if (d.year < first_year) d = {first_year, 1, 1, 0, 0, 0, d.offset_minutes};
  return d;
}

std::uint8_t offset_byte(const LocalDate& d) {
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(d.offset_minutes / 15));
}

}  // namespace

int utc_offset_quarters(std::int64_t t) {
  const BrokenDownTime bt = break_down(t);
  return offset_minutes(bt.local, bt.utc) / 15;
}

LocalDate local_date(std::int64_t t) {
  const BrokenDownTime bt = break_down(t);
  return fields_of(bt.local, offset_minutes(bt.local, bt.utc));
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
