// Stress and faults across processes, on the stand-in platform with the shipped library.
//
//  - Handshakes numbered 1..N: nothing lost, duplicated or reordered, on either side.
//  - SetNextDie records paced by the handshake: the controller checks, after each echo, that
//    every word of the record and of both full tables carries the round's generation.
//  - The controller killed mid-handshake and a new one started: the blocked path server goes
//    on with the new controller's first command.
//  - The path server killed while it holds the link and started again: its Init works on the
//    objects that are still there, and the handshake goes on.
//
// The sizes are small by default, for CI. VEKPS_STRESS_FULL=1 runs the full size that
// docs/reliability.md quotes (1,000,000 handshakes, 660,000 records, 100 rounds of each
// fault). Every test prints one "stress:" line with its figures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "exchange/block_words.h"
#include "rtapi.h"
#include "support/test_controller.h"
#include "support/test_support.h"
#include "vekpslink.h"

namespace {

namespace w = vekps::test::words;

using vekps::test::CommandCodeOffset;
using vekps::test::Gate;
using vekps::test::LinkWaitMs;
using vekps::test::PsToSysName;
using vekps::test::SysToPsName;
using vekps::test::TestController;

constexpr const char* ReadyGateName = "STRESS_PEER_READY";
constexpr int PeerTimeoutMs = 600000;

bool FullSize() {
    const char* full = std::getenv("VEKPS_STRESS_FULL");
    return full != nullptr && std::string(full) == "1";
}
int32_t Handshakes() {
    return FullSize() ? 1000000 : 20000;
}
int32_t Records() {
    return FullSize() ? 660000 : 3000;
}
int32_t FaultRounds() {
    return FullSize() ? 100 : 3;
}

enum PeerExit : int {
    PeerOk = 0,
    PeerCannotAttach = 1,
    PeerNoEcho = 2,
    PeerWrongEcho = 3,
    PeerTorn = 4,
    PeerNotReady = 5,
};

std::atomic_ref<int32_t> At(void* block, int32_t word) {
    return std::atomic_ref<int32_t>(static_cast<int32_t*>(block)[word]);
}

// The shared controller, with its rounds told as the peers' exit codes.
class Controller : public TestController {
  public:
    // A controller that starts (or starts again) drops an echo signal left from before, as the
    // path server's Init drops a stale command signal.
    bool Attach() {
        if (!TestController::Attach()) {
            return false;
        }
        RtResetEvent(PsToSys());
        return true;
    }

    PeerExit Round(int32_t code) {
        return vekps::test::AsExit(TestController::Round(code), PeerOk, PeerNoEcho, PeerWrongEcho);
    }
};

// Past its deadline, keeps waking a blocked Check_Command so that a broken test fails instead
// of hanging.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds deadline)
        : thread_([this, deadline] {
              const auto end = std::chrono::steady_clock::now() + deadline;
              while (!stopped_.load()) {
                  if (std::chrono::steady_clock::now() >= end) {
                      fired_ = true;
                      if (RtHandle event = RtOpenEventA(0, 0, SysToPsName)) {
                          RtSetEvent(event);
                          RtCloseHandle(event);
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~Watchdog() {
        stopped_ = true;
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool Fired() const { return fired_.load(); }

  private:
    std::atomic<bool> stopped_{false};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

void Report(const std::string& line) {
    std::printf("stress: %s\n", line.c_str());
    std::fflush(stdout);
}

// ---- Peer roles --------------------------------------------------------------------------

// Posts commands 1..N and checks each echo.
VEKPS_PEER_ROLE(numbering_controller) {
    Controller controller;
    if (!controller.Attach()) {
        return PeerCannotAttach;
    }
    const int32_t rounds = std::stoi(args.at(0));
    for (int32_t i = 1; i <= rounds; ++i) {
        if (const PeerExit result = controller.Round(i); result != PeerOk) {
            std::fprintf(stderr, "numbering_controller: round %d: %d\n", i, result);
            return result;
        }
    }
    return PeerOk;
}

// Posts commands 1..N; after each echo the path server has published a die record of that
// generation, which is checked word by word, and then handed back (ready word to 0).
VEKPS_PEER_ROLE(observing_controller) {
    Controller controller;
    if (!controller.Attach()) {
        return PeerCannotAttach;
    }
    const int32_t rounds = std::stoi(args.at(0));
    int32_t torn = 0;
    for (int32_t g = 1; g <= rounds; ++g) {
        if (const PeerExit result = controller.Round(g); result != PeerOk) {
            return result;
        }
        if (At(controller.DataBlock(), w::NextDieReady).load(std::memory_order_acquire) != 1) {
            return PeerNotReady;
        }
        int32_t other = 0;
        auto check = [&](int32_t word, int32_t expected) {
            other += At(controller.DataBlock(), word).load(std::memory_order_relaxed) != expected;
        };
        for (int32_t k = 0; k < 4; ++k) {
            check(w::NextDie + k, g);
        }
        for (int32_t k = 0; k < 8; ++k) {
            check(w::NextDieParam + k, g);
        }
        for (const int32_t table : {w::NextDieTableA, w::NextDieTableB}) {
            for (int32_t c = 0; c < 4; ++c) {
                for (int32_t i = 0; i < w::Capacity; ++i) {
                    // Each entry carries its column and index too, so that a word landing in the
                    // wrong place shows as well as a stale one.
                    check(w::Entry(table, c, i), g * 4096 + c * 512 + i);
                }
            }
        }
        check(w::NextDieTableACount, w::Capacity);
        check(w::NextDieTableBCount, w::Capacity);
        torn += other != 0 ? 1 : 0;
        At(controller.DataBlock(), w::NextDieReady).store(0, std::memory_order_release);
    }
    std::printf("stress: observer checked %d records of %d words each, %d torn\n", rounds,
                4 + 8 + 2 * 4 * w::Capacity + 2, torn);
    return torn == 0 ? PeerOk : PeerTorn;
}

// A controller that does a few rounds and then dies mid-handshake, the way args[0] says:
// "unsignalled" writes a command code and never sets the event; "unechoed" posts a command and
// never takes the echo. It then waits to be killed.
VEKPS_PEER_ROLE(dying_controller) {
    Controller controller;
    if (!controller.Attach()) {
        return PeerCannotAttach;
    }
    for (int32_t code = 1; code <= 3; ++code) {
        if (const PeerExit result = controller.Round(code); result != PeerOk) {
            return result;
        }
    }
    if (args.at(0) == "unsignalled") {
        controller.Store(CommandCodeOffset, -5);
    } else {
        // Killed after the path server has echoed, before the echo is taken.
        controller.Post(-6);
        if (RtHandle echo = RtOpenEventA(0, 0, PsToSysName)) {
            RtWaitForSingleObject(echo, LinkWaitMs);
            RtCloseHandle(echo);
        }
    }
    Gate ready(ReadyGateName);
    ready.Open();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return PeerOk;
}

// A path server that opens the link, tells the test, and serves rounds until it is killed.
VEKPS_PEER_ROLE(serving_path_server) {
    Init();
    Gate ready(ReadyGateName);
    ready.Open();
    for (;;) {
        Echo_Command(Check_Command());
    }
}

// ---- Tests ---------------------------------------------------------------------------------

class StressTest : public ::testing::Test {
  protected:
    void TearDown() override {
        Close();
        EXPECT_FALSE(watchdog.Fired()) << "Check_Command blocked until the watchdog woke it";
    }

    vekps::test::ScopedNamespace ns;
    Watchdog watchdog{std::chrono::seconds(FullSize() ? 900 : 60)};
};

TEST_F(StressTest, NumberedHandshakesAreNeitherLostDuplicatedNorReordered) {
    const int32_t rounds = Handshakes();
    ASSERT_EQ(Init(), 0);
    auto peer = vekps::test::PeerProcess::Start("numbering_controller", {std::to_string(rounds)});
    int32_t lost = 0;
    int32_t duplicated = 0;
    int32_t reordered = 0;
    int32_t expected = 1;
    const auto start = std::chrono::steady_clock::now();
    // Until the last command has come (or the watchdog ended a wait that would never end).
    for (;;) {
        const int32_t code = Check_Command();
        if (code == expected) {
            ++expected;
        } else if (code == expected - 1) {
            ++duplicated;
        } else if (code < expected) {
            ++reordered;
        } else {
            lost += code - expected;
            expected = code + 1;
        }
        Echo_Command(code);
        if (code >= rounds || watchdog.Fired()) {
            break;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(peer.Wait(PeerTimeoutMs), PeerOk);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(reordered, 0);
    Report(std::to_string(rounds) + " handshakes, " + std::to_string(lost) + " lost, " +
           std::to_string(duplicated) + " duplicated, " + std::to_string(reordered) +
           " reordered, " + std::to_string(static_cast<long>(rounds / seconds)) + " a second");
}

TEST_F(StressTest, HandshakePacedDieRecordsAreNeverSeenTorn) {
    const int32_t rounds = Records();
    ASSERT_EQ(Init(), 0);
    auto peer = vekps::test::PeerProcess::Start("observing_controller", {std::to_string(rounds)});
    std::vector<std::vector<int32_t>> columns(4, std::vector<int32_t>(w::Capacity));
    for (int32_t i = 0; i < rounds; ++i) {
        const int32_t g = Check_Command();
        for (int32_t c = 0; c < 4; ++c) {
            for (int32_t k = 0; k < w::Capacity; ++k) {
                columns[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] =
                    g * 4096 + c * 512 + k;
            }
        }
        const int32_t* c0 = columns[0].data();
        const int32_t* c1 = columns[1].data();
        const int32_t* c2 = columns[2].data();
        const int32_t* c3 = columns[3].data();
        SetNextDie(g, g, g, g, g, g, g, g, g, g, g, g, w::Capacity, c0, c1, c2, c3, w::Capacity, c0,
                   c1, c2, c3);
        Echo_Command(g);
    }
    EXPECT_EQ(peer.Wait(PeerTimeoutMs), PeerOk);
}

class ControllerKilledTest : public StressTest,
                             public ::testing::WithParamInterface<const char*> {};

// The path server is blocked in Check_Command (its own thread) when the controller dies; a new
// controller attaches to the same objects and its first command is the one the path server
// takes.
TEST_P(ControllerKilledTest, TheBlockedPathServerGoesOnWithTheNewController) {
    ASSERT_EQ(Init(), 0);
    std::atomic<int32_t> lastCode{0};
    std::atomic<bool> stop{false};
    std::thread pathServer([&] {
        while (!stop.load()) {
            const int32_t code = Check_Command();
            lastCode = code;
            Echo_Command(code);
        }
    });
    const int32_t rounds = FaultRounds();
    int32_t survived = 0;
    for (int32_t round = 0; round < rounds; ++round) {
        Gate ready(ReadyGateName);
        ready.Shut();
        auto dying = vekps::test::PeerProcess::Start("dying_controller", {GetParam()});
        ASSERT_TRUE(ready.AwaitOpen());
        dying = vekps::test::PeerProcess::Start("numbering_controller", {"1"});
        // (the move above killed and reaped the dying controller before the new one started)
        const int result = dying.Wait(PeerTimeoutMs);
        EXPECT_EQ(result, PeerOk) << "round " << round;
        EXPECT_EQ(lastCode.load(), 1) << "round " << round;
        survived += result == PeerOk && lastCode.load() == 1 ? 1 : 0;
    }
    stop = true;
    {
        Controller last;
        ASSERT_TRUE(last.Attach());
        last.Post(0);
    }
    pathServer.join();
    EXPECT_EQ(survived, rounds);
    Report(std::string("controller killed (") + GetParam() + ") " + std::to_string(rounds) +
           " times, survived " + std::to_string(survived));
}

INSTANTIATE_TEST_SUITE_P(MidHandshake, ControllerKilledTest,
                         ::testing::Values("unsignalled", "unechoed"));

// The path server dies while it holds the link (blocked in Check_Command); a new one runs Init
// on the objects that are still there, and the controller's next round is served.
TEST_F(StressTest, APathServerKilledAndStartedAgainServesTheNextRound) {
    Controller controller;
    ASSERT_TRUE(controller.Attach());
    const int32_t rounds = FaultRounds();
    int32_t survived = 0;
    for (int32_t round = 0; round < rounds; ++round) {
        Gate ready(ReadyGateName);
        ready.Shut();
        // The controller's own leftovers, which the new path server's Init must clear.
        At(controller.DataBlock(), w::PrescanDatas).store(0x5A5A, std::memory_order_relaxed);
        auto pathServer = vekps::test::PeerProcess::Start("serving_path_server");
        ASSERT_TRUE(ready.AwaitOpen());
        const bool cleared =
            At(controller.DataBlock(), w::PrescanDatas).load(std::memory_order_relaxed) == 0;
        const PeerExit first = controller.Round(100 + round);
        const PeerExit second = controller.Round(200 + round);
        EXPECT_TRUE(cleared) << "round " << round;
        EXPECT_EQ(first, PeerOk) << "round " << round;
        EXPECT_EQ(second, PeerOk) << "round " << round;
        survived += cleared && first == PeerOk && second == PeerOk ? 1 : 0;
        // Destroying the handle kills the path server, blocked in its next Check_Command.
    }
    EXPECT_EQ(survived, rounds);
    Report("path server killed " + std::to_string(rounds) + " times, survived " +
           std::to_string(survived));
}

}  // namespace
