/*
 * Switches the process time zone through TZ and puts the earlier state back, with tzset making
 * each change take effect.
 */
#include "udf_test_support.h"

#include <cstdlib>
#include <ctime>

namespace viz::udf::testing {

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  // Copied at once, since setenv may invalidate getenv's pointer.
  if (const char* old = std::getenv("TZ")) {
    had_ = true;
    old_ = old;
  }
  ::setenv("TZ", tz, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    ::setenv("TZ", old_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace viz::udf::testing
