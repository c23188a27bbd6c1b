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

int offset_quarters(const std::tm& local, const std::tm& utc) {
  int days = 0;
  if (local.tm_year == utc.tm_year)
    days = local.tm_yday - utc.tm_yday;
  else
    days = local.tm_year > utc.tm_year ? 1 : -1;
  const int minutes =
      (local.tm_min - utc.tm_min) + 60 * (local.tm_hour - utc.tm_hour) + 1440 * days;
  return minutes / 15;  // truncates toward zero
}

}  // namespace

int utc_offset_quarters(std::int64_t t) {
  const BrokenDownTime bt = break_down(t);
  return offset_quarters(bt.local, bt.utc);
}

void make_date7(std::uint8_t* out, std::int64_t t) {
  const BrokenDownTime bt = break_down(t);
  out[0] = static_cast<std::uint8_t>(bt.local.tm_year);
  out[1] = static_cast<std::uint8_t>(bt.local.tm_mon + 1);
  out[2] = static_cast<std::uint8_t>(bt.local.tm_mday);
  out[3] = static_cast<std::uint8_t>(bt.local.tm_hour);
  out[4] = static_cast<std::uint8_t>(bt.local.tm_min);
  out[5] = static_cast<std::uint8_t>(bt.local.tm_sec);
  out[6] = static_cast<std::uint8_t>(static_cast<std::int8_t>(offset_quarters(bt.local, bt.utc)));
}

void make_date17(std::uint8_t* out, std::int64_t t) {
  const BrokenDownTime bt = break_down(t);
  char digits[96];
  std::snprintf(digits, sizeof digits, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d00", bt.local.tm_year + 1900,
                bt.local.tm_mon + 1, bt.local.tm_mday, bt.local.tm_hour, bt.local.tm_min,
                bt.local.tm_sec);
  std::memcpy(out, digits, 16);
  out[16] = static_cast<std::uint8_t>(static_cast<std::int8_t>(offset_quarters(bt.local, bt.utc)));
}

void make_date17_unset(std::uint8_t* out) {
  std::memset(out, '0', 16);
  out[16] = 0;
}

}  // namespace viz::iso
