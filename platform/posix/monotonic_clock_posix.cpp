// MonotonicNanos on Linux: clock_gettime(2) of CLOCK_MONOTONIC, the clock of steady_clock.
#include "monotonic_clock.h"

#include <time.h>

namespace vekps {

int64_t MonotonicNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace vekps
