#include "local_time.h"

namespace viz::iso {

BrokenDownTime break_down(std::int64_t t) {
  BrokenDownTime out;
  const std::time_t tt = static_cast<std::time_t>(t);
  // The runtime's broken-down forms live in shared storage: copy them at once.
  if (const std::tm* p = std::localtime(&tt)) out.local = *p;
  if (const std::tm* p = std::gmtime(&tt)) out.utc = *p;
  return out;
}

}  // namespace viz::iso
