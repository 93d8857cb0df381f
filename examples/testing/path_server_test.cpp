// A path server's GoogleTest suite over the controller API (vekctl.hpp). Each test has a
// vekctl::PathServer: the path server started in an object namespace of its own up to its
// Init, with the system controller's side open there. Whatever becomes of the test, the path
// server and all that it started are ended afterwards, and the namespace is removed.
//
// One test records a run and replays it: PathServer::Record begins the recording and then
// starts the path server afresh, so that its Init attaches to the recording's journal and the
// trace has every cycle whole at any speed; vekctl::Replay starts the path server afresh again
// and judges its every answer.
//
// The path server is the program that PATH_SERVER names (the environment variable, else the
// path that the build gave); here the example path server, whose command codes and rule are in
// examples/README.md.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vekctl.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int32_t Hello = 100;
constexpr int32_t Cycle = 101;
constexpr int32_t Stop = 199;

std::string PathServerProgram() {
    const char* program = std::getenv("PATH_SERVER");
    return program != nullptr && *program != '\0' ? program : EXAMPLE_PATH_SERVER;
}

std::string TestName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class PathServerTest : public ::testing::Test {
  protected:
    vekctl::Link& Link() { return server_.Controller(); }

    // Posts a code at once, since the path server's Init is over, and gives its echo as soon
    // as it comes (vekctl::Error when none comes).
    int32_t Command(int32_t code) {
        Link().Post(code);
        return Link().WaitEcho(5s);
    }

    // Waits until the path server has ended by itself, and says how.
    std::string WaitEnded() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!server_.Process().Ended() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        const auto end = server_.Process().Ended();
        return end ? end->text : "still runs";
    }

    vekctl::PathServer server_{{PathServerProgram()}, {.tag = TestName()}};
};

TEST_F(PathServerTest, EchoesAnyCode) {
    EXPECT_EQ(Command(4711), 4711);
}

TEST_F(PathServerTest, PublishesTheNextDieFromTheVisionResults) {
    Link().Write("VisionAddressInfo", {10, 20, 30, 40});
    const std::vector<int32_t> vision = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};
    Link().WriteTable("VisionAddressTable", vision);  // two entries of four columns
    Link().Write("SortStatus[0]", 7);
    ASSERT_EQ(Command(Cycle), Cycle);
    Link().WaitReady("NextDieReady", 5s);

    EXPECT_EQ(Link().Read("NextDie"), (std::vector<int32_t>{17, 27, 37, 47}));
    const vekctl::Table tableA = Link().ReadTable("NextDieTableA");
    ASSERT_EQ(tableA.Entries(), 2u);
    EXPECT_EQ(tableA.Entry(1)[3], 1008);
    EXPECT_EQ(Link().Word("NextDieTableACount"), 2);
}

TEST_F(PathServerTest, StopsOnItsStopCode) {
    ASSERT_EQ(Command(Stop), Stop);
    EXPECT_EQ(WaitEnded(), "exited with status 0");
}

// Recorded unpaced, and replayed against a fresh path server with every cycle judged.
TEST_F(PathServerTest, ARecordedRunReplaysAsItWas) {
    const std::string trace = server_.Namespace() + ".jsonl";
    {
        vekctl::Recording recording = server_.Record(trace);
        ASSERT_EQ(Command(Hello), Hello);
        for (const int32_t status : {7, 8}) {
            Link().Write("VisionAddressInfo", {10, 20, 30, 40});
            Link().Write("SortStatus[0]", status);
            ASSERT_EQ(Command(Cycle), Cycle);
        }
        ASSERT_EQ(Command(Stop), Stop);
        EXPECT_EQ(WaitEnded(), "exited with status 0");
        const vekctl_record_summary summary = recording.Stop();
        EXPECT_EQ(summary.cycles, 4u);
        EXPECT_EQ(summary.not_whole, 0u);
    }
    // Replay fails (vekctl::Error) unless it judged every cycle.
    const vekctl::ReplayResult replay = vekctl::Replay(trace, server_.Process());
    EXPECT_TRUE(replay.Passed()) << replay.FirstDivergence();
    EXPECT_EQ(replay.judged_words, 4u);
    EXPECT_EQ(WaitEnded(), "exited with status 0");  // at the recorded stop code
    std::remove(trace.c_str());
}

}  // namespace
