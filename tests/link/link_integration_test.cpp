// The shipped library on the stand-in platform. The tests are the path server, calling only the
// exported functions; the system controller is played through the platform's operations, on
// the same object names, by the test itself, by a second thread or by a peer process.
//
// Check_Command has no time limit, so a broken handshake would block a test for ever. Every
// test therefore runs under a watchdog that, past its deadline, keeps signalling the event that
// Check_Command waits on and fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtapi.h"
#include "support/test_controller.h"
#include "support/test_support.h"
#include "vekpslink.h"

namespace {

using vekps::test::ControlSize;
using vekps::test::DataSize;
using vekps::test::EchoCodeOffset;
using vekps::test::Gate;
using vekps::test::PsToSysName;
using vekps::test::SysToPsName;
using vekps::test::TestController;

// Generous: a peer only runs this long when the handshake is broken.
constexpr int PeerTimeoutMs = 30000;

// The peers' exit codes.
enum PeerExit : int {
    PeerOk = 0,
    PeerCannotAttach = 1,
    PeerNoEcho = 2,  // a wait for the other side (the echo, the test) ran out
    PeerWrongEcho = 3,
    PeerNotZeroFilled = 4,
    PeerCannotWrite = 5,
    PeerWrongCommand = 6,
};

// The shared controller, with its rounds told as the peers' exit codes and what these tests
// do to both blocks as a whole.
class Controller : public TestController {
  public:
    // One round of the handshake as the controller plays it.
    PeerExit Round(int32_t code) {
        return vekps::test::AsExit(TestController::Round(code), PeerOk, PeerNoEcho, PeerWrongEcho);
    }

    // Writes a pattern into every byte of both blocks, as a controller that ran before would.
    void Scribble() {
        for (uint32_t i = 0; i < ControlSize; ++i) {
            std::atomic_ref<unsigned char>(Control()[i]).store(0xC3, std::memory_order_relaxed);
        }
        for (uint32_t i = 0; i < DataSize; ++i) {
            std::atomic_ref<unsigned char>(Data()[i]).store(static_cast<unsigned char>(i | 1),
                                                            std::memory_order_relaxed);
        }
    }
    // Whether every byte of both blocks is zero.
    bool BothBlocksZero() const {
        for (uint32_t i = 0; i < ControlSize; ++i) {
            if (std::atomic_ref<unsigned char>(Control()[i]).load() != 0) {
                return false;
            }
        }
        for (uint32_t i = 0; i < DataSize; ++i) {
            if (std::atomic_ref<unsigned char>(Data()[i]).load() != 0) {
                return false;
            }
        }
        return true;
    }

  private:
    unsigned char* Control() const { return static_cast<unsigned char*>(ControlBlock()); }
    unsigned char* Data() const { return static_cast<unsigned char*>(DataBlock()); }
};

constexpr const char* PeerReadyGate = "TEST_PEER_READY";
constexpr const char* PathServerDoneGate = "TEST_PATH_SERVER_DONE";

// Past its deadline, keeps signalling both events of the link until it is stopped, so that a
// blocked path server comes back and the test fails instead of hanging.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds deadline)
        : thread_([this, deadline] { Run(deadline); }) {}
    ~Watchdog() { Stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Fired() const { return fired_.load(); }

  private:
    void Run(std::chrono::seconds deadline) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, deadline, [this] { return stopped_; })) {
            return;
        }
        fired_ = true;
        do {
            lock.unlock();
            // The event Check_Command should wait on, and the other one in case it waits on
            // the wrong one: the test has failed already, it must only not hang.
            for (const char* name : {SysToPsName, PsToSysName}) {
                if (RtHandle event = RtOpenEventA(0, 0, name)) {
                    RtSetEvent(event);
                    RtCloseHandle(event);
                }
            }
            lock.lock();
        } while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopped_; }));
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// The path server's side of the handshake: for each round, take the command and echo it.
std::vector<int32_t> ServeRounds(std::size_t rounds) {
    std::vector<int32_t> codes;
    for (std::size_t i = 0; i < rounds; ++i) {
        const int32_t code = Check_Command();
        codes.push_back(code);
        Echo_Command(code);
    }
    return codes;
}

const std::vector<int32_t> RoundCodes = {1, 0x7FFFFFFF, -1, 42, static_cast<int32_t>(0x80000000u),
                                         1};

std::vector<std::string> AsArguments(const std::vector<int32_t>& codes) {
    std::vector<std::string> args;
    for (int32_t code : codes) {
        args.push_back(std::to_string(code));
    }
    return args;
}

// ---- Peer roles ------------------------------------------------------------------------

// The system controller, one handshake round per argument (the command codes). It keeps
// posting after a failed round, so that the path server is never left waiting.
VEKPS_PEER_ROLE(controller) {
    Controller controller;
    if (!controller.Attach()) {
        return PeerCannotAttach;
    }
    int result = PeerOk;
    for (const std::string& arg : args) {
        const PeerExit round = controller.Round(static_cast<int32_t>(std::stol(arg)));
        if (round != PeerOk && result == PeerOk) {
            result = round;
        }
    }
    return result;
}

// A system controller that was there first: it fills both blocks, lets the test run Init, and
// then checks that it sees both blocks zeroed.
VEKPS_PEER_ROLE(scribbling_controller) {
    Controller controller;
    if (!controller.Attach()) {
        return PeerCannotAttach;
    }
    controller.Scribble();
    if (controller.BothBlocksZero()) {
        return PeerCannotWrite;
    }
    Gate ready(PeerReadyGate);
    Gate done(PathServerDoneGate);
    ready.Open();
    if (!done.AwaitOpen()) {
        return PeerNoEcho;
    }
    return controller.BothBlocksZero() ? PeerOk : PeerNotZeroFilled;
}

// A path server in a fresh process that never calls Init: Check_Command and Echo_Command must
// return at once (the test's time-out on this process is the watchdog) and touch nothing.
VEKPS_PEER_ROLE(uninitialised_path_server) {
    if (Check_Command() != 0) {
        return PeerWrongCommand;
    }
    return Echo_Command(77) == 0 ? PeerOk : PeerWrongEcho;
}

// ---- Tests -----------------------------------------------------------------------------

class LinkIntegrationTest : public ::testing::Test {
  protected:
    void TearDown() override {
        EXPECT_EQ(Close(), 0);
        watchdog.Stop();
        EXPECT_FALSE(watchdog.Fired()) << "Check_Command blocked until the watchdog woke it";
    }

    vekps::test::ScopedNamespace ns;
    Watchdog watchdog{std::chrono::seconds(15)};
};

TEST_F(LinkIntegrationTest, HandshakeWithAControllerThread) {
    ASSERT_EQ(Init(), 0);
    std::vector<PeerExit> rounds;
    std::thread controllerThread([&rounds] {
        Controller controller;
        if (!controller.Attach()) {
            rounds.push_back(PeerCannotAttach);
        }
        for (int32_t code : RoundCodes) {
            rounds.push_back(controller.Round(code));
        }
    });

    const std::vector<int32_t> served = ServeRounds(RoundCodes.size());
    controllerThread.join();

    EXPECT_EQ(served, RoundCodes);
    EXPECT_EQ(rounds, std::vector<PeerExit>(RoundCodes.size(), PeerOk));
}

TEST_F(LinkIntegrationTest, HandshakeWithAControllerProcess) {
    ASSERT_EQ(Init(), 0);
    vekps::test::PeerProcess peer =
        vekps::test::PeerProcess::Start("controller", AsArguments(RoundCodes));

    const std::vector<int32_t> served = ServeRounds(RoundCodes.size());

    EXPECT_EQ(peer.Wait(PeerTimeoutMs), PeerOk);
    EXPECT_EQ(served, RoundCodes);
}

TEST_F(LinkIntegrationTest, InitDropsSignalsPendingFromBefore) {
    Controller controller;
    ASSERT_TRUE(controller.Attach());
    RtSetEvent(controller.PsToSys());
    RtSetEvent(controller.SysToPs());
    ASSERT_TRUE(Controller::Signalled(controller.SysToPs()));

    ASSERT_EQ(Init(), 0);

    EXPECT_FALSE(Controller::Signalled(controller.PsToSys()));
    EXPECT_FALSE(Controller::Signalled(controller.SysToPs()));
    // The link still works: a command posted now is the one Check_Command returns.
    controller.Post(5);
    EXPECT_EQ(Check_Command(), 5);
}

TEST_F(LinkIntegrationTest, TwoCommandsPostedBeforeTheWaitYieldTheLaterOnceOnly) {
    ASSERT_EQ(Init(), 0);
    Controller controller;
    ASSERT_TRUE(controller.Attach());
    controller.Post(11);
    controller.Post(22);

    EXPECT_EQ(Check_Command(), 22);
    EXPECT_FALSE(Controller::Signalled(controller.SysToPs()));
}

TEST_F(LinkIntegrationTest, InitZeroFillsBlocksThePeerWroteBefore) {
    Gate ready(PeerReadyGate);
    Gate done(PathServerDoneGate);
    vekps::test::PeerProcess peer = vekps::test::PeerProcess::Start("scribbling_controller");
    ASSERT_TRUE(ready.AwaitOpen()) << "the peer did not get its blocks ready";

    ASSERT_EQ(Init(), 0);
    done.Open();

    EXPECT_EQ(peer.Wait(PeerTimeoutMs), PeerOk);
}

TEST_F(LinkIntegrationTest, ClosedLinkAnswersAtOnceAndTouchesNothing) {
    Controller controller;
    ASSERT_TRUE(controller.Attach());
    controller.Store(EchoCodeOffset, 1234);

    // Before any Init, in a process of its own.
    vekps::test::PeerProcess peer = vekps::test::PeerProcess::Start("uninitialised_path_server");
    EXPECT_EQ(peer.Wait(PeerTimeoutMs), PeerOk);
    EXPECT_EQ(controller.Load(EchoCodeOffset), 1234);
    EXPECT_FALSE(Controller::Signalled(controller.PsToSys()));

    // After Close, here; twice, which is allowed.
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(Close(), 0);
    controller.Store(EchoCodeOffset, 1234);
    controller.Post(9);  // a Check_Command that waited after all would not block
    EXPECT_EQ(Check_Command(), 0);
    EXPECT_EQ(Echo_Command(77), 0);
    EXPECT_EQ(controller.Load(EchoCodeOffset), 1234);
    EXPECT_FALSE(Controller::Signalled(controller.PsToSys()));
}

TEST_F(LinkIntegrationTest, InitCloseInitAndInitOverAnOpenLinkWorkAgain) {
    Controller controller;
    ASSERT_TRUE(controller.Attach());
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Close(), 0);
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Init(), 0);

    std::thread controllerThread([&controller] {
        EXPECT_EQ(controller.Round(31), PeerOk);
        EXPECT_EQ(controller.Round(32), PeerOk);
    });
    const std::vector<int32_t> served = ServeRounds(2);
    controllerThread.join();

    EXPECT_EQ(served, (std::vector<int32_t>{31, 32}));
}

}  // namespace
