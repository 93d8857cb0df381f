#include "monotonic_clock.h"

#include <windows.h>

namespace vekps {

int64_t MonotonicNs() {
    // The performance counter is one counter for the whole system with a fixed frequency
    // (QueryPerformanceCounter and QueryPerformanceFrequency never fail from Windows XP on), so
    // a recorder in another process reads the same times. Seconds and the remainder are scaled
    // apart so that the product cannot overflow.
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const int64_t seconds = counter.QuadPart / frequency.QuadPart;
    const int64_t rest = counter.QuadPart % frequency.QuadPart;
    return seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency.QuadPart;
}

}  // namespace vekps
