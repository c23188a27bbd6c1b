// Local and UTC readings of a time value, which both file systems date
// their entries and volumes from.
#pragma once

#include <cstdint>
#include <ctime>

namespace viz::tree {

struct BrokenDownTime {
  std::tm local{};
  std::tm utc{};
};

// Takes in the process's time zone setting (TZ) as it stands now; done once
// per scan, since break_down reads the zone as it was last taken in.
void refresh_time_zone();

// Both forms of t (seconds since 1970-01-01 UTC); zeroed fields when the
// runtime cannot represent it.
BrokenDownTime break_down(std::int64_t t);

// (local time - UTC) in minutes from the two clock readings of one time
// value.
int offset_minutes(const BrokenDownTime& bt);

// The exact (local time - UTC) in seconds. Historic mean times are not
// whole minutes (Africa/Monrovia's -0:44:30 until 1972).
int offset_seconds(const BrokenDownTime& bt);
constexpr int kQuarterHourSeconds = 15 * 60;
// Whether the offset is a whole number of quarter hours, as both file
// systems' dates can record it (ISO 9660 counts quarter hours).
bool offset_in_quarter_hours(const BrokenDownTime& bt);

// The local date and time of a time value with its real year, and the
// offset from UTC in minutes; in UTC with offset 0 where the zone's offset
// is not a whole number of quarter hours, so that both file systems record
// the same moment exactly.
struct LocalDate {
  int year = 0;   // e.g. 2024
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int offset_minutes = 0;
};
// The fields of one reading with the offset given.
LocalDate date_fields(const std::tm& tm, int offset);
LocalDate local_date(const BrokenDownTime& bt);
LocalDate local_date(std::int64_t t);

}  // namespace viz::tree
