/*
 * Turns SIGINT and SIGTERM into one flag that the sleeps poll between short slices, so the handler
 * need not wake them.
 */
#include "controller/stop.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace vekctl {

namespace {

// Never set back to false, so after a stop each later sleep returns false at once.
std::atomic<bool> stopRequested{false};

extern "C" void OnStopSignal(int) {
    stopRequested.store(true);
}

// How long one sleep lasts at most, so that a stop ends it promptly.
constexpr auto SleepSlice = std::chrono::milliseconds(20);

}  // namespace

void InstallStopHandlers() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

bool StopRequested() {
    return stopRequested.load();
}

bool SleepUntilUnlessStopped(std::chrono::steady_clock::time_point until) {
    // Tested before the clock, so a pending stop wins over a moment already past.
    while (!StopRequested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        // With 50 ms left this asks for 20 ms, with 5 ms left for 5.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, SleepSlice));
    }
    return false;
}

bool SleepUnlessStopped(uint32_t ms) {
    return SleepUntilUnlessStopped(std::chrono::steady_clock::now() +
                                   std::chrono::milliseconds(ms));
}

}  // namespace vekctl
