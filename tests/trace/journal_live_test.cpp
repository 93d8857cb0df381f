// `vek-controller record` as the program it is, through the path server's own journal: started
// first, so that it makes the journal, then the stateful path server, whose Init attaches, then
// a controller that posts the next command as soon as it takes the echo, all at the stand-in's
// default spinning waits. Every cycle that the controller posted is in the trace and whole, and
// a replay against the same path server judges every one with no divergence. A second recorder
// in the namespace is refused while the first drains the journal; once the first is killed, a
// new one takes the journal over from the path server still attached to it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "controller/controller_link.h"
#include "controller/path_server_program.h"
#include "controller/trace/format.h"
#include "controller/trace/judging.h"
#include "controller/trace/replay.h"
#include "link/journal_layout.h"
#include "support/test_support.h"

namespace vekps::test {
namespace {

namespace fs = std::filesystem;
using vekctl::trace::Trace;

const std::string Tool = VEKPS_VEK_CONTROLLER;
constexpr int32_t StopCode = 199;  // the stateful path server's, which the controller ends with
constexpr auto StartLimit = std::chrono::seconds(20);
constexpr int PeerLimitMs = 120000;

// Cycles that fit the journal's ring at the demo's full speed between two of the recorder's
// looks, so that a recorder that drains it as it should never meets a full ring. Under the
// sanitizers, where every side runs slower, the run is shorter.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t Cycles = 300;
#else
constexpr uint32_t Cycles = 1500;
#endif

// A folder of the test's own for the recordings and the recorders' output.
class Folder {
  public:
    std::string Path(const std::string& name) const { return folder_.File(name); }
    std::string Text(const std::string& name) const {
        std::ifstream in(Path(name));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    ScopedFolder folder_;
};

// Starts `vek-controller record FOLDER/NAME --until-echo 199`, its output in NAME.out and
// NAME.err.
PeerProcess StartRecorder(const Folder& folder, const std::string& name) {
    return PeerProcess::StartProgram(
        Tool,
        {"record", folder.Path(name), "--until-echo", std::to_string(StopCode), "--duration",
         std::to_string(PeerLimitMs / 2)},
        folder.Path(name + ".out"), folder.Path(name + ".err"));
}

// Waits until a file has some bytes in it: the recorder has made the journal and written the
// trace's first lines.
bool AwaitFile(const std::string& file) {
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

// Waits until a trace file has a line of this type (with this code, if one is given): the
// recorder has taken the records up to it from the journal.
bool AwaitLine(const std::string& file, const std::string& type, std::optional<int32_t> code = {}) {
    const auto until = std::chrono::steady_clock::now() + StartLimit;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"type\":\"" + type + "\"") != std::string::npos &&
                (!code ||
                 line.find("\"code\":" + std::to_string(*code) + ",") != std::string::npos)) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The process id that a peer's own process sees.
std::string ProcessIdOf(const PeerProcess& peer) {
#ifdef _WIN32
    return std::to_string(::GetProcessId(reinterpret_cast<HANDLE>(peer.Id())));
#else
    return std::to_string(peer.Id());
#endif
}

// The cycles of a journal trace that are not what the controller posted, whole: cycle k posted
// code 1000 + k, and the last one the stop code. An empty text when all are.
std::string CyclesNotAsPosted(const Trace& trace) {
    std::string wrong;
    int shown = 0;
    for (const vekctl::trace::Cycle& cycle : trace.cycles) {
        const int32_t code = cycle.number == trace.cycles.size()
                                 ? StopCode
                                 : static_cast<int32_t>(1000 + cycle.number);
        const bool right = cycle.command == code && cycle.echo == code && cycle.commandWhole &&
                           cycle.echoWhole &&
                           cycle.commandSeen == vekctl::trace::CommandSeen::Journal &&
                           vekctl::trace::AnswerKnown(cycle) && !cycle.journal.empty();
        if (!right && shown++ < 5) {
            wrong += " cycle " + std::to_string(cycle.number) + " (command " +
                     std::to_string(cycle.command) + (cycle.commandWhole ? "" : " not whole") +
                     ", echo " + (cycle.echo ? std::to_string(*cycle.echo) : "none") +
                     (cycle.echoWhole ? "" : " not whole: " + cycle.echoWhy) + ");";
        }
    }
    return wrong;
}

class JournalRecordingTest : public testing::TestWithParam<uint32_t> {};

INSTANTIATE_TEST_SUITE_P(AnswerTimes, JournalRecordingTest, testing::Values(0u, 20u),
                         [](const testing::TestParamInfo<uint32_t>& answer) {
                             return std::to_string(answer.param) + "us";
                         });

TEST_P(JournalRecordingTest, EveryPostedCycleIsRecordedWholeAndReplaysWithoutADivergence) {
    const std::string answer = "VEKPS_ANSWER_DELAY_US=" + std::to_string(GetParam());
    std::optional<Trace> trace;
    {
        ScopedNamespace ns;
        Folder folder;
        PeerProcess recorder = StartRecorder(folder, "stateful.jsonl");
        ASSERT_TRUE(AwaitFile(folder.Path("stateful.jsonl"))) << folder.Text("stateful.jsonl.err");
        PeerProcess server = PeerProcess::Start("stateful_path_server", {answer});
        // The path server's Init has zero-filled the link, so a command posted now stays.
        ASSERT_TRUE(AwaitLine(folder.Path("stateful.jsonl"), "fresh"))
            << folder.Text("stateful.jsonl.err");
        PeerProcess controller = PeerProcess::Start("fast_controller", {std::to_string(Cycles)});
        ASSERT_EQ(controller.Wait(PeerLimitMs), 0);
        ASSERT_EQ(server.Wait(PeerLimitMs), 0);
        ASSERT_EQ(recorder.Wait(PeerLimitMs), 0) << folder.Text("stateful.jsonl.err");
        std::printf("%s", folder.Text("stateful.jsonl.out").c_str());
        trace = vekctl::trace::ReadTrace(folder.Path("stateful.jsonl"));
    }
    EXPECT_EQ(trace->source, vekctl::trace::TraceSource::Journal);
    ASSERT_EQ(trace->cycles.size(), Cycles + 1u);  // and the stop code
    EXPECT_EQ(trace->freshBefore, std::vector<uint64_t>{1});
    EXPECT_EQ(CyclesNotAsPosted(*trace), "");

    ScopedNamespace ns;
    const std::vector<std::string> command = {SelfProgram(), "--vekps-peer=stateful_path_server",
                                              answer};
    vekctl::ReplayOptions options;
    options.pathServer = command;
    vekctl::PathServerProgram program(command);
    vekctl::ControllerLink link(vekctl::OpenMode::Control);
    const vekctl::ReplayReport report = vekctl::ReplayTrace(*trace, options, link, &program);
    program.Stop();
    for (const auto& divergence : report.divergences) {
        ADD_FAILURE() << "false alarm: " << vekctl::DivergenceText(divergence);
    }
    EXPECT_EQ(report.counts.Judged(), trace->cycles.size()) << vekctl::SummaryText(report);
    EXPECT_EQ(report.matched, trace->cycles.size());
    EXPECT_EQ(vekctl::NotJudgedText(report, {}), "");
}

// One recorder drains a namespace's journal: a second is refused while the first beats its
// heart, and makes no trace. A recorder killed with -9 leaves its claim standing, and the path
// server attached and running; a new recorder finds the heartbeat still for StaleAfterMs and
// takes the journal over as it is, going on from where the killed one left it, and its trace
// says that the path server's state before it is unknown.
TEST(JournalRecorderTest, ASecondRecorderIsRefusedAndAKilledOnesJournalIsTakenOver) {
    constexpr uint32_t TakenOverCycles = 20;
    ScopedNamespace ns;
    Folder folder;
    std::optional<PeerProcess> first = StartRecorder(folder, "first.jsonl");
    ASSERT_TRUE(AwaitFile(folder.Path("first.jsonl"))) << folder.Text("first.jsonl.err");

    const ProgramResult second =
        RunProgram(Tool, {"record", folder.Path("second.jsonl"), "--duration", "5000"});
    EXPECT_EQ(second.exitCode, 1) << second.error;
    EXPECT_NE(second.error.find("vek-controller: record: another recorder drains the journal of "
                                "namespace '" +
                                ns.Name() + "' (process " + ProcessIdOf(*first) + ")"),
              std::string::npos)
        << second.error;
    EXPECT_FALSE(fs::exists(folder.Path("second.jsonl")));

    // The path server attaches to the first recorder's journal, which it keeps open on
    // Windows too, where an object lasts only as long as a handle to it.
    PeerProcess server = PeerProcess::Start("stateful_path_server", {"VEKPS_ANSWER_DELAY_US=20"});
    ASSERT_TRUE(AwaitLine(folder.Path("first.jsonl"), "fresh")) << folder.Text("first.jsonl.err");
    {
        vekctl::ControllerLink link(vekctl::OpenMode::Control);
        link.Post(StopCode + 1);  // a cycle that the first recorder takes, and nobody after it
        ASSERT_EQ(link.WaitEcho(20000), StopCode + 1);
    }
    ASSERT_TRUE(AwaitLine(folder.Path("first.jsonl"), "echo", StopCode + 1))
        << folder.Text("first.jsonl.err");
    first.reset();  // killed with SIGKILL (TerminateProcess on Windows)

    const auto start = std::chrono::steady_clock::now();
    PeerProcess third = StartRecorder(folder, "third.jsonl");
    ASSERT_TRUE(AwaitFile(folder.Path("third.jsonl"))) << folder.Text("third.jsonl.err");
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    std::printf(
        "the stale journal was taken over %lld ms after the recorder started (%u ms "
        "without a heartbeat make it stale)\n",
        static_cast<long long>(tookMs), vekps::journal::StaleAfterMs);
    PeerProcess controller =
        PeerProcess::Start("fast_controller", {std::to_string(TakenOverCycles)});
    ASSERT_EQ(controller.Wait(PeerLimitMs), 0);
    ASSERT_EQ(server.Wait(PeerLimitMs), 0);
    ASSERT_EQ(third.Wait(PeerLimitMs), 0) << folder.Text("third.jsonl.err");

    const Trace trace = vekctl::trace::ReadTrace(folder.Path("third.jsonl"));
    EXPECT_EQ(trace.source, vekctl::trace::TraceSource::Journal);
    ASSERT_EQ(trace.cycles.size(), TakenOverCycles + 1u);
    EXPECT_EQ(CyclesNotAsPosted(trace), "");
    EXPECT_TRUE(trace.freshBefore.empty());
    EXPECT_EQ(trace.joinedBefore, std::vector<uint64_t>{1});
}

}  // namespace
}  // namespace vekps::test
