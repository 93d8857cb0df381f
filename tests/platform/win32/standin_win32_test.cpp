// The stand-in rtapi_w32.dll on Win32 named objects, through its C API only.
//
// These are the behaviours that the link relies on and that the Win32 stand-in gets from
// Win32 rather than from code of its own: names in namespaces, manual-reset events, waits
// with time-outs, create on an existing name, whole-region mappings, and objects that vanish
// with their last handle.
#include "rtapi.h"
#include "rtapi_standin.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <thread>

namespace vekps::test {
namespace {

// A handle of the stand-in, closed at the end of the scope.
class Handle {
  public:
    explicit Handle(RtHandle handle = nullptr) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr) {
            RtCloseHandle(handle_);
        }
    }
    RtHandle Get() const { return handle_; }
    RtHandle Release() {
        const RtHandle handle = handle_;
        handle_ = nullptr;
        return handle;
    }

  private:
    RtHandle handle_;
};

struct Region {
    Handle handle;
    unsigned char* bytes = nullptr;
};

Region CreateRegion(const char* name, uint32_t size) {
    void* location = nullptr;
    Handle handle(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, size, name, &location));
    return Region{std::move(handle), static_cast<unsigned char*>(location)};
}

Region OpenRegion(const char* name) {
    void* location = nullptr;
    Handle handle(RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, name, &location));
    return Region{std::move(handle), static_cast<unsigned char*>(location)};
}

Handle CreateEvent(const char* name, int32_t initialState) {
    return Handle(RtCreateEventA(nullptr, 1, initialState, name));
}

Handle OpenEvent(const char* name) {
    return Handle(RtOpenEventA(0, 0, name));
}

std::size_t PageSize() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

// Every test in a namespace of its own.
class StandInWin32Test : public ::testing::Test {
  protected:
    ScopedNamespace ns_;
};

using SharedMemoryTest = StandInWin32Test;
using EventTest = StandInWin32Test;
using NamespaceTest = StandInWin32Test;
using HandleTest = StandInWin32Test;

// Sizes below, at and above page boundaries: an open that maps less than the region shows in
// the last byte; the region is zero-filled when it is created.
TEST_F(SharedMemoryTest, OpenMapsTheWholeRegion) {
    const auto page = static_cast<uint32_t>(PageSize());
    for (const uint32_t size : {1u, 18u, page, 3 * page + 5, 41296u}) {
        SCOPED_TRACE(size);
        const std::string name = "size_" + std::to_string(size);
        const Region created = CreateRegion(name.c_str(), size);
        ASSERT_NE(created.handle.Get(), nullptr);
        EXPECT_EQ(created.bytes[0], 0);
        EXPECT_EQ(created.bytes[size - 1], 0);
        created.bytes[size - 1] = 0x5A;

        const Region opened = OpenRegion(name.c_str());
        ASSERT_NE(opened.handle.Get(), nullptr);
        EXPECT_NE(opened.handle.Get(), created.handle.Get());
        EXPECT_EQ(opened.bytes[size - 1], 0x5A);
        opened.bytes[0] = 0x33;
        EXPECT_EQ(created.bytes[0], 0x33);
    }
}

TEST_F(SharedMemoryTest, CreateOfExistingNameOpensTheExistingRegion) {
    const auto page = static_cast<uint32_t>(PageSize());
    const Region first = CreateRegion("VEK_DATA_PS_SHM", 2 * page);
    ASSERT_NE(first.handle.Get(), nullptr);
    first.bytes[2 * page - 1] = 42;

    const Region smaller = CreateRegion("VEK_DATA_PS_SHM", 16);
    ASSERT_NE(smaller.handle.Get(), nullptr);
    EXPECT_EQ(smaller.bytes[2 * page - 1], 42) << "mapped at the size asked for, not the region's";

    // A region smaller than the caller needs is refused: the caller would write past its end.
    int marker = 0;
    void* location = &marker;
    EXPECT_EQ(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 3 * page, "VEK_DATA_PS_SHM", &location),
              nullptr);
    EXPECT_EQ(location, &marker);
}

TEST_F(SharedMemoryTest, InvalidArgumentsFailAndLeaveLocationAlone) {
    const std::string tooLong(161, 'n');
    struct Case {
        const char* what;
        uint32_t sizeHigh;
        uint32_t sizeLow;
        const char* name;
    };
    const Case cases[] = {
        {"size 0", 0, 0, "VEK_PS_SHM"},          {"high size word", 1, 64, "VEK_PS_SHM"},
        {"null name", 0, 64, nullptr},           {"empty name", 0, 64, ""},
        {"backslash in name", 0, 64, "VEK\\PS"}, {"name too long", 0, 64, tooLong.c_str()},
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
    EXPECT_EQ(OpenRegion("VEK_PS_SHM").handle.Get(), nullptr) << "a rejected create left a region";

    // The longest name that is accepted, and one with characters that are ordinary in Win32
    // object names ('/', ':', blanks; only '\\' separates directories of names).
    for (const std::string& name : {std::string(160, 'n'), std::string("Global/VEK PS:SHM")}) {
        SCOPED_TRACE(name);
        const Region region = CreateRegion(name.c_str(), 8);
        EXPECT_NE(region.handle.Get(), nullptr);
        EXPECT_NE(OpenRegion(name.c_str()).handle.Get(), nullptr);
    }
}

// Win32 named objects vanish with their last handle; closing a handle unmaps its view.
TEST_F(SharedMemoryTest, CloseUnmapsAndTheLastCloseRemovesTheRegion) {
    Region region = CreateRegion("VEK_PS_SHM", 64);
    ASSERT_NE(region.handle.Get(), nullptr);
    {
        const Region other = OpenRegion("VEK_PS_SHM");
        ASSERT_NE(other.handle.Get(), nullptr);
    }
    EXPECT_NE(OpenRegion("VEK_PS_SHM").handle.Get(), nullptr) << "removed while still open";

    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(::VirtualQuery(region.bytes, &info, sizeof(info)), sizeof(info));
    EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_MAPPED));
    EXPECT_EQ(RtCloseHandle(region.handle.Release()), 1);
    ASSERT_EQ(::VirtualQuery(region.bytes, &info, sizeof(info)), sizeof(info));
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE)) << "the view stayed mapped";
    EXPECT_EQ(OpenRegion("VEK_PS_SHM").handle.Get(), nullptr);
}

TEST_F(EventTest, ManualResetStaysSetUntilResetAndCreateAgainKeepsTheState) {
    const Handle event = CreateEvent("VEK_SYS_TO_PS_EVENT", 0);
    ASSERT_NE(event.Get(), nullptr);
    EXPECT_EQ(RtWaitForSingleObject(event.Get(), 0), RT_WAIT_TIMEOUT);
    EXPECT_EQ(RtSetEvent(event.Get()), 1);
    const Handle again = CreateEvent("VEK_SYS_TO_PS_EVENT", 0);  // initial state ignored
    const Handle opened = OpenEvent("VEK_SYS_TO_PS_EVENT");
    ASSERT_NE(again.Get(), nullptr);
    ASSERT_NE(opened.Get(), nullptr);
    for (const RtHandle handle : {event.Get(), again.Get(), opened.Get(), event.Get()}) {
        EXPECT_EQ(RtWaitForSingleObject(handle, RT_INFINITE), RT_WAIT_OBJECT_0);
    }
    EXPECT_EQ(RtResetEvent(opened.Get()), 1);
    EXPECT_EQ(RtWaitForSingleObject(again.Get(), 10), RT_WAIT_TIMEOUT);

    const Handle setAtStart = CreateEvent("VEK_PS_TO_SYS_EVENT", 1);
    const Handle setAgain = CreateEvent("VEK_PS_TO_SYS_EVENT", 0);
    EXPECT_EQ(RtWaitForSingleObject(setAgain.Get(), 0), RT_WAIT_OBJECT_0);
}

TEST_F(EventTest, AutoResetMissingAndInvalidNamesFail) {
    EXPECT_EQ(OpenEvent("VEK_SYS_TO_PS_EVENT").Get(), nullptr);
    EXPECT_EQ(RtCreateEventA(nullptr, 0, 0, "VEK_SYS_TO_PS_EVENT"), nullptr);
    EXPECT_EQ(OpenEvent("VEK_SYS_TO_PS_EVENT").Get(), nullptr);
    const std::string tooLong(161, 'e');
    for (const char* name :
         {static_cast<const char*>(nullptr), "", "VEK\\EVENT", tooLong.c_str()}) {
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        EXPECT_EQ(RtCreateEventA(nullptr, 1, 0, name), nullptr);
        EXPECT_EQ(RtOpenEventA(0, 0, name), nullptr);
    }
}

// A shared memory and an event of one name are two objects, and neither handle works as the
// other kind: Win32 keeps both kinds in one directory of names, the stand-in keeps them apart.
TEST_F(EventTest, SharedMemoryAndEventOfOneNameAreTwoObjects) {
    const Region region = CreateRegion("VEK_PS", 64);
    ASSERT_NE(region.handle.Get(), nullptr);
    EXPECT_EQ(OpenEvent("VEK_PS").Get(), nullptr);
    const Handle event = CreateEvent("VEK_PS", 1);
    ASSERT_NE(event.Get(), nullptr);
    EXPECT_EQ(region.bytes[0], 0) << "the event landed in the shared memory";
    EXPECT_NE(OpenRegion("VEK_PS").handle.Get(), nullptr);
    const RtHandle closed = RtCreateEventA(nullptr, 1, 1, "VEK_CLOSED");
    ASSERT_EQ(RtCloseHandle(closed), 1);
    for (const RtHandle notAnEvent : {region.handle.Get(), closed, static_cast<RtHandle>(nullptr),
                                      reinterpret_cast<RtHandle>(~uintptr_t{0})}) {
        EXPECT_EQ(RtWaitForSingleObject(notAnEvent, 0), RT_WAIT_FAILED);
        EXPECT_EQ(RtWaitForSingleObject(notAnEvent, RT_INFINITE), RT_WAIT_FAILED);
        EXPECT_EQ(RtSetEvent(notAnEvent), 0);
        EXPECT_EQ(RtResetEvent(notAnEvent), 0);
    }
}

TEST_F(EventTest, SetWakesAWaiterInAnotherThread) {
    const Handle event = CreateEvent("VEK_SYS_TO_PS_EVENT", 0);
    const Handle waiterHandle = OpenEvent("VEK_SYS_TO_PS_EVENT");
    ASSERT_NE(waiterHandle.Get(), nullptr);
    auto waiter = std::async(
        std::launch::async, [&] { return RtWaitForSingleObject(waiterHandle.Get(), RT_INFINITE); });
    EXPECT_EQ(RtSetEvent(event.Get()), 1);
    EXPECT_EQ(waiter.get(), RT_WAIT_OBJECT_0);
}

// The peer opens what the test created, in the namespace that it inherited, writes to the
// region and sets the event; then it waits for the test's answer.
VEKPS_PEER_ROLE(win32_answer) {
    const Region region = OpenRegion("VEK_PS_SHM");
    const Handle toTest = OpenEvent("VEK_SYS_TO_PS_EVENT");
    const Handle toPeer = OpenEvent("VEK_PS_TO_SYS_EVENT");
    if (region.handle.Get() == nullptr || toTest.Get() == nullptr || toPeer.Get() == nullptr) {
        return 98;
    }
    region.bytes[100] = static_cast<unsigned char>(std::stoi(args.at(0)));
    RtSetEvent(toTest.Get());
    return RtWaitForSingleObject(toPeer.Get(), 30000) == RT_WAIT_OBJECT_0 ? region.bytes[101] : 97;
}

TEST_F(EventTest, ObjectsAreSharedWithAPeerProcess) {
    const Region region = CreateRegion("VEK_PS_SHM", 4096);
    const Handle toTest = CreateEvent("VEK_SYS_TO_PS_EVENT", 0);
    const Handle toPeer = CreateEvent("VEK_PS_TO_SYS_EVENT", 0);
    ASSERT_NE(region.handle.Get(), nullptr);
    PeerProcess peer = PeerProcess::Start("win32_answer", {"77"});
    ASSERT_EQ(RtWaitForSingleObject(toTest.Get(), 30000), RT_WAIT_OBJECT_0);
    EXPECT_EQ(region.bytes[100], 77);
    region.bytes[101] = 12;
    EXPECT_EQ(RtSetEvent(toPeer.Get()), 1);
    EXPECT_EQ(peer.Wait(), 12);
}

// Exit codes: 0 released, 1 timed out, 98 no event to open.
VEKPS_PEER_ROLE(win32_wait) {
    const Handle event = OpenEvent("VEK_SYS_TO_PS_EVENT");
    if (event.Get() == nullptr) {
        return 98;
    }
    return RtWaitForSingleObject(event.Get(), 5000) == RT_WAIT_OBJECT_0 ? 0 : 1;
}

// A set releases every waiter at once (SetEvent), even when a reset follows before any waiter
// has run: the POSIX stand-in must behave the same, and this is the behaviour it copies.
TEST_F(EventTest, SetFollowedAtOnceByResetReleasesEveryWaiter) {
    const Handle event = CreateEvent("VEK_SYS_TO_PS_EVENT", 0);
    const Handle waiterHandle = OpenEvent("VEK_SYS_TO_PS_EVENT");
    ASSERT_NE(waiterHandle.Get(), nullptr);
    auto waiter = std::async(std::launch::async,
                             [&] { return RtWaitForSingleObject(waiterHandle.Get(), 5000); });
    PeerProcess peer = PeerProcess::Start("win32_wait");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let both reach their wait
    EXPECT_EQ(RtSetEvent(event.Get()), 1);
    EXPECT_EQ(RtResetEvent(event.Get()), 1);
    EXPECT_EQ(waiter.get(), RT_WAIT_OBJECT_0);
    EXPECT_EQ(peer.Wait(), 0) << "the waiter in the other process was not released";
    EXPECT_EQ(RtWaitForSingleObject(event.Get(), 0), RT_WAIT_TIMEOUT);
}

TEST_F(NamespaceTest, NamespacesKeepObjectsApart) {
    const Region here = CreateRegion("VEK_PS_SHM", 64);
    const Handle event = CreateEvent("VEK_PS_TO_SYS_EVENT", 1);
    ASSERT_NE(here.handle.Get(), nullptr);
    here.bytes[0] = 1;
    {
        const ScopedNamespace other;
        EXPECT_EQ(OpenRegion("VEK_PS_SHM").handle.Get(), nullptr);
        EXPECT_EQ(OpenEvent("VEK_PS_TO_SYS_EVENT").Get(), nullptr);
        const Region there = CreateRegion("VEK_PS_SHM", 64);
        ASSERT_NE(there.handle.Get(), nullptr);
        EXPECT_EQ(there.bytes[0], 0);
    }
    const Region again = OpenRegion("VEK_PS_SHM");
    ASSERT_NE(again.handle.Get(), nullptr);
    EXPECT_EQ(again.bytes[0], 1);
}

// An invalid namespace fails every call; the empty value is the default namespace.
TEST_F(NamespaceTest, InvalidNamespaceFailsAndEmptyIsTheDefault) {
    struct Case {
        const char* value;
        bool valid;
    };
    const std::string longest(64, 'n');
    const std::string tooLong(65, 'n');
    for (const Case c :
         {Case{"bad/ns", false}, Case{"a:b", false}, Case{"a b", false},
          Case{tooLong.c_str(), false}, Case{longest.c_str(), true}, Case{"Az09_.-", true}}) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(::SetEnvironmentVariableA(RTAPI_NAMESPACE_VARIABLE, c.value));
        const Region region = CreateRegion("VEK_PS_SHM", 64);
        const Handle event = CreateEvent("VEK_PS_TO_SYS_EVENT", 0);
        EXPECT_EQ(region.handle.Get() != nullptr, c.valid);
        EXPECT_EQ(event.Get() != nullptr, c.valid);
        EXPECT_EQ(RtStandInRemoveNamespace(c.value), c.valid ? 0 : -1);
    }
    ASSERT_TRUE(::SetEnvironmentVariableA(RTAPI_NAMESPACE_VARIABLE, ""));
    const Region unnamed = CreateRegion("VEK_NAMESPACE_PROBE", 64);
    ASSERT_TRUE(::SetEnvironmentVariableA(RTAPI_NAMESPACE_VARIABLE, "default"));
    EXPECT_NE(OpenRegion("VEK_NAMESPACE_PROBE").handle.Get(), nullptr);
    EXPECT_EQ(RtStandInRemoveNamespace(nullptr), 0);
    EXPECT_EQ(RtStandInRemoveNamespace(""), 0);
}

// A handle is never 0 or (void*)-1 and never comes back after a close (Win32 itself reuses
// handle values), so a stale handle can never reach another object.
TEST_F(HandleTest, CloseGivesOneOnceAndHandlesAreNeverReused) {
    std::set<RtHandle> seen;
    for (int i = 0; i < 100; ++i) {
        const Region region = CreateRegion("VEK_PS_SHM", 8);
        Handle event = CreateEvent("VEK_SYS_TO_PS_EVENT", 0);
        for (const RtHandle handle : {region.handle.Get(), event.Get()}) {
            ASSERT_NE(handle, nullptr);
            ASSERT_NE(handle, reinterpret_cast<RtHandle>(~uintptr_t{0}));
            ASSERT_TRUE(seen.insert(handle).second) << "handle " << handle << " reused";
        }
        const RtHandle closed = event.Release();
        EXPECT_EQ(RtCloseHandle(closed), 1);
        EXPECT_EQ(RtCloseHandle(closed), 0);
    }
    EXPECT_EQ(RtCloseHandle(nullptr), 0);
}

TEST(PrintfTest, GivesTheNumberOfCharactersWritten) {
    EXPECT_EQ(RtPrintf("rtapi %s %d\n", "printf test", 42), 21);
}

}  // namespace
}  // namespace vekps::test
