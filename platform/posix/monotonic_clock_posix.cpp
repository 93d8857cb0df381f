#include "monotonic_clock.h"

#include <time.h>

namespace vekps {

int64_t MonotonicNs() {
    // CLOCK_MONOTONIC is one clock for the whole system (clock_gettime(2)), so a recorder in
    // another process reads the same times. On Linux it is answered in user space (vDSO).
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace vekps
