// monotonic_clock.h: the machine's monotonic clock, in nanoseconds.
//
// The journal (link/journal.h) stamps the handshake's records with it, and the recorder that
// drains the journal reads the same clock, so that both processes' times share one origin. Like
// mapped_size.h this asks the operating system, not the real-time platform, and each system has
// its own implementation: CLOCK_MONOTONIC on POSIX (platform/posix/monotonic_clock_posix.cpp),
// the performance counter on Windows (platform/win32/monotonic_clock_win32.cpp). Neither
// allocates or starts anything, so a library that reads it stays free of the C++ runtime's
// thread support.
#ifndef VEKPSLINK_PLATFORM_MONOTONIC_CLOCK_H
#define VEKPSLINK_PLATFORM_MONOTONIC_CLOCK_H

#include <cstdint>

namespace vekps {

// Nanoseconds since an origin that is the same for every process of the machine until it
// restarts; never goes backwards.
int64_t MonotonicNs();

}  // namespace vekps

#endif  // VEKPSLINK_PLATFORM_MONOTONIC_CLOCK_H
