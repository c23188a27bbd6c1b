// Local and UTC broken-down forms of one time value.
#pragma once

#include <cstdint>
#include <ctime>

namespace viz::iso {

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

}  // namespace viz::iso
