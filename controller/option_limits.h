// option_limits.h: the bounds of the core's options, each written once. Every face checks what it
// is given against these: the tool's InRange validators (and so its --help), the C API's checks,
// which tell them to a binding through vekctl_limit, and the Python package, which asks the C
// library for them when it loads it. A face that needs a bound takes it from here or from the
// library, never from a copy.
//
// The lower bound of most options is 1, since a 0 leaves the option out where the C API takes
// it; the ones below state their lower bound where it is another.
#ifndef VEKPSLINK_CONTROLLER_OPTION_LIMITS_H
#define VEKPSLINK_CONTROLLER_OPTION_LIMITS_H

#include <cstdint>

namespace vekctl {

// The longest wait, in ms: the time-out of an echo, a ready word or a path server's first
// answer, the pause between reposts, a scenario's sleep and the longest gap that a replay at the
// recorded timing keeps. A day. A wait of 0xFFFFFFFF ms is the platform's INFINITE, which no
// time-out may become.
inline constexpr uint32_t MaxWaitMs = 24u * 3600u * 1000u;

// The longest duration, in ms: of a recording, of one piece of it, of a watch or a hold. About
// 46 days, still below INFINITE.
inline constexpr uint32_t MaxDurationMs = 4000000000u;

// The largest cycle number, as a trace holds it (a signed 64-bit number): of --from, --to and
// --cycles.
inline constexpr uint64_t MaxCycle = INT64_MAX;

// How often a recorder looks at the blocks between handshakes, in microseconds.
inline constexpr uint32_t MinRecordIntervalUs = 50;
inline constexpr uint32_t MaxRecordIntervalUs = 1000000;

// The latest that a recorder may be promised a path server's answer begins, in microseconds
// after it took the command (0: no promise).
inline constexpr uint32_t MaxAnswerAfterUs = 10000000;

// The largest piece of a trace (2^40 bytes, a TiB) and the most that a trace's folder keeps of
// its pieces (2^50 bytes, a PiB).
inline constexpr uint64_t MaxPieceBytes = uint64_t{1} << 40;
inline constexpr uint64_t MaxTraceBytes = uint64_t{1} << 50;

// The most cycles that one demo plays.
inline constexpr uint32_t MaxDemoCycles = 100000000;

// The longest time between two looks of a watch, in ms.
inline constexpr uint32_t MaxWatchIntervalMs = 60000;

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_OPTION_LIMITS_H
