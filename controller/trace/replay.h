// trace/replay.h: playing the controller's side of a trace against a running path server, and
// what came of it.
#ifndef VEKPSLINK_CONTROLLER_TRACE_REPLAY_H
#define VEKPSLINK_CONTROLLER_TRACE_REPLAY_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/controller_link.h"
#include "controller/path_server_program.h"
#include "controller/trace/format.h"
#include "controller/trace/judging.h"

namespace vekctl {

// How many cycles of the selection a replay must judge to pass. A cycle that is not judged
// shows nothing of the path server under test, so by default every cycle of the selection must
// be judged; a caller that knows its trace has gaps accepts fewer, as a count or a share.
struct MinJudged {
    enum class Kind : uint8_t {
        All,      // every cycle of the selection
        Cycles,   // at least `value` cycles (all of them when the selection holds fewer)
        Percent,  // at least `value` hundredths of a percent of them, rounded up
    };
    Kind kind = Kind::All;
    uint64_t value = 0;

    // The cycles that a selection of `selected` cycles must have judged.
    uint64_t Of(uint64_t selected) const;
};

// The largest share: 100 %, in hundredths of a percent.
inline constexpr uint64_t MaxMinJudgedHundredths = 10000;

// "250" (cycles) or "99.5%" (a share, with at most two decimals); UsageError otherwise.
MinJudged ParseMinJudged(std::string_view text);

struct ReplayOptions {
    std::string path;  // a trace file, or a folder of pieces
    std::optional<uint64_t> from;
    std::optional<uint64_t> to;
    bool recordedTiming = false;      // keep the recorded gaps between commands
    uint32_t maxGapMs = 10000;        // but none longer than this
    uint32_t timeoutMs = 5000;        // for each echo
    uint32_t startTimeoutMs = 20000;  // for the path server to answer the first time
    bool acrossGaps = false;          // JudgingOptions
    bool fromStart = false;           // JudgingOptions
    MinJudged minJudged;              // how many cycles of the selection must be judged
    // The path server under test and its arguments, which the replay starts itself and starts
    // again wherever the recorded one began again; empty: it is started by hand.
    std::vector<std::string> pathServer;
    // Called once everything that the replay opens in the namespace is open: the link, and for
    // a journal's trace the replay's own journal; may be empty. A caller that names the
    // namespace for the time of the opens (the C API's namespace lock) lets it go here.
    std::function<void()> opened;
};

JudgingOptions JudgingOptionsOf(const ReplayOptions& options);

// One item that the path server left otherwise than the recording has it, or its echo code.
struct Divergence {
    uint64_t cycle = 0;
    int32_t command = 0;
    std::string where;              // the cycle's command line in the trace
    std::string item;               // "NextBin[2]", or "echo code"
    std::string field;              // "NextBin"; empty for the echo code
    std::optional<uint32_t> entry;  // a record's word or a table's entry
    std::vector<uint32_t> words;    // the words of the block that differ; none for the echo code
    std::vector<int32_t> recorded;  // what the trace has after the echo
    std::vector<int32_t> actual;    // what the path server left
    uint32_t otherItems = 0;        // further items of the same cycle that differ
    // A journal's trace: the store of the cycle that differs (1 its first), and the place that
    // the path server under test stored there when it is not the recorded one; a store that
    // one side has and the other has not has no words on that side.
    std::optional<uint32_t> store;
    std::string actualItem;
};

// A place that the path server under test read, in a journal's trace, where the recording has
// no value for it: what it got is whatever the block held.
struct UnrecordedRead {
    uint64_t cycle = 0;
    std::string item;  // "SortStatus[3]"
};

struct ReplayReport {
    uint64_t selected = 0;  // cycles of the selection, judged or not
    uint64_t replayed = 0;  // cycles posted
    uint64_t matched = 0;   // of the judged, cycles whose every judged word and echo matched
    JudgingCounts counts;   // of the cycles played so far and those not played
    std::optional<uint64_t> beganAgain;  // JudgingPlan
    std::optional<Divergence> first;
    std::vector<Divergence> divergences;  // the first item of every cycle that diverged
    // The last cycle not judged whose echo did not come: nothing more was posted until the path
    // server was started again.
    std::optional<uint64_t> silentAt;
    std::optional<uint64_t> timedOut;             // the judged cycle whose echo did not come
    uint32_t waitedMs = 0;                        // and how long the replay waited for it
    std::optional<std::string> serverEnded;       // how the program under test ended by itself
    bool stopped = false;                         // Ctrl-C
    std::vector<UnrecordedRead> unrecordedReads;  // a journal's trace
};

// Replays the cycles of the trace that the options select, judging them as PlanJudging says.
// Without a program, the first posted cycle is posted again until the path server answers or
// startTimeoutMs passes (a code posted before the path server's Init is wiped). With one, the
// replay starts it where the plan says and waits until its Init has zero-filled the block
// before it posts. Every later cycle waits timeoutMs for its echo.
ReplayReport ReplayTrace(const trace::Trace& trace, const ReplayOptions& options,
                         ControllerLink& link, PathServerProgram* program = nullptr);

// The report as the replay command prints it: a divergence's item and the words of the block
// that differ ("NextBin[2] (word 6174)"), a divergence in full, and the summary for people and
// for scripts.
std::string DivergenceItemText(const Divergence& divergence);
std::string DivergenceText(const Divergence& divergence);
std::string SummaryText(const ReplayReport& report);
std::string SummaryJson(const ReplayReport& report);

// Reads the trace and checks, before any link is opened, that the options select a cycle that
// can be judged; UsageError, Failure or NotJudgedError. The same in its three steps, for a face
// that shows the trace's notes (trace::Trace::notes) before what the checks may refuse: the
// options' range of cycles (UsageError), the reading, and the selection that they make in the
// trace (Failure or NotJudgedError).
trace::Trace ReadReplayTrace(const ReplayOptions& options);
void CheckReplayRange(const ReplayOptions& options);
void CheckReplaySelection(const trace::Trace& trace, const ReplayOptions& options);
// Why a replay that ran did not come to the end of its cycles (a judged cycle without its echo,
// or a stop), as the one line of an error; empty when it did.
std::string ReplayFailureText(const ReplayReport& report);
// "judged 20 of 2023 cycles": how much of its selection a replay judged, which every face
// gives as its last word on a replay.
std::string JudgedOfText(const ReplayReport& report);
// Why a replay judged fewer cycles than `minJudged` requires, as the one line of an error
// ("judged 20 of 2023 cycles, fewer than the 2023 required; not judged: 2003 after a
// gap at cycle 21"); empty when it judged enough. The faces add how their caller accepts fewer.
std::string NotJudgedText(const ReplayReport& report, const MinJudged& minJudged);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_TRACE_REPLAY_H
