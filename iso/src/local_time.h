// Local and UTC broken-down forms of one time value.
#pragma once

#include <cstdint>
#include <ctime>

namespace viz::iso {

struct BrokenDownTime {
  std::tm local{};
  std::tm utc{};
};

// Both forms of t (seconds since 1970-01-01 UTC); zeroed fields when the
// runtime cannot represent it.
BrokenDownTime break_down(std::int64_t t);

}  // namespace viz::iso
