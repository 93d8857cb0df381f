// MonotonicNanos on Windows: the performance counter in whole seconds and rounded nanoseconds,
// the conversion of MinGW-w64's clock_gettime(CLOCK_MONOTONIC), so that the times equal what
// steady_clock gives a recorder built with MinGW-w64 at the same moment. Both calls read the
// counter without entering the kernel on current Windows (QueryPerformanceCounter).
#include "monotonic_clock.h"

#include <windows.h>

namespace vekps {

int64_t MonotonicNanos() {
    constexpr int64_t NanosPerSecond = 1'000'000'000;
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    const int64_t f = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
    int64_t seconds = counter.QuadPart / f;
    int64_t nanos = ((counter.QuadPart % f) * NanosPerSecond + (f >> 1)) / f;
    if (nanos >= NanosPerSecond) {
        ++seconds;
        nanos -= NanosPerSecond;
    }
    return seconds * NanosPerSecond + nanos;
}

}  // namespace vekps
