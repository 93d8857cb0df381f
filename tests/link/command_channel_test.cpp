// The command channel on the recording fake platform: opening, closing and the handshake.
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "link/command_channel.h"
#include "link/fake_platform_test.h"
#include "link/server_link.h"

namespace vekps::test {
namespace {

using fake::Op;
using fake::Outcome;

class CommandChannelTest : public FakePlatformTest {
  protected:
    void TearDown() override {
        channel.Close();
        FakePlatformTest::TearDown();
    }

    // Opens the channel on objects of short names of its own.
    void OpenChannel() { ASSERT_EQ(channel.Open("CTL", "P2S", "S2P"), 1); }

    CommandChannel channel;
};

TEST_F(CommandChannelTest, OpenCreatesTheNamedObjectsAndHoldsThem) {
    OpenChannel();

    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "RtOpenSharedMemoryA CTL", "RtCreateSharedMemoryA CTL",
                           "RtOpenEventA P2S", "RtCreateEventA P2S", "RtResetEvent P2S",
                           "RtOpenEventA S2P", "RtCreateEventA S2P", "RtResetEvent S2P"}));
    EXPECT_EQ(Fake().CallsOf(Op::CreateSharedMemory).at(0).maximumSizeLow, 16u);
    const std::vector<fake::Call> events = Fake().CallsOf(Op::CreateEvent);
    EXPECT_EQ(channel.opened, 1);
    EXPECT_EQ(channel.controlMemory, Fake().CallsOf(Op::CreateSharedMemory).at(0).handle);
    EXPECT_EQ(static_cast<void*>(channel.controlBlock), Fake().FindRegion("CTL")->data());
    EXPECT_EQ(channel.psToSysEvent, events.at(0).handle);
    EXPECT_EQ(channel.sysToPsEvent, events.at(1).handle);
    EXPECT_EQ(Fake().OpenHandles().size(), 3u);
}

TEST_F(CommandChannelTest, CloseReleasesEachHandleOnceInOrder) {
    OpenChannel();
    const std::vector<RtHandle> held = {channel.controlMemory, channel.psToSysEvent,
                                        channel.sysToPsEvent};
    const std::size_t mark = Fake().Calls().size();

    channel.Close();

    std::vector<RtHandle> closed;
    for (const fake::Call& call : Fake().CallsOf(Op::CloseHandle)) {
        closed.push_back(call.handle);
    }
    EXPECT_EQ(closed, held);
    EXPECT_EQ(channel.opened, 0);
    EXPECT_EQ(channel.controlMemory, nullptr);
    EXPECT_EQ(channel.controlBlock, nullptr);
    EXPECT_EQ(channel.psToSysEvent, nullptr);
    EXPECT_EQ(channel.sysToPsEvent, nullptr);
    ExpectNothingHeld();

    // A second Close finds nothing to release.
    const std::size_t afterFirstClose = Fake().Calls().size();
    channel.Close();
    EXPECT_EQ(Fake().Calls().size(), afterFirstClose);
    EXPECT_EQ(afterFirstClose - mark, 3u);
}

TEST_F(CommandChannelTest, CloseNeverReleasesTheFailureValue) {
    channel.controlMemory = FailureHandle();
    channel.psToSysEvent = FailureHandle();
    channel.sysToPsEvent = FailureHandle();

    channel.Close();

    EXPECT_TRUE(Fake().Calls().empty());
    EXPECT_EQ(channel.controlMemory, nullptr);
    EXPECT_EQ(channel.psToSysEvent, nullptr);
    EXPECT_EQ(channel.sysToPsEvent, nullptr);
}

TEST_F(CommandChannelTest, OpenOverAnOpenChannelReleasesTheOldHandlesFirst) {
    OpenChannel();
    const std::vector<RtHandle> old = {channel.controlMemory, channel.psToSysEvent,
                                       channel.sysToPsEvent};
    const std::size_t mark = Fake().Calls().size();

    OpenChannel();

    const std::vector<fake::Call>& calls = Fake().Calls();
    ASSERT_GE(calls.size(), mark + 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[mark + i].op, Op::CloseHandle);
        EXPECT_EQ(calls[mark + i].handle, old[i]);
    }
    EXPECT_EQ(Fake().OpenHandles().size(), 3u);
    EXPECT_TRUE(Fake().Misuses().empty());
}

// Every failure of Open in the channel alone: reported with the name of the failing object,
// everything released, every field back to "nothing held".
TEST_F(CommandChannelTest, FailedOpenReportsTheFailingNameAndHoldsNothing) {
    struct {
        Op op;
        const char* name;
        Outcome outcome;
        const char* message;
    } const cases[] = {
        {Op::CreateSharedMemory, "CTL", Outcome::Fail,
         "Create control server shared memory failed ! ( Name = CTL )\n"},
        {Op::CreateSharedMemory, "CTL", Outcome::HandleWithoutAddress,
         "Create control server shared memory failed ! ( Name = CTL )\n"},
        {Op::CreateEvent, "P2S", Outcome::Fail,
         "Create control server event failed ! ( Name = P2S )\n"},
        {Op::CreateEvent, "S2P", Outcome::Fail,
         "Create control server event failed ! ( Name = S2P )\n"},
    };
    ScopedDiagnosticSwitch on(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Fake().Reset();
        Fake().Script(c.op, c.name, c.outcome);

        CommandChannel failing;
        EXPECT_EQ(failing.Open("CTL", "P2S", "S2P"), 0);

        EXPECT_EQ(Fake().Printed(), c.message);
        EXPECT_EQ(failing.opened, 0);
        EXPECT_EQ(failing.controlMemory, nullptr);
        EXPECT_EQ(failing.controlBlock, nullptr);
        EXPECT_EQ(failing.psToSysEvent, nullptr);
        EXPECT_EQ(failing.sysToPsEvent, nullptr);
        ExpectNothingHeld();
    }
}

TEST_F(CommandChannelTest, ClosedChannelAnswersAtOnceWithoutPlatformCalls) {
    EXPECT_EQ(channel.CheckCommand(), 0);
    EXPECT_EQ(channel.EchoCommand(5), 0);
    EXPECT_TRUE(Fake().Calls().empty());

    OpenChannel();
    channel.Close();
    const std::size_t mark = Fake().Calls().size();
    EXPECT_EQ(channel.CheckCommand(), 0);
    EXPECT_EQ(channel.EchoCommand(5), 0);
    EXPECT_EQ(Fake().Calls().size(), mark);
}

// CheckCommand waits, then reads the code, then resets: the fake plays the system controller,
// posting the code while the path server waits and a later code when the event is reset.
TEST_F(CommandChannelTest, CheckCommandWaitsThenReadsThenResets) {
    OpenChannel();
    ControlBlock* block = channel.controlBlock;
    block->CommandCode = 7;  // still there from before: must not be what is returned
    const RtHandle sysToPs = channel.sysToPsEvent;
    Fake().onCall = [block, sysToPs](const fake::Call& call) {
        if (call.op == Op::WaitForSingleObject && call.handle == sysToPs) {
            block->CommandCode = 42;
        }
        if (call.op == Op::ResetEvent && call.handle == sysToPs) {
            block->CommandCode = 99;
        }
    };
    const std::size_t mark = Fake().Calls().size();

    EXPECT_EQ(channel.CheckCommand(), 42);

    EXPECT_EQ(Trace(mark),
              (std::vector<std::string>{"RtWaitForSingleObject S2P", "RtResetEvent S2P"}));
    EXPECT_EQ(Fake().CallsOf(Op::WaitForSingleObject).at(0).milliseconds, 0xFFFFFFFFu);
    EXPECT_EQ(block->EchoCode, 0);
}

TEST_F(CommandChannelTest, EchoCommandWritesTheCodeBeforeSignalling) {
    OpenChannel();
    ControlBlock* block = channel.controlBlock;
    int32_t echoSeenAtSignal = 0;
    Fake().onCall = [block, &echoSeenAtSignal](const fake::Call& call) {
        if (call.op == Op::SetEvent) {
            echoSeenAtSignal = block->EchoCode;
        }
    };
    const std::size_t mark = Fake().Calls().size();

    EXPECT_EQ(channel.EchoCommand(-123456), 0);

    EXPECT_EQ(Trace(mark), (std::vector<std::string>{"RtSetEvent P2S"}));
    EXPECT_EQ(echoSeenAtSignal, -123456);
    EXPECT_EQ(block->EchoCode, -123456);
    EXPECT_EQ(block->CommandCode, 0);
    EXPECT_TRUE(Fake().Signalled("P2S"));
}

// ---- The class's binary shape -----------------------------------------------------------

static_assert(std::is_polymorphic_v<CommandChannel>);
static_assert(!std::has_virtual_destructor_v<CommandChannel>);
static_assert(!std::has_virtual_destructor_v<ServerLink>);

// The vtable slot of a virtual member function, read from the Itanium C++ ABI's representation
// of a pointer to member function (GCC and Clang on every target we build for); -1 when the
// function is not virtual. On x86 a virtual one holds 1 + the slot's byte offset; on ARM the
// offset itself, with the low bit of the adjustment set.
template <typename Member>
std::ptrdiff_t VirtualSlot(Member member) {
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } representation;
    static_assert(sizeof(member) == sizeof(representation));
    std::memcpy(&representation, &member, sizeof representation);
#if defined(__arm__) || defined(__aarch64__)
    if ((representation.adjustment & 1) == 0) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(representation.pointer / sizeof(void*));
#else
    if ((representation.pointer & 1) == 0) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
#endif
}

TEST(CommandChannelShape, OpenAndCloseTakeTheFirstTwoVirtualSlots) {
    EXPECT_EQ(VirtualSlot(&CommandChannel::Open), 0);
    EXPECT_EQ(VirtualSlot(&CommandChannel::Close), 1);
    EXPECT_EQ(VirtualSlot(&ServerLink::Close), 1);
}

TEST_F(FakePlatformTest, DestroyingAnOpenLinkClosesNothing) {
    {
        ServerLink link;
        ASSERT_EQ(link.Init(), 1);
        Fake().onCall = [](const fake::Call& call) {
            ADD_FAILURE() << "the destructor called " << fake::OpName(call.op);
        };
    }
    EXPECT_EQ(Fake().OpenHandles().size(), 4u);
}

}  // namespace
}  // namespace vekps::test
