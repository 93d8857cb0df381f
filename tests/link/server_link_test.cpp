// The whole link on the recording fake platform: Init, Close and the exported functions.
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "link/data_block.h"
#include "link/fake_platform_test.h"
#include "link/server_link.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

using fake::Op;
using fake::Outcome;

// The object names are spelled out here instead of being taken from the link, so a name changed in
// the link makes these tests fail. The failure table, the traces and the expected messages below
// rest on the same four names.
constexpr const char* Control = "VEK_PS_SHM";
constexpr const char* PsToSys = "VEK_PS_TO_SYS_EVENT";
constexpr const char* SysToPs = "VEK_SYS_TO_PS_EVENT";
constexpr const char* Data = "VEK_DATA_PS_SHM";

// A closed link shows no trace of an earlier Init: the flag is 0, and the four handles and both
// block addresses are null. The tests use it after Close and after a failed Init alike, because
// both must leave the same state.
void ExpectClosed(const ServerLink& link) {
    EXPECT_EQ(link.opened, 0);
    EXPECT_EQ(link.controlMemory, nullptr);
    EXPECT_EQ(link.controlBlock, nullptr);
    EXPECT_EQ(link.psToSysEvent, nullptr);
    EXPECT_EQ(link.sysToPsEvent, nullptr);
    EXPECT_EQ(link.dataMemory, nullptr);
    EXPECT_EQ(link.dataBlock, nullptr);
}

// The handles a link holds, in the order Close releases them.
std::vector<RtHandle> Held(const ServerLink& link) {
    // Two tests compare this list index by index with the recorded RtCloseHandle calls, so its
    // order must follow the release order: control memory, the two events, data memory.
    return {link.controlMemory, link.psToSysEvent, link.sysToPsEvent, link.dataMemory};
}

class ServerLinkTest : public FakePlatformTest {
  protected:
    // The link gives its handles back before the base class resets the fake. A test that has
    // already closed its link loses nothing, since a second Close makes no platform calls.
    void TearDown() override {
        link.Close();
        FakePlatformTest::TearDown();
    }

    ServerLink link;
};

TEST_F(ServerLinkTest, InitOpensTheFourObjectsAndZeroFillsBothBlocks) {
    // Both blocks exist and hold what the system controller wrote; both are larger than the
    // link's view, so the fill must stop exactly at the end of each block.
    std::vector<unsigned char>& control =
        Fake().AddRegion(Control, std::vector<unsigned char>(20, 0x77));
    // The reference to the control bytes is still read after this second AddRegion, so the fake
    // has to keep a region's bytes in place when another one is added.
    std::vector<unsigned char>& data =
        Fake().AddRegion(Data, std::vector<unsigned char>(DataBlockSize + 4, 0x77));

    ASSERT_EQ(link.Init(), 1);

    EXPECT_EQ(link.opened, 1);
    // Equal addresses show that Init mapped the regions that were already there and did not make
    // new ones.
    EXPECT_EQ(static_cast<void*>(link.controlBlock), control.data());
    EXPECT_EQ(static_cast<void*>(link.dataBlock), data.data());
    // The link's view of the control block is 16 bytes, so of the 20 bytes here 0 to 15 become
    // zero and 16 to 19 keep 0x77.
    for (std::size_t i = 0; i < control.size(); ++i) {
        EXPECT_EQ(control[i], i < 16 ? 0 : 0x77) << "control byte " << i;
    }
    // Wrong bytes are counted and checked once, so a bad fill gives one failure instead of one for
    // each of some forty thousand bytes. The bound 41296 is written out, so a change of
    // DataBlockSize shows here too.
    std::size_t wrongBytes = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        wrongBytes += data[i] != (i < 41296 ? 0 : 0x77) ? 1u : 0u;
    }
    EXPECT_EQ(wrongBytes, 0u);

    // Collects each handle that an open or create returned, with its object's name. Calls without
    // a handle opened nothing, and ResetEvent only works on a handle that is already recorded. The
    // result must equal what the fake still holds open: two memories and two events.
    std::map<RtHandle, std::string> expected;
    for (const fake::Call& call : Fake().Calls()) {
        if (call.handle != nullptr && call.op != Op::ResetEvent) {
            expected.emplace(call.handle, call.name);
        }
    }
    EXPECT_EQ(Fake().OpenHandles(), expected);
    EXPECT_EQ(expected.size(), 4u);
    // Init opens the control memory first, so index 1 is the open of the data memory.
    EXPECT_EQ(link.dataMemory, Fake().CallsOf(Op::OpenSharedMemory).at(1).handle);
}

TEST_F(ServerLinkTest, DataBlockIsCreatedWithItsSize) {
    ASSERT_EQ(link.Init(), 1);
    // No region exists in this test, so Init has to create both; the control memory comes first
    // and the data memory is at index 1.
    const fake::Call create = Fake().CallsOf(Op::CreateSharedMemory).at(1);
    EXPECT_EQ(create.name, Data);
    EXPECT_EQ(create.maximumSizeLow, 41296u);
    EXPECT_EQ(link.dataMemory, create.handle);
}

TEST_F(ServerLinkTest, CloseReleasesEverythingOnceAndCloseAgainDoesNothing) {
    ASSERT_EQ(link.Init(), 1);
    const std::vector<RtHandle> held = Held(link);
    // The number of calls so far marks where the next step begins, so that the checks below see
    // only what Close does.
    const std::size_t mark = Fake().Calls().size();

    link.Close();
    EXPECT_EQ(Trace(mark),
              (std::vector<std::string>{
                  "RtCloseHandle VEK_PS_SHM", "RtCloseHandle VEK_PS_TO_SYS_EVENT",
                  "RtCloseHandle VEK_SYS_TO_PS_EVENT", "RtCloseHandle VEK_DATA_PS_SHM"}));
    // The trace above compares only operations and names; this loop also makes sure that each
    // close got the very handle Init had stored.
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(Fake().Calls()[mark + i].handle, held[i]);
    }
    ExpectClosed(link);
    ExpectNothingHeld();

    const std::size_t afterClose = Fake().Calls().size();
    link.Close();
    EXPECT_EQ(Fake().Calls().size(), afterClose);
}

TEST_F(ServerLinkTest, InitOnAnOpenLinkReleasesTheOldHandlesBeforeOpeningAgain) {
    ASSERT_EQ(link.Init(), 1);
    const std::vector<RtHandle> old = Held(link);
    const std::size_t mark = Fake().Calls().size();

    ASSERT_EQ(link.Init(), 1);

    const std::vector<fake::Call>& calls = Fake().Calls();
    // Stops the test before the loop below could index past the end of the recorded calls.
    ASSERT_GE(calls.size(), mark + old.size());
    for (std::size_t i = 0; i < old.size(); ++i) {
        EXPECT_EQ(calls[mark + i].op, Op::CloseHandle) << "call " << i;
        EXPECT_EQ(calls[mark + i].handle, old[i]) << "call " << i;
    }
    const std::map<RtHandle, std::string> open = Fake().OpenHandles();
    EXPECT_EQ(open.size(), 4u);
    // Held now gives the handles of the second Init. Each must still be open, which fails if Init
    // released the old handles after storing the new ones.
    for (RtHandle handle : Held(link)) {
        EXPECT_TRUE(open.contains(handle));
    }
    EXPECT_TRUE(Fake().Misuses().empty());
}

TEST_F(ServerLinkTest, InitCloseInitOpensAfreshAndLeavesNothingBehind) {
    ASSERT_EQ(link.Init(), 1);
    link.Close();
    ASSERT_EQ(link.Init(), 1);
    EXPECT_EQ(link.opened, 1);
    EXPECT_TRUE(link.DataBlockMapped());
    EXPECT_EQ(Fake().OpenHandles().size(), 4u);
    link.Close();
    ExpectNothingHeld();
}

// ---- Every way Init can fail ------------------------------------------------------------

struct InitFailure {
    // Also becomes part of the test's name through the generator at the instantiation, so it must
    // be unique and consist of letters and digits.
    const char* label;
    // Runs just before the Init under test, and after the successful Init when the link was open
    // before.
    std::function<void(fake::FakePlatform&)> script;
    const char* message;
    std::vector<std::string> untouched;  // objects that Init must not reach any more
};

// The rows follow the order in which Init reaches the objects: control memory, PsToSys event,
// SysToPs event, data memory. Each row makes both the open and the create fail, because Init
// creates what it cannot open. If the PsToSys event fails, for example, the control memory is
// already held and must be released, while the SysToPs event and the data memory must not be
// touched.
const InitFailure InitFailures[] = {
    {"ControlMemoryCannotBeCreated",
     [](fake::FakePlatform& fake) {
         fake.Script(Op::OpenSharedMemory, Control, Outcome::Fail);
         fake.Script(Op::CreateSharedMemory, Control, Outcome::Fail);
     },
     "Create control server shared memory failed ! ( Name = VEK_PS_SHM )\n",
     {PsToSys, SysToPs, Data}},
    {"ControlMemoryOpenedAndCreatedWithoutAddress",
     [](fake::FakePlatform& fake) {
         // Here the calls do return a handle but no mapped address. Init must treat this as a
         // failure and still close those handles, which ExpectNothingHeld checks.
         fake.Script(Op::OpenSharedMemory, Control, Outcome::HandleWithoutAddress);
         fake.Script(Op::CreateSharedMemory, Control, Outcome::HandleWithoutAddress);
     },
     "Create control server shared memory failed ! ( Name = VEK_PS_SHM )\n",
     {PsToSys, SysToPs, Data}},
    {"PsToSysEventCannotBeCreated",
     [](fake::FakePlatform& fake) {
         fake.Script(Op::OpenEvent, PsToSys, Outcome::Fail);
         fake.Script(Op::CreateEvent, PsToSys, Outcome::Fail);
     },
     "Create control server event failed ! ( Name = VEK_PS_TO_SYS_EVENT )\n",
     {SysToPs, Data}},
    {"SysToPsEventCannotBeCreated",
     [](fake::FakePlatform& fake) {
         fake.Script(Op::OpenEvent, SysToPs, Outcome::Fail);
         fake.Script(Op::CreateEvent, SysToPs, Outcome::Fail);
     },
     "Create control server event failed ! ( Name = VEK_SYS_TO_PS_EVENT )\n",
     {Data}},
    {"DataMemoryCannotBeCreated",
     [](fake::FakePlatform& fake) {
         fake.Script(Op::OpenSharedMemory, Data, Outcome::Fail);
         fake.Script(Op::CreateSharedMemory, Data, Outcome::Fail);
     },
     "Create control server shared memory failed ! ( Name = VEK_DATA_PS_SHM )\n",
     {}},
    {"DataMemoryOpenedAndCreatedWithoutAddress",
     [](fake::FakePlatform& fake) {
         fake.Script(Op::OpenSharedMemory, Data, Outcome::HandleWithoutAddress);
         fake.Script(Op::CreateSharedMemory, Data, Outcome::HandleWithoutAddress);
     },
     "Create control server shared memory failed ! ( Name = VEK_DATA_PS_SHM )\n",
     {}},
};

// GoogleTest finds this function through the argument's namespace and prints the label in its
// messages instead of the raw bytes of the struct.
void PrintTo(const InitFailure& failure, std::ostream* os) {
    *os << failure.label;
}

class InitFailureTest : public FakePlatformTest,
                        public ::testing::WithParamInterface<InitFailure> {};

// Whether the link was closed or open before, and whether the switch is on or off: Init gives 0,
// releases everything it and the earlier Init opened, and reports the failing object only while
// the switch is on.
TEST_P(InitFailureTest, ReleasesEverythingAndReportsOnlyThroughTheSwitch) {
    const InitFailure& failure = GetParam();
    for (const bool wasOpen : {false, true}) {
        for (const int32_t diagnostics : {0, 1}) {
            SCOPED_TRACE(std::string(wasOpen ? "open link" : "closed link") +
                         (diagnostics != 0 ? ", switch on" : ", switch off"));
            // The four rounds share one test, so each resets the fake itself: Printed must hold
            // this round's text alone, and the first Init of an open-link round must succeed
            // although the round before scripted a failure.
            Fake().Reset();
            ScopedDiagnosticSwitch diagnosticSwitchValue(diagnostics);
            ServerLink failing;
            if (wasOpen) {
                ASSERT_EQ(failing.Init(), 1);
            }
            // Taken after the successful Init, which reached all four objects; only later calls
            // count against the untouched list.
            const std::size_t mark = Fake().Calls().size();
            failure.script(Fake());

            EXPECT_EQ(failing.Init(), 0);

            EXPECT_EQ(Fake().Printed(), diagnostics != 0 ? failure.message : "");
            ExpectClosed(failing);
            ExpectNothingHeld();
            for (const std::string& name : failure.untouched) {
                for (std::size_t i = mark; i < Fake().Calls().size(); ++i) {
                    const fake::Call& call = Fake().Calls()[i];
                    // Closes are exempt: when the link was open before, Init first releases the
                    // old handles, including those of objects it must not open again.
                    EXPECT_FALSE(call.name == name && call.op != Op::CloseHandle)
                        << fake::OpName(call.op) << " " << name << " after the failure";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FailurePoints, InitFailureTest, ::testing::ValuesIn(InitFailures),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// ---- A region that exists but is smaller than the link needs -----------------------------

struct ExistingRegion {
    const char* label;
    const char* name;     // the region that exists before Init
    std::size_t size;     // its bytes, as the system reports them
    bool tellsSize;       // whether the system can tell the size at all
    bool linkOpens;       // the expected outcome
    const char* message;  // what Init prints with the switch on
};

// Any value but zero serves, so that a byte zeroed by Init differs from one left alone.
constexpr unsigned char ControllerByte = 0x5C;
constexpr const char* DataMessage =
    "Create control server shared memory failed ! ( Name = VEK_DATA_PS_SHM )\n";

// The sizes lie around the 41296 bytes of the data block: ten pages are 40960 bytes, 336 too few,
// and DataBlockSize - 1 is the largest size that must be refused. The control row offers 8 bytes
// where the view needs 16.
const ExistingRegion ExistingRegions[] = {
    {"DataOfOnePage", Data, 4096, true, false, DataMessage},
    {"DataOfTenPages", Data, 40960, true, false, DataMessage},
    {"DataOneByteShort", Data, DataBlockSize - 1, true, false, DataMessage},
    {"DataOfExactSize", Data, DataBlockSize, true, true, ""},
    {"DataLarger", Data, DataBlockSize + 4096, true, true, ""},
    {"ControlOfTwoWords", Control, 8, true, false,
     "Create control server shared memory failed ! ( Name = VEK_PS_SHM )\n"},
    // A system that cannot tell the size leaves the region trusted: it opens.
    {"DataOfExactSizeSizeUnknown", Data, DataBlockSize, false, true, ""},
};

void PrintTo(const ExistingRegion& region, std::ostream* os) {
    *os << region.label;
}

class ExistingRegionTest : public FakePlatformTest,
                           public ::testing::WithParamInterface<ExistingRegion> {};

// A region smaller than the link's view is never written: Init fails as for a region that
// cannot be opened, releases everything and leaves the controller's bytes as they were.
TEST_P(ExistingRegionTest, SmallerThanTheLinkNeedsIsAFailedOpenAndIsNeverWritten) {
    const ExistingRegion& region = GetParam();
    ScopedDiagnosticSwitch diagnostics(1);
    Fake().tellsMappedSize = region.tellsSize;
    std::vector<unsigned char>& bytes =
        Fake().AddRegion(region.name, std::vector<unsigned char>(region.size, ControllerByte));
    ServerLink probe;

    EXPECT_EQ(probe.Init(), region.linkOpens ? 1 : 0);

    EXPECT_EQ(Fake().Printed(), region.message);
    // The names are char pointers, so one is made a string to compare the text and not the
    // addresses.
    const std::size_t viewSize =
        std::string(region.name) == Data ? DataBlockSize : sizeof(ControlBlock);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // If the link opens, the bytes of its view are zero and the rest stay. With DataLarger,
        // 45392 bytes, 0 to 41295 are zero and the last 4096 keep the controller's value. If it
        // does not open, every byte must keep it.
        const unsigned char expected = region.linkOpens && i < viewSize ? 0 : ControllerByte;
        changed += bytes[i] != expected ? 1u : 0u;
    }
    EXPECT_EQ(changed, 0u) << "bytes of the region other than expected";
    if (region.linkOpens) {
        EXPECT_EQ(probe.opened, 1);
        probe.Close();
    } else {
        ExpectClosed(probe);
        // No create under the name after the open found the short region.
        for (const fake::Call& call : Fake().CallsOf(Op::CreateSharedMemory)) {
            // Init normally falls back to a create when an open fails; a region that is too small
            // must not take that path.
            EXPECT_NE(call.name, region.name);
        }
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExistingRegionTest, ::testing::ValuesIn(ExistingRegions),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// ---- The exported functions -------------------------------------------------------------

class ExportedLinkTest : public FakePlatformTest {
  protected:
    // This fixture works on the library's own link, which outlives each test. Closing it here
    // keeps a test that stopped early from leaving it open for the next one.
    void TearDown() override {
        serverLink.Close();
        FakePlatformTest::TearDown();
    }
};

TEST_F(ExportedLinkTest, InitAndCloseReturnZeroWhetherOrNotTheLinkOpens) {
    EXPECT_EQ(::Init(), 0);
    EXPECT_EQ(serverLink.opened, 1);
    EXPECT_EQ(::Close(), 0);
    ExpectClosed(serverLink);
    ExpectNothingHeld();

    // The third object fails, so the control memory and the first event are already held and have
    // to be released. The return value stays 0 all the same; only the opened flag tells the
    // outcomes apart.
    Fake().Script(Op::OpenEvent, SysToPs, Outcome::Fail);
    Fake().Script(Op::CreateEvent, SysToPs, Outcome::Fail);
    EXPECT_EQ(::Init(), 0);
    EXPECT_EQ(serverLink.opened, 0);
    EXPECT_EQ(::Close(), 0);
    ExpectNothingHeld();
}

TEST_F(ExportedLinkTest, CheckAndEchoCommandGoToTheLink) {
    EXPECT_EQ(Check_Command(), 0);
    EXPECT_EQ(Echo_Command(3), 0);
    EXPECT_TRUE(Fake().Calls().empty()) << "the closed link called the platform";

    ASSERT_EQ(::Init(), 0);
    ASSERT_EQ(serverLink.opened, 1);
    ControlBlock* block = serverLink.controlBlock;
    // Plays the system controller: the command appears only during the wait. Init has zeroed the
    // block, so a Check_Command that read the code before waiting would return 0 and not 0x1234.
    // The block is touched for no other operation, which matters because closing the link also
    // makes platform calls.
    Fake().onCall = [block](const fake::Call& call) {
        if (call.op == Op::WaitForSingleObject) {
            block->CommandCode = 0x1234;
        }
    };
    EXPECT_EQ(Check_Command(), 0x1234);
    // Echo_Command returns 0, not the code; the code goes into the control block, and the PsToSys
    // event tells the controller that it is there.
    EXPECT_EQ(Echo_Command(0x4321), 0);
    EXPECT_EQ(block->EchoCode, 0x4321);
    EXPECT_TRUE(Fake().Signalled(PsToSys));
}

}  // namespace
}  // namespace vekps::test
