// A path server's GoogleTest suite over the controller API (vekctl.hpp): each test starts the
// path server in an object namespace of its own, plays the system controller against it and
// removes the namespace afterwards. One records a run and replays it: the recording begins
// before the path server, whose Init attaches to the recording's journal only if it exists then.
//
// The path server is the program that PATH_SERVER names (the environment variable, else the
// path the build gave); here the example path server, whose command codes and rule are in
// examples/README.md.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vekctl.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int32_t Hello = 100;
constexpr int32_t Cycle = 101;
constexpr int32_t Stop = 199;

std::string PathServerProgram() {
    const char* program = std::getenv("PATH_SERVER");
    return program != nullptr && *program != '\0' ? program : EXAMPLE_PATH_SERVER;
}

class PathServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        ns_ = "gtest-" + std::to_string(::getpid()) + "-" + test->name();
        vekctl::RemoveNamespace(ns_);  // whatever an earlier run under this pid left
        // The path server finds the namespace in its environment.
        std::vector<std::string> variables{"RTAPI_NAMESPACE=" + ns_};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("RTAPI_NAMESPACE=", 0) != 0) {
                variables.emplace_back(*entry);
            }
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::string program = PathServerProgram();
        char* argv[] = {program.data(), nullptr};
        // The process id is kept only once the start succeeded: TearDown ends whatever it names.
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0)
            << "cannot start " << program;
        server_ = pid;
        link_.emplace(ns_);
        // A code posted before the path server's Init is wiped by it: post until answered.
        ASSERT_EQ(link_->PostUntilAnswered(Hello, {.timeout = 20s, .repost = 250ms}), Hello);
    }

    void TearDown() override {
        if (server_ > 0) {
            // Stopped by its stop code, or ended when it does not answer it.
            bool stopped = false;
            if (link_) {
                try {
                    stopped = link_->PostUntilAnswered(Stop, {.timeout = 5s}) == Stop;
                } catch (const vekctl::Error& error) {
                    ADD_FAILURE() << "stop: " << error.what();
                }
            }
            if (!stopped) {
                ::kill(server_, SIGKILL);
            }
            int status = 0;
            if (::waitpid(server_, &status, 0) == server_ && stopped) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "path server " << status;
            }
        }
        link_.reset();
        vekctl::RemoveNamespace(ns_);
    }

    vekctl::Link& Link() { return *link_; }

  private:
    std::string ns_;
    pid_t server_ = 0;
    std::optional<vekctl::Link> link_;
};

TEST_F(PathServerTest, EchoesAnyCode) {
    EXPECT_EQ(Link().PostUntilAnswered(4711, {.timeout = 5s}), 4711);
}

TEST_F(PathServerTest, PublishesTheNextDieFromTheVisionResults) {
    Link().Write("VisionAddressInfo", {10, 20, 30, 40});
    const std::vector<int32_t> vision = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};
    Link().WriteTable("VisionAddressTable", vision);  // two entries of four columns
    Link().Write("SortStatus[0]", 7);
    Link().Post(Cycle);
    ASSERT_EQ(Link().WaitEcho(5s), Cycle);
    Link().WaitReady("NextDieReady", 5s);

    EXPECT_EQ(Link().Read("NextDie"), (std::vector<int32_t>{17, 27, 37, 47}));
    const vekctl::Table tableA = Link().ReadTable("NextDieTableA");
    ASSERT_EQ(tableA.Entries(), 2u);
    EXPECT_EQ(tableA.Entry(1)[3], 1008);
    EXPECT_EQ(Link().Word("NextDieTableACount"), 2);
}

// A namespace and a trace file of the test's own, removed before and after it.
class RecordedRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        ns_ = "gtest-" + std::to_string(::getpid()) + "-" + test->name();
        trace_ = ns_ + ".jsonl";
        TearDown();  // whatever an earlier run under this pid left
    }
    void TearDown() override {
        vekctl::RemoveNamespace(ns_);
        std::remove(trace_.c_str());
    }

    std::string ns_;
    std::string trace_;
};

// Waits until the path server has ended (it ends on its stop code).
void WaitEnded(const vekctl::Program& server) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!server.Ended() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(server.Ended()) << "the path server still runs after its stop code";
}

// The recording first, then the path server: its library journals every cycle from its Init,
// at any speed, so that the replay against a fresh path server judges every cycle.
TEST_F(RecordedRunTest, ReplaysWithEveryCycleJudged) {
    {
        vekctl::Recording recording(ns_, trace_);            // makes the journal
        vekctl::Program server({PathServerProgram()}, ns_);  // whose Init attaches to it
        vekctl::Link link(ns_);
        ASSERT_EQ(link.PostUntilAnswered(Hello, {.timeout = 20s, .repost = 250ms}), Hello);
        for (const int32_t status : {7, 8}) {
            link.Write("VisionAddressInfo", {10, 20, 30, 40});
            link.Write("SortStatus[0]", status);
            link.Post(Cycle);  // posted at once, and the echo taken as soon as it comes
            ASSERT_EQ(link.WaitEcho(5s), Cycle);
        }
        link.Post(Stop);
        ASSERT_EQ(link.WaitEcho(5s), Stop);
        WaitEnded(server);
        const vekctl_record_summary summary = recording.Stop();
        EXPECT_EQ(summary.cycles, 4u);
        EXPECT_EQ(summary.not_whole, 0u);
    }
    // A fresh path server, whose Init attaches to the journal that the recording left in the
    // namespace; Replay fails unless it judged every cycle.
    vekctl::Program server({PathServerProgram()}, ns_);
    const vekctl::ReplayResult replay = vekctl::Replay(trace_, ns_);
    EXPECT_TRUE(replay.Passed()) << replay.FirstDivergence();
    EXPECT_EQ(replay.judged_words, 4u);
    WaitEnded(server);  // on the recorded stop code
}

}  // namespace
