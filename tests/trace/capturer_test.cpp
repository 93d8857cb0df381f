// The recorder's capture thread alone (controller/trace/capturer.h), over a link of this test's
// own: the test is the controller (a ControllerLink), the path server (the library's own calls)
// and the capturer's consumer, each step only after the capturer has handed over the copy of
// the one before, so that what the capturer proves is known. Where the events keep a count
// (POSIX), a capturer held up while handshakes go by tells each of them from the counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/event_counts.h"
#include "controller/place.h"
#include "controller/trace/capture.h"
#include "controller/trace/capturer.h"
#include "controller/event_words.h"
#include "controller/trace/record_words.h"
#include "support/test_support.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

using namespace vekctl::trace;
using vekctl::ControllerLink;
using vekctl::OpenMode;

uint32_t WordOf(const char* field, uint32_t entry = 0) {
    return vekctl::Place::Entry(*vekps::FindField(field), entry).Words().front();
}

// The capturer of a link that this process holds as the controller and as the path server.
class CapturerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Init(), 0);
        controller_.emplace(OpenMode::Control);
        observer_.emplace(OpenMode::Observe);
        counts_.emplace(ControllerLink::NamespaceName());
        try {
            events_.emplace(*observer_, *counts_, WordLists().rewritten);
        } catch (const vekctl::Failure& e) {
            FAIL() << e.what();
        }
        if (!events_->Counted()) {
            GTEST_SKIP() << "the events keep no count here, and the capturer's proofs rest on "
                            "their states alone";
        }
        // A look at the whole block once a second only: the copies are the handshakes'.
        capturer_.emplace(*observer_, *events_, *ring_, 1000000, 0,
                          std::chrono::steady_clock::now());
        first_.words.assign(vekps::DataBlockWords, 0);
        capturer_->Begin(first_);
    }
    void TearDown() override {
        Stop();
        capturer_.reset();
        events_.reset();
        Close();
    }

    void Start() {
        stop_ = false;
        thread_ = std::thread([this] { capturer_->Run(stop_); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The next copy that is not a look between handshakes, taken off the ring.
    Capture Next() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (Capture* slot = ring_->Oldest()) {
                const Capture copy = *slot;
                ring_->Release();
                if (copy.kind != CaptureKind::Poll) {
                    return copy;
                }
            } else {
                std::this_thread::yield();
            }
        }
        ADD_FAILURE() << "the capturer handed over no copy within 10 s";
        return {};
    }

    // A whole handshake, with nobody looking: posted, taken, answered and its echo taken.
    void Handshake(int32_t code) {
        controller_->Post(code);
        EXPECT_EQ(Check_Command(), code);
        EXPECT_EQ(Echo_Command(code), 0);
        EXPECT_EQ(controller_->WaitEcho(5000), code);
    }

    ScopedNamespace namespace_;
    std::optional<ControllerLink> controller_;
    std::optional<ControllerLink> observer_;
    std::optional<vekps::tools::EventCounts> counts_;
    std::optional<EventWords> events_;
    std::unique_ptr<CaptureRing> ring_ = MakeCaptureRing();
    std::optional<Capturer> capturer_;
    Capture first_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each side waits for the capturer's copy before it takes the other's handshake: the command is
// copied while its event is still set, the echo while its event is, so both are whole, with the
// words of the side that wrote them and the codes their own.
TEST_F(CapturerTest, AHandshakeCopiedBeforeTheOtherSideTakesItIsWhole) {
    EXPECT_TRUE(first_.controlZero) << "the link as Init left it";
    Start();
    controller_->StoreDataWord(WordOf("VisionAddressCount"), 3);
    controller_->Post(101);
    const Capture command = Next();
    EXPECT_EQ(Check_Command(), 101);
    EXPECT_EQ(SetNextBin(0, 0, 43, 0, 0, 0), 0);
    EXPECT_EQ(Echo_Command(101), 0);
    const Capture echo = Next();
    EXPECT_EQ(controller_->WaitEcho(5000), 101);
    Stop();

    EXPECT_EQ(command.kind, CaptureKind::Command);
    EXPECT_EQ(command.cycle, 1u);
    EXPECT_EQ(command.command, 101);
    EXPECT_TRUE(command.whole) << Name(command.why);
    EXPECT_TRUE(command.codeKnown);
    EXPECT_EQ(command.words[WordOf("VisionAddressCount")], 3);

    EXPECT_EQ(echo.kind, CaptureKind::Echo);
    EXPECT_EQ(echo.cycle, 1u);
    EXPECT_EQ(echo.echo, 101);
    EXPECT_TRUE(echo.whole) << Name(echo.why);
    EXPECT_FALSE(echo.late);
    EXPECT_TRUE(echo.codeKnown);
    EXPECT_EQ(echo.words[WordOf("NextBin", 2)], 43);
    EXPECT_EQ(echo.words[WordOf("NextBinReady")], 1);
}

// Three handshakes go by while the capturer is held up: the counts tell each of them, in the
// order of the handshake, the two before the last as count-jumped and the last command and echo
// copied late, and so not whole, with the reason of each.
TEST_F(CapturerTest, HandshakesThatWentByAreEachToldFromTheCounts) {
    Start();
    controller_->Post(101);
    EXPECT_EQ(Next().kind, CaptureKind::Command);
    EXPECT_EQ(Check_Command(), 101);
    EXPECT_EQ(Echo_Command(101), 0);
    EXPECT_EQ(Next().kind, CaptureKind::Echo);
    EXPECT_EQ(controller_->WaitEcho(5000), 101);
    Stop();
    for (const int32_t code : {102, 103, 104}) {
        Handshake(code);
    }
    Start();
    struct Expected {
        CaptureKind kind;
        uint64_t cycle;
        NotWhole why;
    };
    const Expected expected[] = {
        {CaptureKind::MissedCommand, 2, NotWhole::CountJumped},
        {CaptureKind::MissedEcho, 2, NotWhole::CountJumped},
        {CaptureKind::MissedCommand, 3, NotWhole::CountJumped},
        {CaptureKind::MissedEcho, 3, NotWhole::CountJumped},
        // Both events were taken before the capturer looked.
        {CaptureKind::Command, 4, NotWhole::AfterTake},
        {CaptureKind::Echo, 4, NotWhole::AfterTake},
    };
    for (const Expected& want : expected) {
        const Capture copy = Next();
        EXPECT_EQ(copy.kind, want.kind) << "cycle " << want.cycle;
        EXPECT_EQ(copy.cycle, want.cycle);
        EXPECT_FALSE(copy.whole);
        EXPECT_EQ(copy.why, want.why) << Name(copy.why);
        if (copy.kind == CaptureKind::Echo) {
            EXPECT_TRUE(copy.late);
            // No command was set after it: the code read is this echo's own.
            EXPECT_TRUE(copy.codeKnown);
            EXPECT_EQ(copy.echo, 104);
        }
    }
    Stop();
}

}  // namespace
}  // namespace vekps::test
