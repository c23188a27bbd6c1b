// GetVersionExA is the system's own; only the size check is ours.
#include "platform/version.h"

namespace viz {
static_assert(sizeof(OSVERSIONINFOA) == kOsVersionInfoSize);
}  // namespace viz
