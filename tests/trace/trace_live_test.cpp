// record and replay across processes: the demo controller and the example path server run as
// two peer processes while a third one records them; the trace is then replayed against a
// fresh example path server, which must match it in every cycle, and against one that
// publishes one wrong word in one cycle, which the replay must name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "controller/compression.h"
#include "controller/controller_link.h"
#include "controller/demo.h"
#include "controller/error.h"
#include "controller/path_server_program.h"
#include "controller/trace/format.h"
#include "controller/trace/judging.h"
#include "controller/trace/record.h"
#include "controller/trace/replay.h"
#include "link_objects.h"
#include "support/test_support.h"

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
constexpr int32_t CycleCode = 101;  // the demo's codes (controller/demo.cpp)
constexpr int32_t StopCode = 199;
constexpr auto StartLimit = std::chrono::seconds(20);
constexpr int PeerLimitMs = 120000;
// Cycles of a live recording that may replay otherwise than recorded. Replay compares words
// only where the recorder marked a cycle whole, and a cycle marked whole is as it was (the test
// WholeCycles below); but a command that the recorder missed altogether, on a machine so loaded
// that it lost whole handshakes, has the code that the block held when the loss was found, and
// replay posts that code. A replay that is broken diverges in almost every cycle.
constexpr uint64_t Misread = DemoCycles / 50;

// ---- Peer roles

// args: FILE, then key=value: until-echo, duration, max-size, max-duration, max-total, and on POSIX
// file-limit, the most bytes that the recorder may write to one file (RLIMIT_FSIZE, with
// SIGXFSZ ignored so that a write beyond fails with EFBIG, as on a full disk).
VEKPS_PEER_ROLE(trace_recorder) {
    vekctl::RecordOptions options;
    options.path = args.at(0);
    // These tests are the observer's: the path servers run before the recorder begins.
    options.observer = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string key = args[i].substr(0, args[i].find('='));
        const std::string value = args[i].substr(args[i].find('=') + 1);
        if (key == "until-echo") {
            options.untilEcho = std::stoi(value);
        } else if (key == "duration") {
            options.durationMs = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "max-size") {
            options.maxSizeBytes = std::stoull(value);
        } else if (key == "max-duration") {
            options.maxDurationMs = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "max-total") {
            options.maxTotalBytes = std::stoull(value);
        } else if (key == "answer-after-us") {
            options.answerAfterUs = static_cast<uint32_t>(std::stoul(value));
        }
#ifndef _WIN32
        if (key == "file-limit") {
            const rlimit limit{std::stoull(value), std::stoull(value)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
                std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
                std::fprintf(stderr, "trace_recorder: cannot limit the file size\n");
                return 1;
            }
        }
#endif
    }
    try {
        const vekctl::RecordSummary summary = vekctl::Record(options);
        std::printf("%s\n", vekctl::RecordSummaryLine(summary).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trace_recorder: %s\n", e.what());
        return 1;
    }
}

// args: cycles.
VEKPS_PEER_ROLE(trace_demo) {
    vekctl::DemoOptions options;
    options.cycles = static_cast<uint32_t>(std::stoul(args.at(0)));
    try {
        const vekctl::DemoResult result = vekctl::Demo(options);
        return result.mismatches == 0 && result.stopped ? 0 : 1;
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

// Replays a trace against a path server started in a namespace of its own. The example path
// server keeps no state, so the cycles after a gap are judged too.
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
        options.acrossGaps = true;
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
        folder_ = std::make_unique<ScopedFolder>();
        file_ = folder_->File("demo.jsonl");
        pieces_ = folder_->File("pieces");

        PeerProcess server = PeerProcess::Start("paced_path_server", {std::to_string(PaceMs)});
        if (!AwaitLink()) {
            return;
        }
        const std::string limit = "duration=" + std::to_string(PeerLimitMs / 2);
        const std::string until = "until-echo=" + std::to_string(StopCode);
        PeerProcess recorder = PeerProcess::Start("trace_recorder", {file_, until, limit});
        // Compressed pieces of the demo stay far below the smallest --max-size: split by time,
        // into several pieces.
        PeerProcess splitter = PeerProcess::Start(
            "trace_recorder",
            {pieces_, until, limit, "max-duration=" + std::to_string(DemoCycles * PaceMs / 5)});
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
        folder_.reset();
        ns_.reset();
    }

    void SetUp() override {
        ASSERT_EQ(demoExit_, 0) << "the demo failed while it was recorded";
        ASSERT_EQ(recorderExit_, 0);
        ASSERT_EQ(splitterExit_, 0);
        ASSERT_EQ(serverExit_, 0);
    }

    static std::unique_ptr<ScopedNamespace> ns_;
    static std::unique_ptr<ScopedFolder> folder_;
    static std::string file_;
    static std::string pieces_;
    static int demoExit_;
    static int recorderExit_;
    static int splitterExit_;
    static int serverExit_;
};

std::unique_ptr<ScopedNamespace> TraceLiveTest::ns_;
std::unique_ptr<ScopedFolder> TraceLiveTest::folder_;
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
    // Every cycle is counted once, judged or not.
    EXPECT_EQ(replayed.report.counts.Judged() + replayed.report.counts.NotJudgedTotal(),
              trace.cycles.size());
    EXPECT_GE(replayed.report.matched + Misread, replayed.report.counts.Judged());
    for (const auto& divergence : replayed.report.divergences) {
        std::printf("misread by the recorder: %s\n", vekctl::DivergenceText(divergence).c_str());
    }
    // The trace ends with the stop code, which the path server obeys, unless a gap that the
    // recorder left made the replay fall silent before it (then nothing more is posted).
    if (!replayed.report.silentAt) {
        EXPECT_EQ(replayed.pathServerExit, 0);
    }
}

TEST_F(TraceLiveTest, ReplayNamesTheCycleFieldAndEntryOfOneWrongWord) {
    // A cycle past the first few that the recorder has whole, from either recording: a
    // recorder whose capture thread shares its processor with a peer loses the race for the
    // words that the controller rewrites at every echo. The faulty path server publishes its
    // third next-bin word one too high when it is that cycle's.
    const uint32_t nextBinWord2 = vekps::Field("NextBin").Word(2);
    std::optional<vekctl::trace::Trace> trace;
    std::string recording;
    const vekctl::trace::Cycle* chosen = nullptr;
    int32_t word = 0;
    for (const std::string& path : {file_, pieces_}) {
        trace = vekctl::trace::ReadTrace(path);
        recording = path;
        for (const auto& cycle : trace->cycles) {
            if (cycle.number < 10 || cycle.command != CycleCode ||
                !vekctl::trace::AnswerKnown(cycle)) {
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
        if (chosen != nullptr) {
            break;
        }
    }
    if (chosen == nullptr) {
        GTEST_SKIP() << "no cycle of either recording is whole: the recorders had no processor "
                        "of their own";
    }

    const Replayed replayed =
        ReplayAgainst(recording, "faulty_path_server", {std::to_string(word)});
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
    EXPECT_LT(replayed.report.matched, replayed.report.counts.Judged());
    EXPECT_GE(replayed.report.matched + 1 + Misread, replayed.report.counts.Judged());
    if (!replayed.report.silentAt) {
        EXPECT_EQ(replayed.pathServerExit, 0);
    }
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
    EXPECT_EQ(replayed.report.counts.Judged() + replayed.report.counts.NotJudgedTotal(),
              whole.cycles.size());
    EXPECT_GE(replayed.report.matched + Misread, replayed.report.counts.Judged());
    EXPECT_EQ(replayed.pathServerExit, 0);
}

// ---- Whole, or marked, never wrong

// What the stateful path server's truth log says (stateful_path_server.cpp): for cycle k, the
// controller's words at its command and the path server's at its echo, every word of each side.
struct Truth {
    std::map<int32_t, std::vector<int32_t>> atCommand;  // by command code
    std::map<int32_t, std::vector<int32_t>> atEcho;     // by echo code
};

Truth ReadTruth(const fs::path& file) {
    Truth truth;
    std::ifstream in(file);
    std::vector<int32_t> given(vekps::DataBlockWords, 0);
    std::vector<int32_t> left(vekps::DataBlockWords, 0);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        uint64_t n = 0;
        int32_t code = 0;
        words >> kind >> n >> code;
        std::vector<int32_t>& side = kind == "command" ? given : left;
        std::string change;
        while (words >> change) {
            const std::size_t at = change.find('=');
            side[std::stoul(change.substr(0, at))] = std::stoi(change.substr(at + 1));
        }
        (kind == "command" ? truth.atCommand : truth.atEcho)[code] = side;
    }
    return truth;
}

// A controller that posts at once against a path server that keeps state and answers
// answerUs after it reads, both with the stand-in's spinning waits: every command and echo that
// the trace calls whole holds, in every word of its side, what the controller wrote and the
// path server left; every other one says why not (the reader refuses a line with neither). The
// recorder proves copies by the events alone, or also by the answer time that it is promised
// (--answer-after-us), which the path server keeps. The share of whole cycles is a benchmark's
// (tools/bench.sh): on a loaded machine or under a sanitizer it is lower.
struct WholeCase {
    const char* name;
    uint32_t answerUs;
    uint32_t promisedUs;  // 0: no promise
};

class WholeCycles : public ::testing::TestWithParam<WholeCase> {};

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Under the sanitizers a copy of the path server's words takes the recorder hundreds of
// microseconds: a path server that takes a millisecond still leaves the promise something to
// prove.
constexpr uint32_t PromisedAnswerUs = 1000;
#else
constexpr uint32_t PromisedAnswerUs = 20;
#endif

INSTANTIATE_TEST_SUITE_P(Recorder, WholeCycles,
                         ::testing::Values(WholeCase{"ProvenByTheEvents", 20, 0},
                                           WholeCase{"ProvenAlsoByThePromisedAnswerTime",
                                                     PromisedAnswerUs, PromisedAnswerUs}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_P(WholeCycles, NoCycleMarkedWholeDiffersFromWhatBothSidesHad) {
    const WholeCase& param = GetParam();
#ifdef _WIN32
    if (param.promisedUs != 0) {
        GTEST_SKIP() << "the events keep no count on Windows, so the recorder proves nothing by "
                        "a promised answer time there";
    }
    // Under Wine a wait takes a round trip to its server; a set that nobody sees, the stop
    // code's too, leaves the recorder to end at its time limit.
    constexpr uint64_t Cycles = 300;
    const std::string limit = "duration=10000";
#else
    constexpr uint64_t Cycles = 3000;
    const std::string limit = "duration=" + std::to_string(PeerLimitMs / 2);
#endif
    ScopedNamespace ns;
    const ScopedFolder folder;
    const std::string file = folder.File("stateful.jsonl");
    const fs::path truthLog = folder.Path() / "truth.txt";
    PeerProcess server = PeerProcess::Start(
        "stateful_path_server", {"VEKPS_ANSWER_DELAY_US=" + std::to_string(param.answerUs),
                                 "VEKPS_TRUTH_LOG=" + truthLog.string()});
    ASSERT_TRUE(AwaitLink());
    PeerProcess recorder = PeerProcess::Start(
        "trace_recorder",
        {file, "until-echo=199", limit, "answer-after-us=" + std::to_string(param.promisedUs)});
    ASSERT_TRUE(AwaitFile(file));
    PeerProcess controller = PeerProcess::Start("fast_controller", {std::to_string(Cycles)});
    ASSERT_EQ(controller.Wait(PeerLimitMs), 0);
    ASSERT_EQ(recorder.Wait(PeerLimitMs), 0);
    ASSERT_EQ(server.Wait(PeerLimitMs), 0);

    const auto trace = vekctl::trace::ReadTrace(file);
    const Truth truth = ReadTruth(truthLog);
    ASSERT_EQ(truth.atEcho.size(), Cycles + 1);
    // The path server's Init zero-filled the link before the recording began.
    ASSERT_FALSE(trace.freshBefore.empty());
    EXPECT_EQ(trace.freshBefore.front(), 1u);
    std::vector<int32_t> block = trace.initial;
    const auto apply = [&block](const std::vector<vekctl::trace::Change>& changes) {
        for (const auto& change : changes) {
            const std::vector<uint32_t> words = change.item.Words();
            for (std::size_t k = 0; k < words.size(); ++k) {
                block[words[k]] = change.newWords[k];
            }
        }
    };
    // Compares one side's words of the trace's block with the truth; the first word that
    // differs, or an empty text.
    const auto differs = [&block](const std::vector<int32_t>& expected, bool controllers) {
        for (const vekps::FieldInfo& field : vekps::DataBlockFields) {
            if (controllers ? !field.ControllerFills() : !field.PathServerWrites()) {
                continue;
            }
            for (uint32_t w = field.firstWord; w < field.firstWord + field.words; ++w) {
                if (block[w] != expected[w]) {
                    return vekctl::Place::OfWord(w).Text() + ": traced " +
                           std::to_string(block[w]) + ", was " + std::to_string(expected[w]);
                }
            }
        }
        return std::string();
    };
    uint64_t whole = 0;
    std::map<std::string, uint64_t> notWhole;
    for (const auto& cycle : trace.cycles) {
        apply(cycle.setup);
        if (cycle.commandWhole) {
            const auto it = truth.atCommand.find(cycle.command);
            ASSERT_NE(it, truth.atCommand.end()) << "cycle " << cycle.number;
            const std::string wrong = differs(it->second, true);
            EXPECT_TRUE(wrong.empty())
                << "command of cycle " << cycle.number << " marked whole: " << wrong;
        } else {
            ++notWhole["command " + cycle.commandWhy];
        }
        apply(cycle.answer);
#ifdef _WIN32
        // An echo set and reset between two looks goes unseen on Windows, and its cycle ends
        // without an echo line.
        if (!cycle.echo) {
            ++notWhole["unanswered"];
            continue;
        }
#else
        ASSERT_TRUE(cycle.echo) << "cycle " << cycle.number << " has no echo";
#endif
        if (cycle.echoWhole) {
            const auto it = truth.atEcho.find(*cycle.echo);
            ASSERT_NE(it, truth.atEcho.end()) << "cycle " << cycle.number;
            const std::string wrong = differs(it->second, false);
            EXPECT_TRUE(wrong.empty())
                << "echo of cycle " << cycle.number << " marked whole: " << wrong;
        } else {
            ++notWhole["echo " + cycle.echoWhy];
        }
        whole += cycle.commandWhole && cycle.echoWhole ? 1u : 0u;
    }
#ifndef _WIN32
    // The set counts tell every cycle, seen or not.
    EXPECT_EQ(trace.cycles.size(), Cycles + 1);
#endif
    std::printf("%llu of %zu cycles whole;", static_cast<unsigned long long>(whole),
                trace.cycles.size());
    for (const auto& [why, count] : notWhole) {
        std::printf(" %s %llu,", why.c_str(), static_cast<unsigned long long>(count));
    }
    std::printf("\n");
}

#ifndef _WIN32
extern "C" int vekps_fast_controller_main(uint64_t cycles);
extern "C" int vekps_paced_stateful_path_server_main(void);
extern "C" void SetPathServerPace(int32_t ms);

// args: the pause before each command in ms, then NAME=VALUE settings of its environment
// (stateful_path_server.cpp).
VEKPS_PEER_ROLE(paced_stateful_path_server) {
    SetPathServerPace(std::stoi(args.at(0)));
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::size_t at = args[i].find('=');
        ::setenv(args[i].substr(0, at).c_str(), args[i].substr(at + 1).c_str(), 1);
    }
    return vekps_paced_stateful_path_server_main();
}

// A controller that posts the next command at once and a path server that keeps state (its
// every answer hashes every command and controller word since its Init), recorded from a fresh
// link, is replayed against the same path server, which the replay starts afresh itself: the
// unchanged one raises no false alarm (a cycle wrongly marked whole would give it another
// state, and a divergence in every later cycle), and one that adds 1 to a word of its answer in
// one whole cycle is caught at that cycle and word, for 20 random pairs.
class StatefulReplayTest : public testing::Test {
  protected:
    // Runs of a path server started afresh each: as many fresh points in one recording, from
    // each of which the replay judges up to the first gap.
    static constexpr int Runs = 5;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    static constexpr uint32_t CyclesPerRun = 40;
#else
    static constexpr uint32_t CyclesPerRun = 80;
#endif
    static constexpr int Faults = 20;

    // The recorded path server, answering 20 us after it reads each command. Under the
    // sanitizers a recorder's copy at the command takes longer than a waiting path server takes
    // to take it, so there the path server pauses before each command, as the paced example
    // does.
    static PeerProcess StartRecordedServer() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        return PeerProcess::Start("paced_stateful_path_server",
                                  {std::to_string(PaceMs), "VEKPS_ANSWER_DELAY_US=20"});
#else
        return PeerProcess::Start("stateful_path_server", {"VEKPS_ANSWER_DELAY_US=20"});
#endif
    }

    static void SetUpTestSuite() {
        ns_ = std::make_unique<ScopedNamespace>();
        folder_ = std::make_unique<ScopedFolder>();
        trace_ = folder_->File("stateful.jsonl");
        // Both sides block in their waits, as a real controller and path server do, rather
        // than spin on the event for a while first (the POSIX stand-in's default): a side that
        // spins takes the other's set before the recorder can read what it must read first.
        // The recorded path servers inherit it; this process's controller reads it when it
        // opens the link.
        ::setenv("RTAPI_EVENT_SPIN_US", "0", 1);
        // The controller ends each run with the stop code, which ends its path server. It runs
        // in this process, so that its first command follows the path server's Init at once:
        // a recorder that has seen no set for a while looks only every millisecond, and a
        // path server long waiting takes a command before that (a gap at the run's start).
        const auto run = [](PeerProcess& server) {
            controllerExit_ = std::max(controllerExit_, vekps_fast_controller_main(CyclesPerRun));
            serverExit_ = std::max(serverExit_, server.Wait(PeerLimitMs));
        };
        PeerProcess first = StartRecordedServer();
        if (!AwaitLink()) {
            return;
        }
        PeerProcess recorder = PeerProcess::Start(
            "trace_recorder", {trace_, "duration=" + std::to_string(PeerLimitMs)});
        if (!AwaitFile(trace_)) {
            return;
        }
        run(first);
        for (int k = 1; k < Runs; ++k) {
            // The link stays, so the next path server's Init is told by its zero fill of a mark
            // in the block's last word, which it fills last (as replay --path-server tells it).
            ControllerLink link(OpenMode::Control);
            const uint32_t last = vekps::DataBlockWords - 1;
            link.StoreDataWord(last, 1);
            PeerProcess server = StartRecordedServer();
            const auto until = std::chrono::steady_clock::now() + StartLimit;
            while (link.DataWord(last) != 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The recorder sees the zero fill at one of its looks between handshakes, every
            // millisecond: a command before that would hide the path server's Init from it.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            run(server);
        }
        // Let the recorder take the last stop code, then end it as Ctrl-C would.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(static_cast<pid_t>(recorder.Id()), SIGTERM);
        recorderExit_ = recorder.Wait(PeerLimitMs);
        ::unsetenv("RTAPI_EVENT_SPIN_US");
    }
    static void TearDownTestSuite() {
        folder_.reset();
        ns_.reset();
    }
    void SetUp() override {
        ASSERT_EQ(controllerExit_, 0);
        ASSERT_EQ(recorderExit_, 0);
        ASSERT_EQ(serverExit_, 0);
        // An observer needs a processor of its own: on a machine whose processors the other
        // tests keep busy it may see next to no cycle whole, and then there is nothing to judge.
        // That is the observer's limit, which the journal's replay (JournalReplayTest) does not
        // have; it is said, not passed over.
        const auto trace = vekctl::trace::ReadTrace(trace_);
        std::size_t whole = 0;
        for (const auto& cycle : trace.cycles) {
            whole += cycle.commandWhole && cycle.echoWhole ? 1u : 0u;
        }
        if (whole < trace.cycles.size() / 2) {
            GTEST_SKIP() << "the observer saw " << whole << " of " << trace.cycles.size()
                         << " cycles whole on this loaded machine: too few to judge";
        }
    }

    // Replays the trace against a stateful path server that the replay starts itself, with
    // these settings of its environment.
    static vekctl::ReplayReport Replay(const vekctl::trace::Trace& trace,
                                       const std::vector<std::string>& settings,
                                       std::optional<uint64_t> from = {},
                                       std::optional<uint64_t> to = {}) {
        ScopedNamespace ns;
        std::vector<std::string> command = {"/proc/self/exe", "--vekps-peer=stateful_path_server"};
        command.insert(command.end(), settings.begin(), settings.end());
        vekctl::ReplayOptions options;
        options.from = from;
        options.to = to;
        options.pathServer = command;
        vekctl::PathServerProgram program(command);
        ControllerLink link(OpenMode::Control);
        return vekctl::ReplayTrace(trace, options, link, &program);
    }

    static std::unique_ptr<ScopedNamespace> ns_;
    static std::unique_ptr<ScopedFolder> folder_;
    static std::string trace_;
    static int controllerExit_;
    static int recorderExit_;
    static int serverExit_;
};

std::unique_ptr<ScopedNamespace> StatefulReplayTest::ns_;
std::unique_ptr<ScopedFolder> StatefulReplayTest::folder_;
std::string StatefulReplayTest::trace_;
int StatefulReplayTest::controllerExit_ = 0;
int StatefulReplayTest::recorderExit_ = -1;
int StatefulReplayTest::serverExit_ = 0;

TEST_F(StatefulReplayTest, TheUnchangedPathServerRaisesNoFalseAlarm) {
    const auto trace = vekctl::trace::ReadTrace(trace_);
    ASSERT_FALSE(trace.freshBefore.empty()) << "the recording did not begin on a fresh link";
    uint64_t whole = 0;
    for (const auto& cycle : trace.cycles) {
        whole += cycle.commandWhole && cycle.echoWhole ? 1u : 0u;
    }
    // Each run begins on a fresh link. Under the sanitizers a look between handshakes can miss a
    // path server's Init; the first command after it is then marked, and judging pauses there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(trace.freshBefore.size(), static_cast<std::size_t>(Runs));
#else
    EXPECT_EQ(trace.freshBefore.size(), static_cast<std::size_t>(Runs));
#endif
    std::printf("recorded %zu cycles of %d runs of %u (+ stop), %llu whole\n", trace.cycles.size(),
                Runs, CyclesPerRun, static_cast<unsigned long long>(whole));
    const vekctl::ReplayReport report = Replay(trace, {});
    std::printf("%s\n", vekctl::SummaryText(report).c_str());
    for (const auto& divergence : report.divergences) {
        ADD_FAILURE() << "false alarm: " << vekctl::DivergenceText(divergence);
    }
    EXPECT_FALSE(report.timedOut);
    EXPECT_GT(report.counts.words, 0u);
    EXPECT_EQ(report.matched, report.counts.Judged());
}

TEST_F(StatefulReplayTest, AOneWordFaultInAWholeCycleIsNamedByCycleAndWord) {
    const auto trace = vekctl::trace::ReadTrace(trace_);
    // The cycles that the replay judges word by word, and the count of commands that the path
    // server under test has taken by each since its Init (the replay starts it again at each
    // fresh point).
    struct Judged {
        uint64_t cycle;
        uint64_t start;  // the fresh point at which the path server under test was started
        uint64_t nth;    // the commands that it has taken since, this one included
    };
    std::vector<Judged> judged;
    uint64_t start = 0;
    uint64_t posted = 0;
    vekctl::JudgingOptions restarted;
    restarted.restarts = true;
    for (const auto& step : vekctl::PlanJudging(trace, restarted).steps) {
        posted = step.startServer ? 1u : posted + (step.play ? 1u : 0u);
        start = step.startServer ? step.cycle->number : start;
        if (step.verdict == vekctl::Verdict::Words) {
            judged.push_back({step.cycle->number, start, posted});
        }
    }
    ASSERT_FALSE(judged.empty());
    std::vector<uint32_t> words;
    for (uint32_t w = 0; w < vekps::DataBlockWords; ++w) {
        if (vekps::FieldAtWord(w)->PathServerWrites()) {
            words.push_back(w);
        }
    }
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int fault = 0; fault < Faults; ++fault) {
        const auto [cycle, from, nth] =
            judged[std::uniform_int_distribution<std::size_t>(0, judged.size() - 1)(random)];
        const uint32_t word =
            words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
        SCOPED_TRACE("fault at cycle " + std::to_string(cycle) + ", word " + std::to_string(word) +
                     " (" + vekctl::Place::OfWord(word).Text() + ")");
        // The replay plays the run of the faulty cycle up to it: every path server that it
        // starts would make the fault at its nth command.
        const vekctl::ReplayReport report = Replay(trace,
                                                   {"VEKPS_FAULT_CYCLE=" + std::to_string(nth),
                                                    "VEKPS_FAULT_WORD=" + std::to_string(word)},
                                                   from, cycle);
        ASSERT_TRUE(report.first) << vekctl::SummaryText(report);
        EXPECT_EQ(report.first->cycle, cycle) << vekctl::DivergenceText(*report.first);
        EXPECT_EQ(report.first->words, std::vector<uint32_t>{word})
            << vekctl::DivergenceText(*report.first);
        EXPECT_EQ(report.divergences.size(), 1u);
    }
}

// A path server that begins again just before the controller's next command: no look between
// handshakes sees the link all zero, since the controller writes its words again at once. The
// trace must still not join the two path servers' cycles as if one path server had gone on:
// the first command of the second is either after a fresh point or not whole.
TEST(RecorderInitTest, TheFirstCommandAfterAnInitThatNoLookSawIsNotWhole) {
    ScopedNamespace ns;
    ::setenv("RTAPI_EVENT_SPIN_US", "0", 1);  // whole cycles, unless the Init is missed
    const ScopedFolder folder;
    const fs::path trace = folder.Path() / "unseen_init.jsonl";
    constexpr uint64_t Cycles = 10;
    PeerProcess first = PeerProcess::Start("stateful_path_server", {"VEKPS_ANSWER_DELAY_US=20"});
    ASSERT_TRUE(AwaitLink());
    PeerProcess recorder = PeerProcess::Start(
        "trace_recorder", {trace.string(), "duration=" + std::to_string(PeerLimitMs)});
    ASSERT_TRUE(AwaitFile(trace));
    EXPECT_EQ(vekps_fast_controller_main(Cycles), 0);
    EXPECT_EQ(first.Wait(PeerLimitMs), 0);
    {
        // The next path server's Init is told by its zero fill of a mark in the block's last
        // word, which it fills last; the controller posts as soon as it sees it.
        ControllerLink link(OpenMode::Control);
        const uint32_t last = vekps::DataBlockWords - 1;
        link.StoreDataWord(last, 1);
        PeerProcess second =
            PeerProcess::Start("stateful_path_server", {"VEKPS_ANSWER_DELAY_US=20"});
        const auto until = std::chrono::steady_clock::now() + StartLimit;
        while (link.DataWord(last) != 0 && std::chrono::steady_clock::now() < until) {
        }
        EXPECT_EQ(vekps_fast_controller_main(Cycles), 0);
        EXPECT_EQ(second.Wait(PeerLimitMs), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(static_cast<pid_t>(recorder.Id()), SIGTERM);
    EXPECT_EQ(recorder.Wait(PeerLimitMs), 0);
    ::unsetenv("RTAPI_EVENT_SPIN_US");

    const vekctl::trace::Trace read = vekctl::trace::ReadTrace(trace.string());
    // The second path server's first command is the first after the first one's stop code.
    const auto stop =
        std::find_if(read.cycles.begin(), read.cycles.end(),
                     [](const vekctl::trace::Cycle& c) { return c.command == StopCode; });
    ASSERT_NE(stop, read.cycles.end());
    ASSERT_NE(stop + 1, read.cycles.end());
    const vekctl::trace::Cycle& next = *(stop + 1);
    const bool fresh = std::find(read.freshBefore.begin(), read.freshBefore.end(), next.number) !=
                       read.freshBefore.end();
    EXPECT_TRUE(fresh || !next.commandWhole)
        << "cycle " << next.number << " (command " << next.command
        << ") is marked whole with no fresh point before it";
}
#endif

#ifndef _WIN32
// Commands after idle pauses of 50 ms, as a machine makes between cycles, each to a path server
// that answers at once: a recorder that stops spinning during such a pause and looks only now
// and then sees every one after the path server took it (after-take); one that spins through
// it sees them whole, but for one that the scheduler holds it up at, on a machine that runs
// other tests beside it.
TEST(RecorderIdleTest, ACommandAfterAnIdlePauseIsWhole) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "every load goes through ThreadSanitizer's runtime: a recorder reads the "
                    "shared fields after a path server that answers at once has taken the command";
#endif
    ScopedNamespace ns;
    const ScopedFolder folder;
    const fs::path trace = folder.Path() / "idle.jsonl";
    constexpr int Hellos = 10;
    constexpr int32_t HelloCode = 100;  // the example path server's answer at once
    PeerProcess server = PeerProcess::Start("example_path_server");
    ASSERT_TRUE(AwaitLink());
    PeerProcess recorder = PeerProcess::Start(
        "trace_recorder", {trace.string(), "until-echo=" + std::to_string(StopCode)});
    ASSERT_TRUE(AwaitFile(trace));
    {
        ControllerLink link(OpenMode::Control);
        for (int k = 0; k <= Hellos; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const int32_t code = k < Hellos ? HelloCode : StopCode;
            link.Post(code);
            // The echo is taken a little later, so that the recorder, slow under the
            // sanitizers, has read the controller's words before the controller may write them
            // again: what is judged is whether it saw the command before the path server did.
            ASSERT_EQ(link.Wait(vekctl::LinkEvent::PsToSys, 5000), RT_WAIT_OBJECT_0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(link.WaitEcho(5000), code);
        }
    }
    EXPECT_EQ(recorder.Wait(PeerLimitMs), 0);
    EXPECT_EQ(server.Wait(PeerLimitMs), 0);
    const vekctl::trace::Trace read = vekctl::trace::ReadTrace(trace.string());
    ASSERT_EQ(read.cycles.size(), static_cast<std::size_t>(Hellos + 1));
    std::size_t whole = 0;
    std::string notWhole;
    for (const vekctl::trace::Cycle& cycle : read.cycles) {
        whole += cycle.commandWhole ? 1u : 0u;
        if (!cycle.commandWhole) {
            notWhole += " " + std::to_string(cycle.number) + ": " + cycle.commandWhy;
        }
    }
    EXPECT_GT(2 * whole, read.cycles.size()) << "commands not whole:" << notWhole;
}
#endif

TEST(RecordMaxSize, ASizeThatAPiecesStartMayNotFitIsAUsageError) {
    ScopedNamespace ns;  // with no link in it
    const ScopedFolder folder;
    vekctl::RecordOptions options;
    options.path = folder.File("max_size");
    options.maxSizeBytes = vekctl::SmallestMaxSize() - 1;
    try {
        vekctl::Record(options);
        ADD_FAILURE() << "a --max-size below the smallest was taken";
    } catch (const vekctl::UsageError& e) {
        EXPECT_NE(
            std::string(e.what()).find("at least " + std::to_string(vekctl::SmallestMaxSize())),
            std::string::npos)
            << e.what();
    }
    // The smallest itself passes the check, and an observer goes on to look for the link.
    options.maxSizeBytes = vekctl::SmallestMaxSize();
    options.observer = true;
    EXPECT_THROW(vekctl::Record(options), vekctl::Failure);
    EXPECT_FALSE(fs::exists(options.path));
}

#ifndef _WIN32
// What a recorder leaves when it is killed, meets a full disk or loses its link: a trace that
// reads up to where it stopped, and never one that passes for a complete recording. The tests
// use SIGKILL, RLIMIT_FSIZE and the object files of the POSIX stand-in.
class RecorderSafetyTest : public testing::Test {
  protected:
    std::string Path(const std::string& name) const { return folder_.File(name); }

    // Starts a recorder of NAME in the folder, its output and errors in NAME.out and NAME.err.
    PeerProcess StartRecorder(const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> words{"--vekps-peer=trace_recorder", Path(name)};
        words.insert(words.end(), args.begin(), args.end());
        return PeerProcess::StartProgram("/proc/self/exe", words, Path(name + ".out"),
                                         Path(name + ".err"));
    }

    std::string Errors(const std::string& name) const {
        std::ifstream in(Path(name + ".err"));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // What appears once the recorder has written its first lines.
    fs::path Written(const std::string& name, bool pieces) const {
        return pieces ? folder_.Path() / name / vekctl::trace::IndexFileName
                      : folder_.Path() / name;
    }

    ScopedNamespace ns_;
    ScopedFolder folder_;
};

TEST_F(RecorderSafetyTest, ARecorderKilledAtAnyMomentLeavesAReadableTrace) {
    PeerProcess server = PeerProcess::Start("paced_path_server", {std::to_string(PaceMs)});
    ASSERT_TRUE(AwaitLink());
    // A demo that outlasts the recordings; it is killed at the end.
    PeerProcess demo = PeerProcess::Start("trace_demo", {"1000000"});
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The pieces are split at every look (a new one every millisecond), so that many a kill
    // falls into a split. A single file is plain or compressed.
    const std::string compressed = vekctl::Extension(vekctl::PieceCompression());
    for (const char* kind : {"file", "compressed", "pieces"}) {
        const bool pieces = std::string(kind) == "pieces";
        for (int run = 0; run < 10; ++run) {
            const std::string name = kind + ("-" + std::to_string(run)) +
                                     (std::string(kind) == "compressed" ? compressed : "");
            const fs::path written = Written(name, pieces);
            // Even runs die at a moment of the start, odd ones at a moment of the recording.
            const bool starting = run % 2 == 0;
            const int delayMs = std::uniform_int_distribution<int>(0, starting ? 30 : 300)(random);
            {
                PeerProcess recorder =
                    StartRecorder(name, pieces ? std::vector<std::string>{"max-duration=1"}
                                               : std::vector<std::string>{});
                if (!starting) {
                    ASSERT_TRUE(AwaitFile(written)) << name << ": " << Errors(name);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            }  // A child that still runs is killed with SIGKILL here.
            if (!fs::exists(written)) {
                // Killed before its first lines were written: there is no recording to read.
                EXPECT_TRUE(starting) << name;
                continue;
            }
            try {
                testing::internal::CaptureStderr();
                const auto trace = vekctl::trace::ReadTrace(Path(name));
                testing::internal::GetCapturedStderr();
                EXPECT_FALSE(trace.endReason)
                    << name << ": " << vekctl::trace::Name(*trace.endReason);
            } catch (const vekctl::Failure& e) {
                testing::internal::GetCapturedStderr();
                ADD_FAILURE() << name << " (killed after " << delayMs << " ms): " << e.what();
            }
        }
    }
}

TEST_F(RecorderSafetyTest, AFullDiskEndsTheRecordingWithAValidTrace) {
    // Far less than the demo makes here, compressed too, and more than a compressed file's
    // first unit takes (less than a second of the demo); the pieces' limit is more, so the
    // first piece meets it.
    constexpr uint64_t FileLimit = 200000;
    PeerProcess server = PeerProcess::Start("paced_path_server", {std::to_string(PaceMs)});
    ASSERT_TRUE(AwaitLink());
    const std::vector<std::string> limits = {"file-limit=" + std::to_string(FileLimit),
                                             "duration=" + std::to_string(PeerLimitMs / 2)};
    std::vector<std::string> pieceLimits = limits;
    pieceLimits.push_back("max-size=" + std::to_string(vekctl::SmallestMaxSize()));
    const std::string compressed =
        "file" + std::string(vekctl::Extension(vekctl::PieceCompression()));
    PeerProcess file = StartRecorder("file", limits);
    PeerProcess compressedFile = StartRecorder(compressed, limits);
    PeerProcess pieces = StartRecorder("pieces", pieceLimits);
    ASSERT_TRUE(AwaitFile(Written("file", false)) && AwaitFile(Written(compressed, false)) &&
                AwaitFile(Written("pieces", true)));
    PeerProcess demo = PeerProcess::Start("trace_demo", {std::to_string(4 * DemoCycles)});
    const int fileExit = file.Wait(PeerLimitMs);
    const int compressedExit = compressedFile.Wait(PeerLimitMs);
    const int piecesExit = pieces.Wait(PeerLimitMs);
    EXPECT_EQ(demo.Wait(PeerLimitMs), 0);
    const std::pair<std::string, int> exits[] = {
        {"file", fileExit}, {compressed, compressedExit}, {"pieces", piecesExit}};
    for (const auto& [name, exit] : exits) {
        SCOPED_TRACE(name);
        const std::string errors = Errors(name);
        EXPECT_EQ(exit, 1) << errors;
        EXPECT_NE(errors.find("cannot write " + Path(name)), std::string::npos) << errors;
        EXPECT_NE(errors.find(std::strerror(EFBIG)), std::string::npos) << errors;
        try {
            testing::internal::CaptureStderr();
            const auto trace = vekctl::trace::ReadTrace(Path(name));
            const std::string note = testing::internal::GetCapturedStderr();
            EXPECT_GT(trace.cycles.size(), 0u);
            EXPECT_FALSE(trace.endReason) << vekctl::trace::Name(*trace.endReason);
            // The recorder cut its file back to the last whole line, or unit, itself.
            EXPECT_TRUE(trace.cutShort.empty()) << trace.cutShort;
            EXPECT_EQ(note, "");
            EXPECT_LE(fs::file_size(trace.files.back()), FileLimit);
        } catch (const vekctl::Failure& e) {
            testing::internal::GetCapturedStderr();
            ADD_FAILURE() << e.what();
        }
    }
}

TEST_F(RecorderSafetyTest, ARecordingWhoseLinkIsRemovedOrReplacedEnds) {
    for (const bool replace : {false, true}) {
        const std::string name = replace ? "replaced" : "removed";
        SCOPED_TRACE(name);
        PeerProcess server = PeerProcess::Start("paced_path_server", {std::to_string(PaceMs)});
        ASSERT_TRUE(AwaitLink());
        PeerProcess recorder = StartRecorder(name, {"duration=" + std::to_string(PeerLimitMs / 2)});
        ASSERT_TRUE(AwaitFile(Written(name, false)));
        // What rtapi_clean --force does; the path server and the recorder keep their mappings
        // of the removed objects.
        for (const std::string& object : vekps::tools::NamespaceObjects(ns_.Name())) {
            fs::remove(object);
        }
        std::optional<ControllerLink> successor;
        if (replace) {
            successor.emplace(OpenMode::Control);  // four new objects of the same names
        }
        EXPECT_EQ(recorder.Wait(PeerLimitMs), 1);
        const std::string errors = Errors(name);
        EXPECT_NE(errors.find("during the recording"), std::string::npos) << errors;
        try {
            EXPECT_FALSE(vekctl::trace::ReadTrace(Path(name)).endReason);
        } catch (const vekctl::Failure& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// The recorder only looks: every byte of the four objects' files, the events' sleeper words
// included, is what it was before a recording, and after one killed mid-way.
TEST_F(RecorderSafetyTest, ARecorderWritesNothingToTheLinksObjects) {
    ControllerLink link(OpenMode::Control);
    link.Post(5);  // a set that nobody takes: the command event stays set
    const auto contents = [this] {
        std::vector<std::string> all;
        for (const std::string& object : vekps::tools::NamespaceObjects(ns_.Name())) {
            std::ifstream in(object, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            all.push_back(object + ": " + text.str());
        }
        return all;
    };
    const std::vector<std::string> before = contents();
    ASSERT_EQ(before.size(), 4u);
    {
        PeerProcess recorder = StartRecorder("looks", {"duration=300"});
        ASSERT_EQ(recorder.Wait(PeerLimitMs), 0) << Errors("looks");
    }
    EXPECT_TRUE(contents() == before);
    {
        PeerProcess recorder = StartRecorder("killed", {});
        ASSERT_TRUE(AwaitFile(Written("killed", false)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }  // killed with SIGKILL
    EXPECT_TRUE(contents() == before);
}

// The smallest --max-size holds the start of a piece at its widest: an idle link whose every
// word is as wide as a word can be written keeps one piece, where a limit that the start
// exceeds would begin a new piece at every look.
TEST_F(RecorderSafetyTest, AnIdleLinkOfTheWidestWordsKeepsOnePieceAtTheSmallestMaxSize) {
    ControllerLink link(OpenMode::Control);
    for (uint32_t w = 0; w < vekps::DataBlockWords; ++w) {
        link.StoreDataWord(w, INT32_MIN);
    }
    PeerProcess recorder = StartRecorder(
        "widest", {"max-size=" + std::to_string(vekctl::SmallestMaxSize()), "duration=300"});
    ASSERT_EQ(recorder.Wait(PeerLimitMs), 0) << Errors("widest");
    const auto trace = vekctl::trace::ReadTrace(Path("widest"));
    EXPECT_EQ(trace.files.size(), 1u);
    EXPECT_EQ(trace.endReason, vekctl::trace::EndReason::Duration);
    EXPECT_EQ(trace.initial, std::vector<int32_t>(vekps::DataBlockWords, INT32_MIN));
}
#endif

}  // namespace
}  // namespace vekps::test
