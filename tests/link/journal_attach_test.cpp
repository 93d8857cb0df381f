// The library's attempts to open a journal (link/journal.h), on the recording fake platform,
// which counts them: one at Init, then at most one per retry interval at a Check_Command, and
// none at all from the other exported functions; a journal that appears is attached at the next
// attempt (a few commands later at most after a burst at full speed), and Close lets it go.
// Nothing is ever printed.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "link/fake_platform_test.h"
#include "link/journal.h"
#include "link/server_link.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

using fake::Op;
using namespace std::chrono_literals;

// A journal as its recorder lays it out, in the fake's memory.
std::vector<unsigned char> LaidOutJournal() {
    std::vector<unsigned char> bytes(journal::JournalBytes, 0);
    journal::JournalHeader header{};
    header.magic = journal::Magic;
    header.version = journal::LayoutVersion;
    header.headerBytes = journal::HeaderBytes;
    header.ringWords = journal::RingWords;
    header.ready = journal::ReadyValue;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

std::size_t JournalOpens() {
    std::size_t opens = 0;
    for (const fake::Call& call : fake::Platform().CallsOf(Op::OpenSharedMemory)) {
        opens += call.name == journal::JournalMemoryName ? 1u : 0u;
    }
    return opens;
}

class JournalAttachTest : public FakePlatformTest {
  protected:
    void TearDown() override {
        ::Close();
        FakePlatformTest::TearDown();
    }
};

TEST_F(JournalAttachTest, TriesAtMostOncePerIntervalAndAttachesAJournalThatAppears) {
    ASSERT_EQ(::Init(), 0);
    ASSERT_EQ(serverLink.opened, 1);
    EXPECT_EQ(JournalOpens(), 1u) << "Init looks once";

    // The fake returns from the wait at once: every Check_Command is a whole one.
    int32_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 350ms) {
        Check_Command();
        SetCurrentBinFull(1);
        GetAbortBinID(&value);
        Echo_Command(1);
        std::this_thread::sleep_for(1ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::size_t later = JournalOpens() - 1;
    const auto intervals = static_cast<std::size_t>(elapsed / 100ms);
    EXPECT_LE(later, intervals + 1) << "more than one attempt per 100 ms";
    EXPECT_GE(later, 2u) << "no attempt again after the interval";

    // A burst at full speed, shorter than the interval: one attempt at most.
    const std::size_t beforeBurst = JournalOpens();
    const auto burst = std::chrono::steady_clock::now();
    for (int i = 0; i < 5000; ++i) {
        Echo_Command(Check_Command());
    }
    if (std::chrono::steady_clock::now() - burst < 100ms) {
        EXPECT_LE(JournalOpens() - beforeBurst, 1u) << "more than one attempt in a burst";
    }

    std::vector<unsigned char>& region =
        Fake().AddRegion(journal::JournalMemoryName, LaidOutJournal());
    std::this_thread::sleep_for(110ms);
    // After the burst the library looks at the clock only every few commands: within that many
    // past the interval, it attaches.
    const auto* header = reinterpret_cast<const journal::JournalHeader*>(region.data());
    for (int i = 0; i <= journal::MaxLookStride && header->epoch == 0; ++i) {
        Echo_Command(Check_Command());
    }
    EXPECT_EQ(header->epoch, 1u) << "not attached within a stride of commands past the interval";
    const auto* ring = reinterpret_cast<const uint32_t*>(region.data() + journal::HeaderBytes);
    EXPECT_EQ(journal::RecordTypeOf(ring[1]), uint32_t(journal::RecordType::Attach));
    const std::size_t opensAttached = JournalOpens();
    for (int i = 0; i < 20; ++i) {
        Check_Command();
    }
    EXPECT_EQ(JournalOpens(), opensAttached) << "an attached library looked again";

    ::Close();
    for (const fake::Call& call : Fake().CallsOf(Op::CreateSharedMemory)) {
        EXPECT_NE(call.name, journal::JournalMemoryName) << "the library created a journal";
    }
    EXPECT_EQ(Fake().Printed(), "");
    ExpectNothingHeld();
}

}  // namespace
}  // namespace vekps::test
