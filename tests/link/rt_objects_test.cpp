// The open-or-create helpers and DiagnosticPrint, on the recording fake platform.
#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "link/command_channel.h"
#include "link/fake_platform_test.h"

namespace vekps::test {
namespace {

using fake::Op;
using fake::Outcome;

// The expected traces below spell these names out as literals, so a name changed here must be
// changed in the lists too.
constexpr const char* RegionName = "REGION";
constexpr const char* EventName = "EVENT";

// Something that no helper would ever store, to see that *mapped is left alone.
void* const Untouched = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5EED0));

// ---- OpenOrCreateSharedMemory ------------------------------------------------------------

struct SharedMemoryCase {
    const char* label;
    bool regionExists;
    // Held as an int so that one value can stand for "script nothing"; the test casts it to
    // Outcome when it differs from Ordinary.
    int openOutcome;    // -1: ordinary, else a fake::Outcome
    int createOutcome;  // -1: ordinary, else a fake::Outcome
    bool succeeds;
    // The complete call log expected. Its length also tells the test which call gave the handle:
    // one entry means the open, more mean the create.
    std::vector<std::string> trace;
};

constexpr int Ordinary = -1;
constexpr int Fail = static_cast<int>(Outcome::Fail);
constexpr int NoAddress = static_cast<int>(Outcome::HandleWithoutAddress);
// No handle comes with this outcome, so the traces that use it go from the open straight to the
// create, with no RtCloseHandle between them.
constexpr int ZeroWithAddress = static_cast<int>(Outcome::FailWithAddress);

const std::vector<std::string> OpenOnly = {"RtOpenSharedMemoryA REGION"};
const std::vector<std::string> OpenThenCreate = {"RtOpenSharedMemoryA REGION",
                                                 "RtCreateSharedMemoryA REGION"};
const std::vector<std::string> OpenReleaseCreate = {
    "RtOpenSharedMemoryA REGION", "RtCloseHandle REGION", "RtCreateSharedMemoryA REGION"};

// The three lists above are copied while this array is initialised, in order of definition within
// the file, so they must stay above it.
const SharedMemoryCase SharedMemoryCases[] = {
    {"existing region is opened", true, Ordinary, Ordinary, true, OpenOnly},
    {"missing region is created", false, Ordinary, Ordinary, true, OpenThenCreate},
    {"open without address is released, then created", true, NoAddress, Ordinary, true,
     OpenReleaseCreate},
    {"open giving 0 with an address still creates", true, ZeroWithAddress, Ordinary, true,
     OpenThenCreate},
    {"create fails", false, Ordinary, Fail, false, OpenThenCreate},
    {"create without address is released",
     false,
     Ordinary,
     NoAddress,
     false,
     {"RtOpenSharedMemoryA REGION", "RtCreateSharedMemoryA REGION", "RtCloseHandle REGION"}},
    {"open and create without address are both released",
     true,
     NoAddress,
     NoAddress,
     false,
     {"RtOpenSharedMemoryA REGION", "RtCloseHandle REGION", "RtCreateSharedMemoryA REGION",
      "RtCloseHandle REGION"}},
    {"open giving 0 with an address, create without address",
     false,
     ZeroWithAddress,
     NoAddress,
     false,
     {"RtOpenSharedMemoryA REGION", "RtCreateSharedMemoryA REGION", "RtCloseHandle REGION"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. A failure then names the case by its label.
void PrintTo(const SharedMemoryCase& c, std::ostream* os) {
    *os << c.label;
}

class OpenOrCreateSharedMemoryTest : public FakePlatformTest,
                                     public ::testing::WithParamInterface<SharedMemoryCase> {};

TEST_P(OpenOrCreateSharedMemoryTest, OpensOrCreatesAndReleasesWhatItCannotUse) {
    const SharedMemoryCase& c = GetParam();
    constexpr uint32_t Size = 24;
    if (c.regionExists) {
        Fake().AddRegion(RegionName, std::vector<unsigned char>(Size, 0x11));
    }
    if (c.openOutcome != Ordinary) {
        Fake().Script(Op::OpenSharedMemory, RegionName, static_cast<Outcome>(c.openOutcome));
    }
    if (c.createOutcome != Ordinary) {
        Fake().Script(Op::CreateSharedMemory, RegionName, static_cast<Outcome>(c.createOutcome));
    }

    // Starting from a recognisable address shows two things: a failed call must not write to it,
    // and a successful one must replace it.
    void* mapped = Untouched;
    const Handle handle = CommandChannel::OpenOrCreateSharedMemory(RegionName, Size, &mapped);

    // SetUp emptied the log, so the trace from position 0 holds just what the helper called, with
    // nothing extra before or after.
    EXPECT_EQ(Trace(), c.trace);
    // Every open and create gets the fixed arguments, and a local address that is null.
    for (const fake::Call& call : Fake().CallsOf(Op::OpenSharedMemory)) {
        EXPECT_EQ(call.desiredAccess, 3u);
        EXPECT_EQ(call.inheritHandle, 0);
        // In the cases where the open gives 0 but leaves an address, the create must still see
        // null: the stale address may not be carried over.
        EXPECT_EQ(call.locationOnEntry, nullptr);
    }
    for (const fake::Call& call : Fake().CallsOf(Op::CreateSharedMemory)) {
        EXPECT_EQ(call.protect, 4u);
        EXPECT_EQ(call.maximumSizeHigh, 0u);
        EXPECT_EQ(call.maximumSizeLow, Size);
        EXPECT_EQ(call.locationOnEntry, nullptr);
    }

    if (c.succeeds) {
        // The handle is the last one given out, and the address is that of its region.
        const fake::Call last =
            Fake()
                .CallsOf(c.trace.size() == 1 ? Op::OpenSharedMemory : Op::CreateSharedMemory)
                .back();
        // For "open without address is released, then created" the trace has three entries, so the
        // handle must be the one from the create, not the released one from the open.
        EXPECT_EQ(handle, last.handle);
        EXPECT_EQ(mapped, Fake().FindRegion(RegionName)->data());
        // Comparing the whole map proves that exactly one handle is left, the returned one; an
        // unusable handle from the open would show up as a second entry.
        EXPECT_EQ(Fake().OpenHandles(), (std::map<RtHandle, std::string>{{handle, RegionName}}));
    } else {
        EXPECT_EQ(handle, FailureHandle());
        // The caller's pointer must survive even where the create handed out a handle without an
        // address, as that handle is closed again.
        EXPECT_EQ(mapped, Untouched);
        EXPECT_TRUE(Fake().OpenHandles().empty()) << "a handle leaked";
    }
    EXPECT_TRUE(Fake().Misuses().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenOrCreateSharedMemoryTest,
                         ::testing::ValuesIn(SharedMemoryCases), [](const auto& caseInfo) {
                             // Test names may hold letters, digits and underscores, so "create
                             // fails" becomes "create_fails". Two labels that differ just in
                             // punctuation would collide.
                             std::string name = caseInfo.param.label;
                             for (char& c : name) {
                                 // The cast matters: isalnum is undefined for a negative char
                                 // other than EOF.
                                 c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name;
                         });

// The first size bytes become zero, whole words and then the bytes of a partial word; the byte
// just past them keeps its value. This holds for a new region and for one that the other side
// has already written to.
TEST_F(FakePlatformTest, SharedMemoryIsZeroFilledExactlyToTheSize) {
    // Sizes 1 and 3 have no whole word, 4 and 16 no partial one, and 18 has four words and two
    // bytes over.
    for (const uint32_t size : {1u, 3u, 4u, 16u, 18u}) {
        for (const bool exists : {false, true}) {
            SCOPED_TRACE("size " + std::to_string(size) + (exists ? ", existing" : ", new"));
            // Without this, the region made in one round would still exist in the next, and the
            // "new" case would open it instead of creating one.
            Fake().Reset();
            constexpr unsigned char Written = 0x5A;
            if (exists) {
                Fake().AddRegion(RegionName, std::vector<unsigned char>(size + 8, Written));
            }
            // The value the bytes past the size must keep: what the controller wrote, or the
            // fake's filler for a region it has just created.
            const unsigned char before = exists ? Written : fake::FreshRegionByte;

            void* mapped = nullptr;
            const Handle handle =
                CommandChannel::OpenOrCreateSharedMemory(RegionName, size, &mapped);
            ASSERT_TRUE(HoldsHandle(handle));

            // Looked up after the call, because in the "new" case the region does not exist before
            // it.
            const std::vector<unsigned char>& bytes = *Fake().FindRegion(RegionName);
            ASSERT_EQ(mapped, bytes.data());
            // The fake gives a created region eight spare bytes as well, so both cases have bytes
            // past the end to check. With size 18, bytes 0 to 17 must be zero and 18 to 25
            // unchanged.
            ASSERT_EQ(bytes.size(), size + 8);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                EXPECT_EQ(bytes[i], i < size ? 0 : before) << "byte " << i;
            }
        }
    }
}

// ---- OpenOrCreateEvent ---------------------------------------------------------------------

TEST_F(FakePlatformTest, ExistingEventIsOpenedAndResetKeepingNoPendingSignal) {
    // The event starts signalled, so that a helper that forgot the reset would fail the last
    // check.
    Fake().AddEvent(EventName, true);

    const Handle handle = CommandChannel::OpenOrCreateEvent(EventName);

    EXPECT_EQ(Trace(), (std::vector<std::string>{"RtOpenEventA EVENT", "RtResetEvent EVENT"}));
    const fake::Call open = Fake().CallsOf(Op::OpenEvent).at(0);
    EXPECT_EQ(open.desiredAccess, 0u);
    EXPECT_EQ(open.inheritHandle, 0);
    EXPECT_EQ(handle, open.handle);
    EXPECT_EQ(Fake().CallsOf(Op::ResetEvent).at(0).handle, handle);
    EXPECT_FALSE(Fake().Signalled(EventName));
}

TEST_F(FakePlatformTest, MissingEventIsCreatedManualResetThenReset) {
    // A create would keep the state of an event that appeared between the open and the create.
    Fake().Script(Op::OpenEvent, EventName, Outcome::Fail);
    // The event exists and is signalled, yet the scripted open fails, so the create meets an
    // existing event, as when another process made it in between.
    Fake().AddEvent(EventName, true);

    const Handle handle = CommandChannel::OpenOrCreateEvent(EventName);

    EXPECT_EQ(Trace(), (std::vector<std::string>{"RtOpenEventA EVENT", "RtCreateEventA EVENT",
                                                 "RtResetEvent EVENT"}));
    const fake::Call create = Fake().CallsOf(Op::CreateEvent).at(0);
    EXPECT_EQ(create.securityAttributes, nullptr);
    EXPECT_EQ(create.manualReset, 1);
    // This state applies to a newly made event. One that already exists keeps its own, which is
    // why the reset must follow the create.
    EXPECT_EQ(create.initialState, 0);
    EXPECT_EQ(handle, create.handle);
    EXPECT_EQ(Fake().CallsOf(Op::ResetEvent).at(0).handle, handle);
    EXPECT_FALSE(Fake().Signalled(EventName));
}

TEST_F(FakePlatformTest, EventThatCanNeitherBeOpenedNorCreatedGivesTheFailureValue) {
    // The open needs no script: no event was added, so it fails by itself.
    Fake().Script(Op::CreateEvent, EventName, Outcome::Fail);

    EXPECT_EQ(CommandChannel::OpenOrCreateEvent(EventName), FailureHandle());
    // No RtResetEvent may follow, since there is no handle to reset.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"RtOpenEventA EVENT", "RtCreateEventA EVENT"}));
    ExpectNothingHeld();
}

// ---- DiagnosticPrint ------------------------------------------------------------------------

TEST_F(FakePlatformTest, DiagnosticPrintIsSilentWhileTheSwitchIsOff) {
    ScopedDiagnosticSwitch off(0);
    EXPECT_EQ(DiagnosticPrint("value %d\n", 7), 0);
    // The whole log is checked, so with the switch off the function may not make any platform
    // call, not just no print.
    EXPECT_TRUE(Fake().Calls().empty());
}

TEST_F(FakePlatformTest, DiagnosticPrintPrintsTheFormattedTextUnchanged) {
    ScopedDiagnosticSwitch on(1);
    struct {
        const char* value;
        const char* printed;
    } const cases[] = {
        {"VEK_PS_SHM", "Name = VEK_PS_SHM\n"},
        // A percent sign inside a value is text, not a second format.
        {"100%% and %s", "Name = 100%% and %s\n"},
    };
    // If the finished text were used as a format again, "100%% and %s" would lose a percent sign
    // and the %s would read an argument that was not passed.
    for (const auto& c : cases) {
        Fake().Reset();
        EXPECT_EQ(DiagnosticPrint("Name = %s\n", c.value), 0);
        EXPECT_EQ(Fake().Printed(), c.printed);
        EXPECT_EQ(Fake().CallsOf(Op::Printf).size(), 1u);
    }
}

TEST_F(FakePlatformTest, DiagnosticPrintCutsTheTextAfter255Characters) {
    ScopedDiagnosticSwitch on(1);
    // 254 and 255 characters come out whole; 256 and 300 are both cut to 255.
    for (const std::size_t length : {254u, 255u, 256u, 300u}) {
        SCOPED_TRACE("length " + std::to_string(length));
        Fake().Reset();
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            // Cycling through the alphabet makes a shifted or wrongly cut text differ from the
            // expected one, which a single repeated letter would hide.
            text += static_cast<char>('a' + i % 26);
        }
        DiagnosticPrint("%s", text.c_str());
        // For 254 characters substr returns the entire text, so one expectation serves both sides
        // of the limit.
        EXPECT_EQ(Fake().Printed(), text.substr(0, 255));
    }
}

}  // namespace
}  // namespace vekps::test
