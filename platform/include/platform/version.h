// Stand-in for GetVersionExA. The layer plays Windows NT 10.0, so a caller
// that wants an NT platform of major version 5 or later finds it.
#pragma once

#include "platform/com.h"

namespace viz {

#ifdef _WIN32
// The system's own call and structure.
using ::GetVersionExA;
using ::OSVERSIONINFOA;
constexpr DWORD kOsVersionInfoSize = 148;
#else
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// OSVERSIONINFOA, 148 bytes on Windows.
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
constexpr DWORD kOsVersionInfoSize = 148;

// Fills the structure and returns TRUE (1) when dwOSVersionInfoSize is 148;
// FALSE (0) for any other size or a null pointer. szCSDVersion names the host
// system ("Linux 6.1.0-...").
BOOL GetVersionExA(OSVERSIONINFOA* info);
#endif

}  // namespace viz
