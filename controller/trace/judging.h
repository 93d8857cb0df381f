// trace/judging.h: which cycles of a trace a replay can judge, and how, from what the trace
// tells of the recorded path server's state.
//
// A path server keeps state: its answer to a command may depend on every command since its
// Init. So its answers can be foretold only from a point where the trace shows a fresh link
// (both blocks all zero: the start of a recording on a fresh link, or a path server's Init
// later on), and only while the trace knows every command since. A cycle whose command is not
// whole (a gap) leaves the path server's input unknown, and with it its state: judging pauses
// there until the path server under test and the recorded one both begin again. This part
// needs no link; replay.cpp plays what it decides.
#ifndef VEKPSLINK_CONTROLLER_TRACE_JUDGING_H
#define VEKPSLINK_CONTROLLER_TRACE_JUDGING_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/trace/format.h"

namespace vekctl {

struct JudgingOptions {
    std::optional<uint64_t> from;  // the first cycle selected
    std::optional<uint64_t> to;    // the last cycle selected
    // Judge past a gap anyway (the gap itself is neither played nor judged): for a path server
    // that keeps no state.
    bool acrossGaps = false;
    // Judge from the first selected cycle whatever the fresh points, and go on judging where the
    // recorded path server began again: for a path server that keeps no state.
    bool fromStart = false;
    // The replay starts the path server under test before the first cycle it plays and starts
    // it again at every later fresh point, so that judging resumes there.
    bool restarts = false;
};

// How a cycle is judged.
enum class Verdict {
    Words,     // every word of the path server's answer, and the echo code
    EchoOnly,  // its input is known but its answer is not: the echo code alone
    NotJudged,
};

// Why a cycle is not judged.
enum class NotJudgedWhy {
    BeforeFresh,  // before the first fresh point at or after --from: not played
    AfterGap,     // at or after a gap (a command not whole, or one without an echo)
    Gap,          // with acrossGaps, a gap itself, whose recorded code may be of another
                  // handshake: not played
    BeganAgain,   // the recorded path server began again, the one under test did not: not played
    Unanswered,   // a recorded command without an echo: not played
    EchoUnknown,  // its input is known, but neither its answer nor its echo code: the code was
                  // read after the path server could have answered the next command; played
    NotReproducible,  // a journal's cycle in which the path server read one place twice and
                      // got two values that it had not stored itself: the controller changed
                      // the place while the path server worked, which a replay cannot do
                      // again. Played, and a gap: judging pauses after it
};

// One selected cycle, as the replay plays it.
struct JudgingStep {
    const trace::Cycle* cycle = nullptr;  // in the trace planned, which must outlive the plan
    bool play = false;                    // posted to the path server under test
    bool startServer = false;  // the path server under test is (re)started before this cycle
    Verdict verdict = Verdict::NotJudged;
    NotJudgedWhy why = NotJudgedWhy::BeforeFresh;  // when not judged
    uint64_t at = 0;  // the cycle of the gap (AfterGap) or of the fresh point (BeganAgain)
};

struct JudgingPlan {
    std::vector<JudgingStep> steps;  // every selected cycle, in order
    // The fresh point after judging began where the recorded path server began again and the
    // one under test did not: nothing from there on is played.
    std::optional<uint64_t> beganAgain;
};

JudgingPlan PlanJudging(const trace::Trace& trace, const JudgingOptions& options);

// A journal's cycle that a replay cannot play as it was recorded: the first place that the
// path server read twice with two values, the second not its own store since the first read
// ("SortStatus[4]"); none when the cycle can be played.
std::optional<Place> NotReproducibleAt(const trace::Cycle& cycle);

// Cycles not judged for one reason; gaps and fresh points count apart, each by its cycle.
struct NotJudgedCount {
    NotJudgedWhy why = NotJudgedWhy::BeforeFresh;
    uint64_t at = 0;  // as in JudgingStep
    uint64_t cycles = 0;
};

struct JudgingCounts {
    uint64_t words = 0;                     // cycles judged word by word
    uint64_t echoOnly = 0;                  // cycles judged by their echo code alone
    std::vector<NotJudgedCount> notJudged;  // in the order in which the reasons first came

    void Add(const JudgingStep& step);
    uint64_t Judged() const { return words + echoOnly; }
    uint64_t NotJudgedTotal() const;
};

// "before-fresh", "after-gap", "began-again", "unanswered", "not-reproducible": the reason as
// --json gives it.
std::string ReasonWord(NotJudgedWhy why);
// "after a gap at cycle 12": the reason as people read it.
std::string ReasonText(const NotJudgedCount& count);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_TRACE_JUDGING_H
