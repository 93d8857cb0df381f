// Which cycles of a trace a replay judges, and how: small hand-written traces, read as the
// recorder writes them, against the rules of trace/judging.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "controller/trace/format.h"
#include "controller/trace/judging.h"
#include "controller/trace/replay.h"
#include "support/test_support.h"

namespace vekps::test {
namespace {

using namespace vekctl::trace;
using vekctl::JudgingOptions;

// A trace written from a word per line: F a fresh line before the next cycle; W a cycle whole
// at its command and its echo; E whole at its command only, its echo code its own (the
// rewritten words read late); X whole at its command only, its echo code perhaps a later
// handshake's; G a gap (a command not whole, its echo whole); U a whole command without an echo.
std::string TraceText(const std::string& shape) {
    std::string text = HeaderLine(HeaderInfo{1000, 1, 1, "x"});
    uint64_t cycle = 1;
    int64_t t = 0;
    for (const char c : shape) {
        t += 10;
        if (c == 'F') {
            text += FreshLine(t, cycle);
            continue;
        }
        text += c == 'G' ? CommandLine(t, cycle, 101, "inferred", false, "count-jumped")
                         : CommandLine(t, cycle, 101, "event", true, nullptr);
        if (c == 'E' || c == 'X') {
            text += EchoLine(t + 5, cycle, 101, "event", false,
                             c == 'E' ? "after-take" : "after-command");
        } else if (c != 'U') {
            text += EchoLine(t + 5, cycle, 101, "event", true, nullptr);
        }
        ++cycle;
    }
    return text;
}

Trace Read(const std::string& text) {
    const ScopedFolder folder;
    const std::string path = folder.File("judged.jsonl");
    std::ofstream(path, std::ios::binary) << text;
    return ReadTrace(path);
}

// The counts as one line: "W2 E1 | before-fresh 1 | after-gap@3 2", and the cycles before
// which the path server under test is started ("S1,4").
std::string Described(const vekctl::JudgingPlan& plan) {
    vekctl::JudgingCounts counts;
    std::string starts;
    for (const vekctl::JudgingStep& step : plan.steps) {
        counts.Add(step);
        if (step.startServer) {
            starts += (starts.empty() ? " S" : ",") + std::to_string(step.cycle->number);
        }
    }
    std::string text = "W" + std::to_string(counts.words) + " E" + std::to_string(counts.echoOnly);
    for (const vekctl::NotJudgedCount& count : counts.notJudged) {
        text += " | " + vekctl::ReasonWord(count.why);
        if (count.at != 0) {
            text += "@" + std::to_string(count.at);
        }
        text += " " + std::to_string(count.cycles);
    }
    return text + starts;
}

struct Case {
    const char* name;
    const char* shape;
    JudgingOptions options;
    const char* expected;
    std::optional<uint64_t> beganAgain;
};

JudgingOptions With(bool acrossGaps, bool fromStart, bool restarts,
                    std::optional<uint64_t> from = {}, std::optional<uint64_t> to = {}) {
    JudgingOptions options;
    options.acrossGaps = acrossGaps;
    options.fromStart = fromStart;
    options.restarts = restarts;
    options.from = from;
    options.to = to;
    return options;
}

TEST(ReplayJudging, EachRuleOfTheTraceDecidesWhatIsJudged) {
    const JudgingOptions plain;
    const Case cases[] = {
        {"fresh at the start", "FWWEW", plain, "W3 E1", {}},
        // Its input was known, so judging goes on after it; its echo code may be a later one's.
        {"an echo code perhaps a later one's", "FWXW", plain, "W2 E0 | echo-unknown 1", {}},
        {"no fresh point", "WWW", plain, "W0 E0 | before-fresh 3", {}},
        {"a later fresh point", "WFWW", plain, "W2 E0 | before-fresh 1", {}},
        {"a gap pauses to the end", "FWGWW", plain, "W1 E0 | after-gap@2 3", {}},
        {"an unanswered command is a gap",
         "FWUW",
         plain,
         "W1 E0 | unanswered 1 | after-gap@2 1",
         {}},
        // The recorded path server began again at cycle 4; the one under test did not.
        {"a gap, then fresh", "FWGWFWW", plain, "W1 E0 | after-gap@2 2 | began-again@4 2", 4},
        {"began again without a gap", "FWWFW", plain, "W2 E0 | began-again@3 1", 3},
        {"restarted where it began again",
         "FWGWFWW",
         With(false, false, true),
         "W3 E0 | after-gap@2 2 S1,4",
         {}},
        {"across gaps", "FWGWUW", With(true, false, false), "W3 E0 | gap 1 | unanswered 1", {}},
        {"from the start", "WGWFW", With(false, true, false), "W2 E0 | after-gap@2 2", {}},
        {"from the start across gaps", "WGW", With(true, true, false), "W2 E0 | gap 1", {}},
        {"from the start, restarted", "WFW", With(false, true, true), "W2 E0 S1,2", {}},
        {"--from at a fresh point", "FWWFWW", With(false, false, false, 3), "W2 E0", {}},
        {"--from before a fresh point",
         "FWWFWW",
         With(false, false, false, 2),
         "W2 E0 | before-fresh 1",
         {}},
        {"--from past every fresh point",
         "FWWW",
         With(false, false, false, 2),
         "W0 E0 | before-fresh 2",
         {}},
        {"--to ends the selection", "FWGW", With(false, false, false, {}, 1), "W1 E0", {}},
    };
    for (const Case& c : cases) {
        const Trace trace = Read(TraceText(c.shape));
        const vekctl::JudgingPlan plan = vekctl::PlanJudging(trace, c.options);
        EXPECT_EQ(Described(plan), c.expected) << c.name << " (" << c.shape << ")";
        EXPECT_EQ(plan.beganAgain, c.beganAgain) << c.name;
        for (const vekctl::JudgingStep& step : plan.steps) {
            // A cycle is posted exactly when it is judged, lies in a gap, or had a known input.
            const bool played = step.verdict != vekctl::Verdict::NotJudged ||
                                step.why == vekctl::NotJudgedWhy::AfterGap ||
                                step.why == vekctl::NotJudgedWhy::EchoUnknown;
            EXPECT_EQ(step.play, played) << c.name << ": cycle " << step.cycle->number;
        }
    }
}

// A version 1 trace judges as its mapping says: fresh at the start when the block began all
// zero, and a command seen other than by its event is a gap.
TEST(ReplayJudging, AVersion1TraceJudgesThroughItsMapping) {
    std::string header = HeaderLine(HeaderInfo{1000, 1, 1, "x"});
    header.replace(header.find("\"version\":3"), 11, "\"version\":1");
    const std::string cycles =
        "{\"type\":\"command\",\"t_us\":10,\"cycle\":1,\"code\":101,\"seen\":\"event\"}\n"
        "{\"type\":\"echo\",\"t_us\":20,\"cycle\":1,\"code\":101,\"seen\":\"event\"}\n"
        "{\"type\":\"command\",\"t_us\":30,\"cycle\":2,\"code\":101,\"seen\":\"event\"}\n"
        "{\"type\":\"echo\",\"t_us\":40,\"cycle\":2,\"code\":101,\"seen\":\"code\"}\n"
        "{\"type\":\"command\",\"t_us\":50,\"cycle\":3,\"code\":101,\"seen\":\"inferred\"}\n"
        "{\"type\":\"echo\",\"t_us\":60,\"cycle\":3,\"code\":101,\"seen\":\"event\"}\n";
    EXPECT_EQ(Described(vekctl::PlanJudging(Read(header + cycles), {})), "W1 E1 | after-gap@3 1");
    const std::string inUse =
        StateLine(vekctl::Place::Entry(*vekps::FindField("AbortBinID"), 0), {3});
    const Trace inUseTrace = Read(header + inUse + cycles);
    EXPECT_EQ(Described(vekctl::PlanJudging(inUseTrace, {})), "W0 E0 | before-fresh 3");
}

// How many cycles a selection must have judged: a share is rounded up to whole cycles, and no
// selection, however long, overflows on the way.
TEST(ReplayJudging, TheCyclesRequiredOfASelection) {
    using Kind = vekctl::MinJudged::Kind;
    struct Required {
        Kind kind;
        uint64_t value;
        uint64_t selected;
        uint64_t required;
    };
    const Required cases[] = {
        {Kind::All, 0, 2023, 2023},
        {Kind::Cycles, 5, 3, 3},
        {Kind::Cycles, 2, 3, 2},
        {Kind::Percent, 9950, 2023, 2013},  // 2012.885
        {Kind::Percent, 5000, 2, 1},
        {Kind::Percent, 5001, 2, 2},
        {Kind::Percent, 0, 2023, 0},
        {Kind::Percent, 10000, UINT64_MAX, UINT64_MAX},
        {Kind::Percent, 1, UINT64_MAX, 1844674407370956},  // 1844674407370955.1615
    };
    for (const Required& c : cases) {
        EXPECT_EQ((vekctl::MinJudged{c.kind, c.value}.Of(c.selected)), c.required)
            << static_cast<int>(c.kind) << " " << c.value << " of " << c.selected;
    }
    EXPECT_EQ(vekctl::ParseMinJudged("99.5%").value, 9950u);
    EXPECT_EQ(vekctl::ParseMinJudged("7.05%").value, 705u);
    EXPECT_EQ(vekctl::ParseMinJudged("100%").value, 10000u);
    EXPECT_EQ(vekctl::ParseMinJudged("250").kind, Kind::Cycles);
}

}  // namespace
}  // namespace vekps::test
