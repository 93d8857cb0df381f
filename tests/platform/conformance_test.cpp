// The contract of the nine operations, as both stand-ins implement it, through the C API only.
//
// The same suite runs against the POSIX stand-in natively and against the Win32 stand-in
// under Wine. Where the two are meant to differ (whether an object outlives its handles, the
// character that names may not hold, whether an event occupies bytes of its own), the test
// reads the system's row (standin_system.h).
#include "standin_system.h"
#include "support/test_support.h"

#include "rtapi.h"
#include "rtapi_standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace vekps::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A handle of the stand-in, closed at the end of the scope.
class Handle {
  public:
    explicit Handle(RtHandle handle = nullptr) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr) {
            RtCloseHandle(handle_);
        }
    }
    RtHandle Get() const { return handle_; }
    RtHandle Release() { return std::exchange(handle_, nullptr); }
    uint32_t Wait(uint32_t ms) const { return RtWaitForSingleObject(handle_, ms); }

  private:
    RtHandle handle_;
};

// A shared memory created or opened in a test, closed at the end of the scope.
struct Region {
    Handle handle;
    unsigned char* bytes = nullptr;

    static Region Create(const char* name, uint32_t size) {
        void* location = nullptr;
        Handle handle(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, size, name, &location));
        return Region{std::move(handle), static_cast<unsigned char*>(location)};
    }
    static Region Open(const char* name) {
        void* location = nullptr;
        Handle handle(RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, name, &location));
        return Region{std::move(handle), static_cast<unsigned char*>(location)};
    }
};

Handle CreateEvent(int32_t initialState, const char* name = "VEK_SYS_TO_PS_EVENT") {
    return Handle(RtCreateEventA(nullptr, 1, initialState, name));
}

Handle OpenEvent(const char* name = "VEK_SYS_TO_PS_EVENT") {
    return Handle(RtOpenEventA(0, 0, name));
}

bool CanOpenEvent(const char* name) {
    const Handle event = OpenEvent(name);
    return event.Get() != nullptr;
}

std::string WithReserved(const char* before, const char* after) {
    return std::string(before) + ThisSystem().reservedNameCharacter + after;
}

// Every test runs in a namespace of its own, removed again when the test ends.
class ConformanceTest : public ::testing::Test {
  protected:
    // Removes what the test made so far, where objects outlive their handles.
    void RemoveObjects() { RtStandInRemoveNamespace(ns_.Name().c_str()); }
    // Nothing of the namespace is left, as far as the system can tell.
    void ExpectEmpty(const char* why) {
        EXPECT_EQ(NamespaceObjects(ns_.Name()).value_or(0), 0u) << why;
    }

    ScopedNamespace ns_;
};

// Sets the POSIX stand-in's spin window (microseconds) for the handles opened in this scope
// and for the peers started in it; the Win32 stand-in has no window and ignores it.
class ScopedSpinWindow {
  public:
    explicit ScopedSpinWindow(const char* micros) { SetVariable("RTAPI_EVENT_SPIN_US", micros); }
    ScopedSpinWindow(const ScopedSpinWindow&) = delete;
    ScopedSpinWindow& operator=(const ScopedSpinWindow&) = delete;
    ~ScopedSpinWindow() { SetVariable("RTAPI_EVENT_SPIN_US", nullptr); }
};

using SharedMemoryTest = ConformanceTest;

TEST_F(SharedMemoryTest, OpenOfMissingNameFailsAndLeavesLocationAlone) {
    int marker = 0;
    void* location = &marker;
    EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_WRITE, 0, "VEK_PS_SHM", &location), nullptr);
    EXPECT_EQ(location, &marker);
}

// Sizes below, at and above page boundaries: a mapping cut to one page, or to the size that
// the opener asked for rather than the one the region has, shows in the last byte. A new
// region is zero-filled (tmpfs fills what ftruncate(2) sizes; a paging-file section starts
// zeroed).
TEST_F(SharedMemoryTest, OpenMapsTheWholeRegionAtItsCreatedSize) {
    const auto page = static_cast<uint32_t>(PageSize());
    for (const uint32_t size : {1u, 2u, 18u, page, 3 * page + 5, 41296u}) {
        SCOPED_TRACE(size);
        const std::string name = "size_" + std::to_string(size);
        const Region created = Region::Create(name.c_str(), size);
        ASSERT_NE(created.handle.Get(), nullptr);
        ASSERT_NE(created.bytes, nullptr);
        EXPECT_EQ(created.bytes[0], 0);
        EXPECT_EQ(created.bytes[size - 1], 0);
        created.bytes[0] = 0xA5;
        created.bytes[size - 1] = 0x5A;  // the same byte as the first in a region of one

        const Region opened = Region::Open(name.c_str());
        ASSERT_NE(opened.handle.Get(), nullptr);
        EXPECT_NE(opened.handle.Get(), created.handle.Get());
        EXPECT_EQ(opened.bytes[0], size > 1 ? 0xA5 : 0x5A);
        EXPECT_EQ(opened.bytes[size - 1], 0x5A);
        opened.bytes[size - 1] = 0x33;
        EXPECT_EQ(created.bytes[size - 1], 0x33);
        opened.bytes[0] = 0x33;
        EXPECT_EQ(created.bytes[0], 0x33);

        // Where the system stores the object, it is exactly as large as asked: mmap(2) rounds
        // the mapping up to whole pages, but the region is the file.
        const std::optional<uint64_t> stored = StoredBytes(ns_.Name(), "shm", name);
        EXPECT_EQ(stored.has_value(), ThisSystem().objectsOutliveTheirHandles);
        if (stored) {
            EXPECT_EQ(*stored, size);
        }
        EXPECT_EQ(NamespaceObjects(ns_.Name()).value_or(1), 1u);
        RemoveObjects();
    }
}

// A create of an existing name opens that region at its own size, whatever size it asks for,
// and refuses one smaller than it needs: its caller would write past the end. (The POSIX
// stand-in refuses one byte past the created size, the Win32 one only past the page-rounded
// view; two pages are the same for both.)
TEST_F(SharedMemoryTest, CreateOfExistingNameOpensTheExistingRegion) {
    const auto page = static_cast<uint32_t>(PageSize());
    const Region first = Region::Create("VEK_DATA_PS_SHM", 2 * page);
    ASSERT_NE(first.handle.Get(), nullptr);
    first.bytes[10] = 42;
    first.bytes[2 * page - 1] = 42;

    const Region same = Region::Create("VEK_DATA_PS_SHM", 2 * page);
    ASSERT_NE(same.handle.Get(), nullptr);
    EXPECT_EQ(same.bytes[10], 42);
    const Region smaller = Region::Create("VEK_DATA_PS_SHM", 16);
    ASSERT_NE(smaller.handle.Get(), nullptr);
    EXPECT_EQ(smaller.bytes[2 * page - 1], 42) << "mapped at the size asked for, not the region's";
    smaller.bytes[2 * page - 1] = 7;
    EXPECT_EQ(first.bytes[2 * page - 1], 7);

    for (const uint32_t tooLarge : {2 * page + 1, 3 * page}) {
        SCOPED_TRACE(tooLarge);
        int marker = 0;
        void* location = &marker;
        EXPECT_EQ(
            RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, tooLarge, "VEK_DATA_PS_SHM", &location),
            nullptr);
        EXPECT_EQ(location, &marker);
    }
}

// Closing a handle unmaps its view. Whether the region then outlives its last handle is the
// system's: a file in /dev/shm stays with its contents until it is removed; a Win32 named
// object vanishes with its last handle.
TEST_F(SharedMemoryTest, CloseUnmapsAndTheLastCloseKeepsOrRemovesTheRegion) {
    Region region = Region::Create("VEK_PS_SHM", 64);
    ASSERT_NE(region.handle.Get(), nullptr);
    region.bytes[5] = 9;
    {
        const Region other = Region::Open("VEK_PS_SHM");
        ASSERT_NE(other.handle.Get(), nullptr);
    }
    EXPECT_NE(Region::Open("VEK_PS_SHM").handle.Get(), nullptr) << "removed while still open";

    EXPECT_TRUE(IsMapped(region.bytes));
    EXPECT_EQ(RtCloseHandle(region.handle.Release()), 1);
    EXPECT_FALSE(IsMapped(region.bytes)) << "the view stayed mapped";

    const bool outlives = ThisSystem().objectsOutliveTheirHandles;
    {
        const Region reopened = Region::Open("VEK_PS_SHM");
        EXPECT_EQ(reopened.handle.Get() != nullptr, outlives);
        if (reopened.handle.Get() != nullptr) {
            EXPECT_EQ(reopened.bytes[5], 9);
        }
    }
    EXPECT_EQ(RtStandInRemoveNamespace(ns_.Name().c_str()), outlives ? 1 : 0);
    EXPECT_EQ(Region::Open("VEK_PS_SHM").handle.Get(), nullptr);
}

TEST_F(SharedMemoryTest, InvalidArgumentsFailAndLeaveLocationAlone) {
    const std::string tooLong(161, 'n');
    const std::string longest(160, 'n');
    const std::string inside = WithReserved("VEK", "PS_SHM");
    const std::string leading = WithReserved("", "VEK_PS_SHM");
    struct Case {
        const char* what;
        uint32_t sizeHigh;
        uint32_t sizeLow;
        const char* name;
    };
    const Case cases[] = {
        {"size 0", 0, 0, "VEK_PS_SHM"},
        {"high size word", 1, 64, "VEK_PS_SHM"},
        {"null name", 0, 64, nullptr},
        {"empty name", 0, 64, ""},
        {"reserved character in name", 0, 64, inside.c_str()},
        {"leading reserved character", 0, 64, leading.c_str()},
        {"name too long", 0, 64, tooLong.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int marker = 0;
        void* location = &marker;
        EXPECT_EQ(
            RtCreateSharedMemoryA(RT_PAGE_READWRITE, c.sizeHigh, c.sizeLow, c.name, &location),
            nullptr);
        EXPECT_EQ(location, &marker);
        EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_WRITE, 0, c.name, &location), nullptr);
        EXPECT_EQ(location, &marker);
    }
    EXPECT_EQ(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 64, "VEK_PS_SHM", nullptr), nullptr);
    EXPECT_EQ(Region::Open("VEK_PS_SHM").handle.Get(), nullptr)
        << "a rejected create left a region";
    ExpectEmpty("a rejected create left a file");

    // The longest name that is accepted, and names that are odd but harmless.
    std::vector<std::string> names = ThisSystem().oddValidNames;
    names.push_back(longest);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Region region = Region::Create(name.c_str(), 8);
        EXPECT_NE(region.handle.Get(), nullptr);
        EXPECT_NE(Region::Open(name.c_str()).handle.Get(), nullptr);
    }
}

using EventTest = ConformanceTest;

TEST_F(EventTest, InitialStateIsHonouredAndKeptWhenCreatedAgain) {
    struct Case {
        int32_t first;
        int32_t second;  // the initial state of a second create of the same name: ignored
        uint32_t expected;
    };
    for (const Case c : {Case{0, 1, RT_WAIT_TIMEOUT}, Case{1, 0, RT_WAIT_OBJECT_0},
                         Case{7, 0, RT_WAIT_OBJECT_0}}) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        {
            const Handle first = CreateEvent(c.first);
            ASSERT_NE(first.Get(), nullptr);
            EXPECT_EQ(first.Wait(0), c.expected);
            const Handle second = CreateEvent(c.second);
            ASSERT_NE(second.Get(), nullptr);
            EXPECT_EQ(second.Wait(0), c.expected);
            EXPECT_EQ(first.Wait(0), c.expected);
        }
        RemoveObjects();
    }
}

// A manual-reset event stays set through any number of waits, on every handle of it, until a
// reset through any of them.
TEST_F(EventTest, StaysSetAcrossWaitsUntilReset) {
    const Handle event = CreateEvent(0);
    const Handle other = OpenEvent();
    ASSERT_NE(event.Get(), nullptr);
    ASSERT_NE(other.Get(), nullptr);
    EXPECT_EQ(event.Wait(0), RT_WAIT_TIMEOUT);
    EXPECT_EQ(RtSetEvent(event.Get()), 1);
    const Handle again = CreateEvent(0);  // the initial state of an existing event is ignored
    ASSERT_NE(again.Get(), nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(event.Wait(0), RT_WAIT_OBJECT_0);
        EXPECT_EQ(other.Wait(RT_INFINITE), RT_WAIT_OBJECT_0);
        EXPECT_EQ(other.Wait(1000), RT_WAIT_OBJECT_0);
        EXPECT_EQ(again.Wait(RT_INFINITE), RT_WAIT_OBJECT_0);
    }
    EXPECT_EQ(RtSetEvent(other.Get()), 1);  // setting a set event changes nothing
    EXPECT_EQ(RtResetEvent(other.Get()), 1);
    EXPECT_EQ(event.Wait(0), RT_WAIT_TIMEOUT);
    EXPECT_EQ(again.Wait(10), RT_WAIT_TIMEOUT);
    EXPECT_EQ(RtResetEvent(event.Get()), 1);  // nor does resetting a reset one
    EXPECT_EQ(other.Wait(10), RT_WAIT_TIMEOUT);

    const Handle setAtStart = CreateEvent(1, "VEK_PS_TO_SYS_EVENT");
    const Handle setAgain = CreateEvent(0, "VEK_PS_TO_SYS_EVENT");
    EXPECT_EQ(setAgain.Wait(0), RT_WAIT_OBJECT_0);

    // Where an event is stored, it is the two words of its state.
    EXPECT_EQ(StoredBytes(ns_.Name(), "evt", "VEK_PS_TO_SYS_EVENT"), ThisSystem().eventBytes);
}

TEST_F(EventTest, MissingAutoResetAndInvalidNamesFail) {
    EXPECT_EQ(OpenEvent().Get(), nullptr);
    EXPECT_EQ(RtCreateEventA(nullptr, 0, 0, "VEK_SYS_TO_PS_EVENT"), nullptr);
    EXPECT_EQ(OpenEvent().Get(), nullptr) << "a refused auto-reset create left an event";
    const std::string tooLong(161, 'e');
    const std::string reserved = WithReserved("VEK", "EVENT");
    for (const char* name :
         {static_cast<const char*>(nullptr), "", reserved.c_str(), tooLong.c_str()}) {
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        EXPECT_EQ(RtCreateEventA(nullptr, 1, 0, name), nullptr);
        EXPECT_EQ(RtOpenEventA(0, 0, name), nullptr);
    }
    ExpectEmpty("a refused create left an object");
}

// Shared memories and events are separate kinds of object: the same name is two objects, and
// a handle of one kind is no handle of the other. (Win32 keeps both kinds in one directory of
// names; the stand-in keeps them apart.)
TEST_F(EventTest, SharedMemoryAndEventOfOneNameAreTwoObjects) {
    const Region region = Region::Create("VEK_PS", 64);
    ASSERT_NE(region.handle.Get(), nullptr);
    EXPECT_EQ(OpenEvent("VEK_PS").Get(), nullptr);
    const Handle event = CreateEvent(1, "VEK_PS");
    ASSERT_NE(event.Get(), nullptr);
    EXPECT_EQ(region.bytes[0], 0) << "the event landed in the shared memory";
    EXPECT_NE(Region::Open("VEK_PS").handle.Get(), nullptr);

    const RtHandle closed = RtCreateEventA(nullptr, 1, 1, "VEK_CLOSED");
    ASSERT_EQ(RtCloseHandle(closed), 1);
    for (const RtHandle notAnEvent : {region.handle.Get(), closed, static_cast<RtHandle>(nullptr),
                                      reinterpret_cast<RtHandle>(~uintptr_t{0}),
                                      reinterpret_cast<RtHandle>(uintptr_t{0x7FFF0000})}) {
        EXPECT_EQ(RtWaitForSingleObject(notAnEvent, 0), RT_WAIT_FAILED);
        EXPECT_EQ(RtWaitForSingleObject(notAnEvent, RT_INFINITE), RT_WAIT_FAILED);
        EXPECT_EQ(RtSetEvent(notAnEvent), 0);
        EXPECT_EQ(RtResetEvent(notAnEvent), 0);
    }
}

TEST_F(EventTest, WaitOnUnsetEventTimesOutNotBefore) {
    const Handle event = CreateEvent(0);
    ASSERT_NE(event.Get(), nullptr);
    for (const uint32_t ms : {1u, 60u}) {
        const auto start = steady_clock::now();
        EXPECT_EQ(event.Wait(ms), RT_WAIT_TIMEOUT);
        EXPECT_GE(steady_clock::now() - start, milliseconds(ms)) << "returned before its time";
    }
}

// A waiter that sleeps in another thread, through a handle of its own, is woken by a set.
TEST_F(EventTest, SetWakesAWaiterInAnotherThread) {
    const Handle event = CreateEvent(0);
    ASSERT_NE(event.Get(), nullptr);
    auto waiter = std::async(std::launch::async, [] {
        const Handle mine = OpenEvent();
        return mine.Wait(RT_INFINITE);
    });
    std::this_thread::sleep_for(milliseconds(50));  // let the waiter reach its sleep
    ASSERT_EQ(waiter.wait_for(milliseconds(0)), std::future_status::timeout)
        << "the wait returned before the event was set";
    EXPECT_EQ(RtSetEvent(event.Get()), 1);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), RT_WAIT_OBJECT_0);
}

// Closing the handle that a wait uses must not pull the object from under the wait: the waiter
// is still woken through the object's other handle.
TEST_F(EventTest, CloseDuringWaitLeavesTheWaitWorking) {
    const Handle setter = CreateEvent(0);
    const RtHandle waiterHandle = RtOpenEventA(0, 0, "VEK_SYS_TO_PS_EVENT");
    ASSERT_NE(waiterHandle, nullptr);
    auto waiter = std::async(std::launch::async,
                             [waiterHandle] { return RtWaitForSingleObject(waiterHandle, 20000); });
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(RtCloseHandle(waiterHandle), 1);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(RtSetEvent(setter.Get()), 1);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), RT_WAIT_OBJECT_0);
}

// Exit codes: 0 woken, 1 timed out, 2 no event to open.
VEKPS_PEER_ROLE(conformance_wait) {
    const Handle event = OpenEvent(args.at(0).c_str());
    if (event.Get() == nullptr) {
        return 2;
    }
    return event.Wait(20000) == RT_WAIT_OBJECT_0 ? 0 : 1;
}

TEST_F(EventTest, SetWakesWaitersInOtherProcesses) {
    const Handle event = CreateEvent(0, "VEK_PS_TO_SYS_EVENT");
    ASSERT_NE(event.Get(), nullptr);
    PeerProcess first = PeerProcess::Start("conformance_wait", {"VEK_PS_TO_SYS_EVENT"});
    PeerProcess second = PeerProcess::Start("conformance_wait", {"VEK_PS_TO_SYS_EVENT"});
    std::this_thread::sleep_for(milliseconds(200));  // let both peers reach their sleep
    EXPECT_EQ(RtSetEvent(event.Get()), 1);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
}

// The peer opens what the test created, in the namespace that it inherited, writes to the
// region and sets the event; then it waits for the test's answer.
VEKPS_PEER_ROLE(conformance_answer) {
    const Region region = Region::Open("VEK_PS_SHM");
    const Handle toTest = OpenEvent("VEK_SYS_TO_PS_EVENT");
    const Handle toPeer = OpenEvent("VEK_PS_TO_SYS_EVENT");
    if (region.handle.Get() == nullptr || toTest.Get() == nullptr || toPeer.Get() == nullptr) {
        return 98;
    }
    region.bytes[100] = static_cast<unsigned char>(std::stoi(args.at(0)));
    RtSetEvent(toTest.Get());
    return toPeer.Wait(30000) == RT_WAIT_OBJECT_0 ? region.bytes[101] : 97;
}

TEST_F(EventTest, ObjectsAreSharedWithAPeerProcess) {
    const Region region = Region::Create("VEK_PS_SHM", 4096);
    const Handle toTest = CreateEvent(0, "VEK_SYS_TO_PS_EVENT");
    const Handle toPeer = CreateEvent(0, "VEK_PS_TO_SYS_EVENT");
    ASSERT_NE(region.handle.Get(), nullptr);
    PeerProcess peer = PeerProcess::Start("conformance_answer", {"77"});
    ASSERT_EQ(toTest.Wait(30000), RT_WAIT_OBJECT_0);
    EXPECT_EQ(region.bytes[100], 77);
    region.bytes[101] = 12;
    EXPECT_EQ(RtSetEvent(toPeer.Get()), 1);
    EXPECT_EQ(peer.Wait(), 12);
}

// A set releases every waiter at the moment of the set (Win32's SetEvent), even when a reset
// follows before any waiter has run; a passive observer of the handshake relies on it. Both
// while the POSIX stand-in's waiters still spin and once they sleep.
TEST_F(EventTest, SetFollowedAtOnceByResetReleasesEveryWaiter) {
    struct Case {
        const char* phase;
        const char* spinMicros;
    };
    for (const Case c : {Case{"asleep", "0"}, Case{"spinning", "1000000"}}) {
        SCOPED_TRACE(c.phase);
        const ScopedSpinWindow window(c.spinMicros);
        const Handle event = CreateEvent(0);
        ASSERT_NE(event.Get(), nullptr);
        auto waiter = std::async(std::launch::async, [] {
            const Handle mine = OpenEvent();
            return mine.Wait(5000);
        });
        PeerProcess peer = PeerProcess::Start("conformance_wait", {"VEK_SYS_TO_PS_EVENT"});
        std::this_thread::sleep_for(milliseconds(500));  // let both waiters reach their wait
        EXPECT_EQ(RtSetEvent(event.Get()), 1);
        EXPECT_EQ(RtResetEvent(event.Get()), 1);
        EXPECT_EQ(waiter.get(), RT_WAIT_OBJECT_0);
        EXPECT_EQ(peer.Wait(), 0) << "the waiter in the other process was not released";
        EXPECT_EQ(event.Wait(0), RT_WAIT_TIMEOUT) << "the reset did not hold";
        EXPECT_EQ(RtSetEvent(event.Get()), 1);
        EXPECT_EQ(event.Wait(0), RT_WAIT_OBJECT_0) << "a later set did not hold";
        EXPECT_EQ(RtResetEvent(event.Get()), 1);
    }
}

using NamespaceTest = ConformanceTest;

TEST_F(NamespaceTest, SameNameInTwoNamespacesIsTwoObjects) {
    const Region outer = Region::Create("VEK_PS_SHM", 64);
    ASSERT_NE(outer.handle.Get(), nullptr);
    outer.bytes[0] = 1;
    Handle outerEvent = CreateEvent(1, "VEK_PS_TO_SYS_EVENT");
    ASSERT_NE(outerEvent.Get(), nullptr);

    std::string innerName;
    {
        const ScopedNamespace inner;
        innerName = inner.Name();
        EXPECT_NE(innerName, ns_.Name());
        EXPECT_EQ(Region::Open("VEK_PS_SHM").handle.Get(), nullptr);
        EXPECT_FALSE(CanOpenEvent("VEK_PS_TO_SYS_EVENT"));
        const Region region = Region::Create("VEK_PS_SHM", 64);
        ASSERT_NE(region.handle.Get(), nullptr);
        EXPECT_EQ(region.bytes[0], 0);
        const RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT");
        EXPECT_EQ(RtWaitForSingleObject(event, 0), RT_WAIT_TIMEOUT);
        EXPECT_EQ(RtCloseHandle(event), 1);
        EXPECT_EQ(NamespaceObjects(innerName).value_or(2), 2u);
    }
    EXPECT_EQ(NamespaceObjects(innerName).value_or(0), 0u) << "ScopedNamespace left objects";
    const Region again = Region::Open("VEK_PS_SHM");
    ASSERT_NE(again.handle.Get(), nullptr);
    EXPECT_EQ(again.bytes[0], 1);
    EXPECT_EQ(outerEvent.Wait(0), RT_WAIT_OBJECT_0);
    EXPECT_EQ(RtCloseHandle(outerEvent.Release()), 1);
}

// Switches RTAPI_NAMESPACE to a given value for a scope, then removes that namespace's objects
// where they outlive their handles and puts the test's namespace back.
class NamespaceOverride {
  public:
    NamespaceOverride(std::string value, std::string restore)
        : value_(std::move(value)), restore_(std::move(restore)) {
        SetVariable(RTAPI_NAMESPACE_VARIABLE, value_.c_str());
    }
    NamespaceOverride(const NamespaceOverride&) = delete;
    NamespaceOverride& operator=(const NamespaceOverride&) = delete;
    ~NamespaceOverride() {
        RtStandInRemoveNamespace(value_.c_str());
        SetVariable(RTAPI_NAMESPACE_VARIABLE, restore_.c_str());
    }

  private:
    std::string value_;
    std::string restore_;
};

TEST_F(NamespaceTest, InvalidNamespaceNamesMakeEveryOperationFail) {
    const std::string bads[] = {"a/b",      "a:b",   "a b",    "ns*",
                                "\xc3\xa4", "..\\x", "bad/ns", std::string(65, 'n')};
    for (const std::string& bad : bads) {
        SCOPED_TRACE(bad);
        const NamespaceOverride invalid(bad, ns_.Name());
        void* location = nullptr;
        EXPECT_EQ(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 64, "VEK_PS_SHM", &location),
                  nullptr);
        EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_WRITE, 0, "VEK_PS_SHM", &location), nullptr);
        EXPECT_EQ(location, nullptr);
        EXPECT_EQ(RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT"), nullptr);
        EXPECT_EQ(RtOpenEventA(0, 0, "VEK_PS_TO_SYS_EVENT"), nullptr);
        EXPECT_EQ(RtStandInRemoveNamespace(bad.c_str()), -1);
    }
    // Every character that is allowed, and the longest name: each of its own, so that
    // removing it takes nothing of anybody else's.
    const std::string goods[] = {ns_.Name() + "A.z-Z_09", ns_.Name() + std::string(50, 'x'),
                                 ns_.Name() + std::string(64 - ns_.Name().size(), 'n')};
    for (const std::string& good : goods) {
        SCOPED_TRACE(good);
        ASSERT_LE(good.size(), 64u);
        const NamespaceOverride valid(good, ns_.Name());
        EXPECT_NE(Region::Create("VEK_PS_SHM", 64).handle.Get(), nullptr);
        EXPECT_TRUE(RtCloseHandle(RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT")));
        EXPECT_EQ(RtStandInRemoveNamespace(good.c_str()),
                  ThisSystem().objectsOutliveTheirHandles ? 2 : 0);
    }
}

// An empty RTAPI_NAMESPACE is the default namespace, as an unset one is.
TEST_F(NamespaceTest, EmptyNamespaceIsTheDefault) {
    const std::string probe = "VEK_NAMESPACE_PROBE_" + ns_.Name();
    {
        SetVariable(RTAPI_NAMESPACE_VARIABLE, "");
        const Region unnamed = Region::Create(probe.c_str(), 64);
        ASSERT_NE(unnamed.handle.Get(), nullptr);
        unnamed.bytes[0] = 5;
        SetVariable(RTAPI_NAMESPACE_VARIABLE, "default");
        const Region named = Region::Open(probe.c_str());
        ASSERT_NE(named.handle.Get(), nullptr);
        EXPECT_EQ(named.bytes[0], 5);
        SetVariable(RTAPI_NAMESPACE_VARIABLE, nullptr);
        EXPECT_NE(Region::Open(probe.c_str()).handle.Get(), nullptr);
        // Removing the default namespace (null or "") would take other users' objects where
        // objects outlive their handles; where they do not, there is nothing to remove.
        if (!ThisSystem().objectsOutliveTheirHandles) {
            EXPECT_EQ(RtStandInRemoveNamespace(nullptr), 0);
            EXPECT_EQ(RtStandInRemoveNamespace(""), 0);
        }
    }
    SetVariable(RTAPI_NAMESPACE_VARIABLE, ns_.Name().c_str());
    EXPECT_TRUE(RemoveStoredObject("default", "shm", probe));
}

using HandleTest = ConformanceTest;

TEST_F(HandleTest, CloseGivesOneOnceAndZeroForUnknownHandles) {
    Region region = Region::Create("VEK_PS_SHM", 64);
    ASSERT_NE(region.handle.Get(), nullptr);
    const RtHandle closed = region.handle.Release();
    EXPECT_EQ(RtCloseHandle(closed), 1);
    EXPECT_EQ(RtCloseHandle(closed), 0);
    for (const RtHandle unknown :
         {static_cast<RtHandle>(nullptr), reinterpret_cast<RtHandle>(~uintptr_t{0}),
          reinterpret_cast<RtHandle>(uintptr_t{0x7FFF0000})}) {
        EXPECT_EQ(RtCloseHandle(unknown), 0);
    }
}

// A handle is never 0 or (void*)-1, and never comes back after a close (Win32 itself reuses
// handle values), so a stale handle can never reach another object.
TEST_F(HandleTest, HandlesAreNeverZeroMinusOneOrReused) {
    std::set<RtHandle> seen;
    for (int i = 0; i < 200; ++i) {
        void* location = nullptr;
        const RtHandle shm =
            RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 8, "VEK_PS_SHM", &location);
        const RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_SYS_TO_PS_EVENT");
        for (const RtHandle handle : {shm, event}) {
            ASSERT_NE(handle, nullptr);
            ASSERT_NE(handle, reinterpret_cast<RtHandle>(~uintptr_t{0}));
            ASSERT_TRUE(seen.insert(handle).second) << "handle " << handle << " reused";
        }
        EXPECT_EQ(RtCloseHandle(shm), 1);
        EXPECT_EQ(RtCloseHandle(event), 1);
        EXPECT_EQ(RtCloseHandle(event), 0);
    }
}

TEST(PrintfTest, GivesTheNumberOfCharactersWrittenOrMinusOne) {
    EXPECT_EQ(RtPrintf("rtapi %s %d\n", "printf test", 42), 21);
    EXPECT_EQ(RtPrintf(nullptr), -1);
}

}  // namespace
}  // namespace vekps::test
