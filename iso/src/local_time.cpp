#include "local_time.h"

namespace viz::iso {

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

}  // namespace viz::iso
