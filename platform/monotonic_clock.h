// monotonic_clock.h: the machine's monotonic clock, in nanoseconds, for the journal's times.
//
// Every process on the machine reads the same clock, so a recorder's times and the library's
// compare directly: on Linux CLOCK_MONOTONIC (clock_gettime(2)), on Windows the performance
// counter, converted exactly as MinGW-w64's clock_gettime(CLOCK_MONOTONIC) converts it, which is
// what std::chrono::steady_clock reads in a program built with it. The library asks the
// operating system itself here, not through the C++ runtime: on Windows steady_clock would link
// MinGW-w64's whole POSIX threads runtime into the DLL (platform/posix/monotonic_clock_posix.cpp,
// platform/win32/monotonic_clock_win32.cpp).
#ifndef VEKPSLINK_PLATFORM_MONOTONIC_CLOCK_H
#define VEKPSLINK_PLATFORM_MONOTONIC_CLOCK_H

#include <cstdint>

namespace vekps {

// Nanoseconds of the monotonic clock since an unspecified start, the same in every process.
int64_t MonotonicNanos();

}  // namespace vekps

#endif  // VEKPSLINK_PLATFORM_MONOTONIC_CLOCK_H
