// demo.h: the controller's side of the demo run against examples/path_server.c, which checks
// every word that the path server publishes.
#ifndef VEKPSLINK_CONTROLLER_DEMO_H
#define VEKPSLINK_CONTROLLER_DEMO_H

#include <cstdint>
#include <functional>
#include <vector>

namespace vekctl {

struct DemoOptions {
    uint32_t cycles = 1000;
    uint32_t timeoutMs = 5000;        // for each echo
    uint32_t startTimeoutMs = 20000;  // for the path server to answer the first time
};

// A word that the path server published otherwise than the demo's rule has it.
struct DemoMismatch {
    uint32_t cycle = 0;
    uint32_t word = 0;  // in the data block; WordName (place.h) names it
    int32_t actual = 0;
    int32_t want = 0;
};

// The mismatches that a run keeps and tells, the first of them: enough to see the pattern.
inline constexpr std::size_t DemoMismatchesKept = 10;

// What a run came to.
struct DemoResult {
    uint32_t cycles = 0;              // played, each answered
    uint64_t mismatches = 0;          // words of all cycles that differed from the rule
    std::vector<DemoMismatch> first;  // the first DemoMismatchesKept of them
    double medianUs = 0;              // round trip from the post to the echo
    double p99Us = 0;
    double maxUs = 0;
    bool stopped = false;  // the path server echoed the stop code
};

// What a run tells its face while it plays; each may be empty.
struct DemoEvents {
    std::function<void()> answered;                     // the path server answered the hello
    std::function<void(const DemoMismatch&)> mismatch;  // each kept mismatch, as it is found
    // Every 100th cycle and the last: the cycle just checked, and the mismatches so far.
    std::function<void(uint32_t cycle, uint64_t mismatches)> progress;
};

// Plays the run. Throws Failure (error.h) when the path server does not answer the hello or a
// cycle; a path server that did not echo the stop code is a result (stopped false).
DemoResult Demo(const DemoOptions& options, const DemoEvents& events = {});

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_DEMO_H
