// The two dates of ECMA-119 (8.4.26.1, 9.1.5): the 17-byte volume date and
// the 7-byte recording date. The ISO 9660 records hold them, and the UDF
// side reads a recording date back into its own timestamp.
#pragma once

#include <cstddef>

#include "base/layout.h"

namespace viz::tree {

// 7-byte recording date: binary fields, local time.
namespace date7 {
inline constexpr Field kYearsSince1900{0, 1};
inline constexpr Field kMonth{1, 1};
inline constexpr Field kDay{2, 1};
inline constexpr Field kHour{3, 1};
inline constexpr Field kMinute{4, 1};
inline constexpr Field kSecond{5, 1};
inline constexpr Field kOffset{6, 1};  // signed, 15-minute units from UTC
inline constexpr Field kFields[] = {kYearsSince1900, kMonth,  kDay,   kHour,
                                    kMinute,         kSecond, kOffset};
inline constexpr std::size_t kSize = 7;
static_assert(fields_fill(kFields, kSize));
}  // namespace date7

// 17-byte volume date: decimal digits, then the binary offset.
namespace date17 {
inline constexpr Field kYear{0, 4};
inline constexpr Field kMonth{4, 2};
inline constexpr Field kDay{6, 2};
inline constexpr Field kHour{8, 2};
inline constexpr Field kMinute{10, 2};
inline constexpr Field kSecond{12, 2};
inline constexpr Field kHundredths{14, 2};
inline constexpr Field kOffset{16, 1};  // signed, 15-minute units from UTC
inline constexpr Field kFields[] = {kYear,   kMonth,  kDay,        kHour,
                                    kMinute, kSecond, kHundredths, kOffset};
inline constexpr std::size_t kSize = 17;
static_assert(fields_fill(kFields, kSize));
// The digits, year to hundredths.
inline constexpr Field kDigits{0, 16};
}  // namespace date17

}  // namespace viz::tree
