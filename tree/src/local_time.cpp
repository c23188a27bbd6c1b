#include "tree/local_time.h"

namespace viz::tree {

void refresh_time_zone() {
#ifdef _WIN32
  _tzset();
#else
  ::tzset();
#endif
}

BrokenDownTime break_down(std::int64_t t) {
  BrokenDownTime out;
  // The reentrant forms: the plain ones share storage between threads and,
  // here, read the zone's file again on every call (every entry's date).
#ifdef _WIN32
  // The 64-bit forms: the 32-bit build's time_t ends in 2038.
  const __time64_t tt = static_cast<__time64_t>(t);
  if (_localtime64_s(&out.local, &tt) != 0) out.local = std::tm{};
  if (_gmtime64_s(&out.utc, &tt) != 0) out.utc = std::tm{};
#else
  const std::time_t tt = static_cast<std::time_t>(t);
  if (!localtime_r(&tt, &out.local)) out.local = std::tm{};
  if (!gmtime_r(&tt, &out.utc)) out.utc = std::tm{};
#endif
  return out;
}

int offset_minutes(const BrokenDownTime& bt) {
  const std::tm& local = bt.local;
  const std::tm& utc = bt.utc;
  // The day term crosses midnight and the turn of the year.
  int days = 0;
  if (local.tm_year == utc.tm_year)
    days = local.tm_yday - utc.tm_yday;
  else
    days = local.tm_year > utc.tm_year ? 1 : -1;
  return (local.tm_min - utc.tm_min) + 60 * (local.tm_hour - utc.tm_hour) + 1440 * days;
}

int offset_seconds(const BrokenDownTime& bt) {
  return 60 * offset_minutes(bt) + (bt.local.tm_sec - bt.utc.tm_sec);
}

bool offset_in_quarter_hours(const BrokenDownTime& bt) {
  return offset_seconds(bt) % kQuarterHourSeconds == 0;
}

LocalDate date_fields(const std::tm& tm, int offset) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset};
}

LocalDate local_date(const BrokenDownTime& bt) {
  if (!offset_in_quarter_hours(bt)) return date_fields(bt.utc, 0);
  return date_fields(bt.local, offset_minutes(bt));
}

LocalDate local_date(std::int64_t t) {
  return local_date(break_down(t));
}

}  // namespace viz::tree
