// trace_replay.h: playing the controller's side of a trace against a running path server, and
// what came of it.
#ifndef VEKPSLINK_CONTROLLER_TRACE_REPLAY_H
#define VEKPSLINK_CONTROLLER_TRACE_REPLAY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/controller_link.h"
#include "controller/trace_format.h"

namespace vekctl {

struct ReplayOptions {
    std::string path;  // a trace file, or a folder of pieces
    std::optional<uint64_t> from;
    std::optional<uint64_t> to;
    bool recordedTiming = false;      // keep the recorded gaps between commands
    uint32_t maxGapMs = 10000;        // but none longer than this
    uint32_t timeoutMs = 5000;        // for each echo
    uint32_t startTimeoutMs = 20000;  // for the path server to answer the first time
};

// One item that the path server left otherwise than the recording has it, or its echo code.
struct Divergence {
    uint64_t cycle = 0;
    int32_t command = 0;
    std::string where;              // the cycle's command line in the trace
    std::string item;               // "NextBin[2]", or "echo code"
    std::string field;              // "NextBin"; empty for the echo code
    std::optional<uint32_t> entry;  // a record's word or a table's entry
    std::vector<int32_t> recorded;  // what the trace has after the echo
    std::vector<int32_t> actual;    // what the path server left
    uint32_t otherItems = 0;        // further items of the same cycle that differ
};

struct ReplayReport {
    uint64_t replayed = 0;    // cycles posted
    uint64_t matched = 0;     // of them, cycles whose every compared word and echo matched
    uint64_t unanswered = 0;  // recorded commands without an echo, not posted
    uint64_t echoOnly = 0;    // of the replayed, cycles whose answer the trace does not have
    std::optional<Divergence> first;
    std::vector<Divergence> divergences;  // the first item of every cycle that diverged
    std::optional<uint64_t> timedOut;     // the cycle whose echo did not come
    bool stopped = false;                 // Ctrl-C
};

// Replays the cycles of the trace that the options select. The first posted cycle is posted
// again until the path server answers or startTimeoutMs passes (a code posted before the
// path server's Init is wiped); every later one waits timeoutMs for its echo.
ReplayReport ReplayTrace(const trace::Trace& trace, const ReplayOptions& options,
                         ControllerLink& link);

// The report as the replay command prints it.
std::string DivergenceText(const Divergence& divergence);

// `vek-controller replay`: reads the trace, replays it over the link and prints the report;
// the exit status, or UsageError or Failure (error.h).
int Replay(const ReplayOptions& options);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_TRACE_REPLAY_H
