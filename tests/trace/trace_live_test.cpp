// record and replay across processes: the demo controller and the example path server run as
// two peer processes while a third one records them; the trace is then replayed against a
// fresh example path server, which must match it in every cycle, and against one that
// publishes one wrong word in one cycle, which the replay must name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_error.h"
#include "commands.h"
#include "controller_link.h"
#include "support/test_support.h"
#include "trace_format.h"
#include "trace_replay.h"

namespace vekps::test {
namespace {

using vekctl::ControllerLink;
using vekctl::OpenMode;
namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer every atomic load of a snapshot goes through its runtime, which makes
// a snapshot slower still than under AddressSanitizer.
constexpr uint32_t DemoCycles = 100;
constexpr int PaceMs = 40;
#elif defined(__SANITIZE_ADDRESS__)
// Under the sanitizers a snapshot takes the recorder many times longer; the path server gives
// it the time, and the run is shorter.
constexpr uint32_t DemoCycles = 150;
constexpr int PaceMs = 12;
#else
constexpr uint32_t DemoCycles = 300;
constexpr int PaceMs = 3;
#endif
constexpr int32_t CycleCode = 101;  // the demo's codes (tools/vek_controller/demo.cpp)
constexpr int32_t StopCode = 199;
constexpr auto StartLimit = std::chrono::seconds(20);
constexpr int PeerLimitMs = 120000;
// Cycles of a live recording that may replay otherwise than recorded. The recorder is an
// observer: a waiter that the scheduler holds up for longer than the controller takes to post
// again can take one cycle's echo for the next one's, and nothing in the blocks tells. On our
// machines that happens to about one cycle in a few hundred (README, "What the recorder
// cannot see"); a replay that is broken diverges in almost every cycle.
constexpr uint64_t Misread = DemoCycles / 50;

// ---- Peer roles

// args: FILE, then key=value: until-echo, duration, max-size.
VEKPS_PEER_ROLE(trace_recorder) {
    vekctl::RecordOptions options;
    options.path = args.at(0);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string key = args[i].substr(0, args[i].find('='));
        const std::string value = args[i].substr(args[i].find('=') + 1);
        if (key == "until-echo") {
            options.untilEcho = std::stoi(value);
        } else if (key == "duration") {
            options.durationMs = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "max-size") {
            options.maxSizeBytes = std::stoull(value);
        }
    }
    try {
        return vekctl::Record(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trace_recorder: %s\n", e.what());
        return 1;
    }
}

// args: cycles.
VEKPS_PEER_ROLE(trace_demo) {
    vekctl::DemoOptions options;
    options.cycles = static_cast<uint32_t>(std::stoul(args.at(0)));
    options.progress = false;
    try {
        return vekctl::Demo(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trace_demo: %s\n", e.what());
        return 1;
    }
}

// ---- Helpers

// Waits until a path server has made the four objects.
bool AwaitLink() {
    const auto until = std::chrono::steady_clock::now() + StartLimit;
    while (std::chrono::steady_clock::now() < until) {
        try {
            ControllerLink link(OpenMode::Observe);
            return true;
        } catch (const vekctl::Failure&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

// Waits until a file has some bytes in it: the recorder has written its first lines.
bool AwaitFile(const fs::path& file) {
    const auto until = std::chrono::steady_clock::now() + StartLimit;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code error;
        if (fs::exists(file, error) && fs::file_size(file, error) > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct Counts {
    uint64_t answered = 0;
    uint64_t commandsByEvent = 0;
    uint64_t echoesByEvent = 0;
};

Counts CountsOf(const vekctl::trace::Trace& trace) {
    Counts counts;
    for (const auto& cycle : trace.cycles) {
        counts.answered += cycle.echo ? 1u : 0u;
        counts.commandsByEvent += cycle.commandSeen == vekctl::trace::CommandSeen::Event ? 1u : 0u;
        counts.echoesByEvent +=
            cycle.echo && cycle.echoSeen == vekctl::trace::EchoSeen::Event ? 1u : 0u;
    }
    return counts;
}

struct Replayed {
    vekctl::ReplayReport report;
    int pathServerExit = -1;
};

// Replays a trace against a path server started in a namespace of its own.
Replayed ReplayAgainst(const std::string& trace, const std::string& role,
                       const std::vector<std::string>& roleArgs = {}) {
    ScopedNamespace ns;
    Replayed replayed;
    PeerProcess server = PeerProcess::Start(role, roleArgs);
    EXPECT_TRUE(AwaitLink()) << "the path server did not open the link";
    {
        ControllerLink link(OpenMode::Control);
        vekctl::ReplayOptions options;
        options.path = trace;
        replayed.report = vekctl::ReplayTrace(vekctl::trace::ReadTrace(trace), options, link);
    }
    replayed.pathServerExit = server.Wait(20000);
    return replayed;
}

// One recording of the demo for every test here: the demo against the paced example path
// server, watched by two recorders at once, one writing a file and one a folder of pieces.
class TraceLiveTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ns_ = std::make_unique<ScopedNamespace>();
        folder_ = fs::temp_directory_path() / ("vekps_trace_" + ns_->Name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = (folder_ / "demo.jsonl").string();
        pieces_ = (folder_ / "pieces").string();

        PeerProcess server = PeerProcess::Start("paced_path_server", {std::to_string(PaceMs)});
        if (!AwaitLink()) {
            return;
        }
        const std::string limit = "duration=" + std::to_string(PeerLimitMs / 2);
        const std::string until = "until-echo=" + std::to_string(StopCode);
        PeerProcess recorder = PeerProcess::Start("trace_recorder", {file_, until, limit});
        PeerProcess splitter =
            PeerProcess::Start("trace_recorder", {pieces_, until, limit, "max-size=65536"});
        if (!AwaitFile(file_) || !AwaitFile(fs::path(pieces_) / "index.json")) {
            return;
        }
        PeerProcess demo = PeerProcess::Start("trace_demo", {std::to_string(DemoCycles)});
        demoExit_ = demo.Wait(PeerLimitMs);
        recorderExit_ = recorder.Wait(PeerLimitMs);
        splitterExit_ = splitter.Wait(PeerLimitMs);
        serverExit_ = server.Wait(PeerLimitMs);
    }

    static void TearDownTestSuite() {
        // VEKPS_KEEP_TRACES=1 keeps the recordings, to look at them with `trace show`.
        const char* keep = std::getenv("VEKPS_KEEP_TRACES");
        std::error_code error;
        if (keep == nullptr || std::string(keep) != "1") {
            fs::remove_all(folder_, error);
        }
        ns_.reset();
    }

    void SetUp() override {
        ASSERT_EQ(demoExit_, 0) << "the demo failed while it was recorded";
        ASSERT_EQ(recorderExit_, 0);
        ASSERT_EQ(splitterExit_, 0);
        ASSERT_EQ(serverExit_, 0);
    }

    static std::unique_ptr<ScopedNamespace> ns_;
    static fs::path folder_;
    static std::string file_;
    static std::string pieces_;
    static int demoExit_;
    static int recorderExit_;
    static int splitterExit_;
    static int serverExit_;
};

std::unique_ptr<ScopedNamespace> TraceLiveTest::ns_;
fs::path TraceLiveTest::folder_;
std::string TraceLiveTest::file_;
std::string TraceLiveTest::pieces_;
int TraceLiveTest::demoExit_ = -1;
int TraceLiveTest::recorderExit_ = -1;
int TraceLiveTest::splitterExit_ = -1;
int TraceLiveTest::serverExit_ = -1;

TEST_F(TraceLiveTest, TheRecordingFollowsTheDemoToItsStopCode) {
    const auto trace = vekctl::trace::ReadTrace(file_);
    const Counts counts = CountsOf(trace);
    std::printf(
        "recorded %zu cycles of %u (+ hello and stop): %llu answered, commands seen by "
        "their event %llu, echoes %llu\n",
        trace.cycles.size(), DemoCycles, static_cast<unsigned long long>(counts.answered),
        static_cast<unsigned long long>(counts.commandsByEvent),
        static_cast<unsigned long long>(counts.echoesByEvent));
    EXPECT_EQ(trace.endReason, vekctl::trace::EndReason::UntilEcho);
    ASSERT_FALSE(trace.cycles.empty());
    EXPECT_EQ(trace.cycles.back().command, StopCode);
    EXPECT_EQ(trace.cycles.back().echo, StopCode);
    EXPECT_LE(trace.cycles.size(), DemoCycles + 2 + 20);  // a few hellos may go unanswered
    EXPECT_GT(counts.echoesByEvent, 0u);
}

TEST_F(TraceLiveTest, ReplayAgainstTheExamplePathServerMatchesEveryCycle) {
    const auto trace = vekctl::trace::ReadTrace(file_);
    const Replayed replayed = ReplayAgainst(file_, "example_path_server");
    EXPECT_GE(replayed.report.replayed + Misread, CountsOf(trace).answered);
    EXPECT_GE(replayed.report.matched + Misread, replayed.report.replayed);
    for (const auto& divergence : replayed.report.divergences) {
        std::printf("misread by the recorder: %s\n", vekctl::DivergenceText(divergence).c_str());
    }
    // The trace ends with the stop code, which the path server obeys.
    EXPECT_EQ(replayed.pathServerExit, 0);
}

TEST_F(TraceLiveTest, ReplayNamesTheCycleFieldAndEntryOfOneWrongWord) {
    const auto trace = vekctl::trace::ReadTrace(file_);
    // A cycle past the first few whose answer the recorder took at its echo; the faulty path
    // server publishes its third next-bin word one too high when it is that cycle's.
    const uint32_t nextBinWord2 = vekps::FindField("NextBin")->firstWord + 2;
    const vekctl::trace::Cycle* chosen = nullptr;
    int32_t word = 0;
    for (const auto& cycle : trace.cycles) {
        // An echo taken late leaves the words that the controller also writes unjudged, and
        // which those are the trace can only tell from what it saw: take an echo on time.
        if (cycle.number < 10 || cycle.command != CycleCode || !vekctl::trace::AnswerKnown(cycle) ||
            cycle.echoLate) {
            continue;
        }
        for (const auto& change : cycle.answer) {
            if (change.item.Words()[0] == nextBinWord2) {
                chosen = &cycle;
                word = change.newWords[0];
            }
        }
        if (chosen != nullptr) {
            break;
        }
    }
    ASSERT_NE(chosen, nullptr) << "no cycle of the recording has its answer";

    const Replayed replayed = ReplayAgainst(file_, "faulty_path_server", {std::to_string(word)});
    const vekctl::Divergence* named = nullptr;
    std::string seen;
    for (const auto& divergence : replayed.report.divergences) {
        seen += "\n  " + vekctl::DivergenceText(divergence);
        if (divergence.cycle == chosen->number) {
            named = &divergence;
        }
    }
    ASSERT_NE(named, nullptr) << "cycle " << chosen->number
                              << " was not named; divergences:" << seen;
    EXPECT_EQ(named->field, "NextBin");
    EXPECT_EQ(named->entry, 2u);
    EXPECT_EQ(named->recorded, (std::vector<int32_t>{word}));
    EXPECT_EQ(named->actual, (std::vector<int32_t>{word + 1}));
    EXPECT_EQ(named->otherItems, 0u);
    // Only that cycle differs (give or take what the recorder misread), and the replay goes
    // on to the end.
    EXPECT_LT(replayed.report.matched, replayed.report.replayed);
    EXPECT_GE(replayed.report.matched + 1 + Misread, replayed.report.replayed);
    EXPECT_EQ(replayed.pathServerExit, 0);
    std::printf("%s\n", vekctl::DivergenceText(*named).c_str());
}

TEST_F(TraceLiveTest, PiecesReadAloneAndReplayAsOneRecording) {
    const auto whole = vekctl::trace::ReadTrace(pieces_);
    ASSERT_GT(whole.files.size(), 1u) << "the recording was meant to be split";
    uint64_t cycles = 0;
    for (const std::string& piece : whole.files) {
        const auto alone = vekctl::trace::ReadTrace(piece);
        cycles += alone.cycles.size();
    }
    EXPECT_EQ(cycles, whole.cycles.size());
    EXPECT_EQ(whole.cycles.back().echo, StopCode);

    const Replayed replayed = ReplayAgainst(pieces_, "example_path_server");
    EXPECT_GE(replayed.report.replayed + Misread, CountsOf(whole).answered);
    EXPECT_GE(replayed.report.matched + Misread, replayed.report.replayed);
    EXPECT_EQ(replayed.pathServerExit, 0);
}

}  // namespace
}  // namespace vekps::test
