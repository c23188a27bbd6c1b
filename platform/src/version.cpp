// GetVersionExA: the layer answers as Windows NT 10.0 and names the host.
#include "platform/version.h"

#include <sys/utsname.h>

#include <cstring>
#include <string>

namespace viz {

static_assert(sizeof(OSVERSIONINFOA) == kOsVersionInfoSize);

// The caller must set dwOSVersionInfoSize beforehand; a null pointer or another size returns 0 and
// writes nothing.
BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize != kOsVersionInfoSize) return 0;
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 0;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  utsname host{};
  if (::uname(&host) == 0) {
    std::string text = std::string(host.sysname) + " " + host.release;
    // Copies at most one byte less than the array, so the zeroed last byte still ends a truncated
    // name. If uname fails, the string stays empty and the call succeeds.
    std::strncpy(info->szCSDVersion, text.c_str(), sizeof info->szCSDVersion - 1);
  }
  return 1;
}

}  // namespace viz
