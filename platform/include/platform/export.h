// The library's public interface. The shared library is built with hidden
// visibility: only what is marked here leaves it. The COM stand-ins keep
// their familiar names in the source but go out under names of the
// component's own, so they clash with no other library that defines them.
// The Windows DLL exports its entry points through its .def file.
#pragma once

#if __cplusplus < 202002L
#error "vizburn's headers need C++20 or newer (-std=c++20)"
#endif

#ifdef _WIN32
#define VIZ_API
#define VIZ_STANDIN(name)
#else
#define VIZ_API __attribute__((visibility("default")))
#define VIZ_STANDIN(name) __asm__("vizburn_" #name)
#endif
