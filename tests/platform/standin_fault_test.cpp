// No exception leaves an operation of the stand-in, and a failure inside one leaves nothing
// half made.
//
// This binary carries its own copy of the stand-in of this system (its objects are linked in),
// so that the operator new below is the one that the stand-in and its C++ runtime call on both
// systems: the stand-in's DLL links its own static copy of the C++ runtime and would never see
// a replacement in the executable. Each operation runs once for every allocation it makes, with
// that allocation failing (std::bad_alloc), until a run meets no fault: every failure path is
// taken once.
#include "standin_system.h"
#include "support/test_support.h"

#include "rtapi.h"
#include "rtapi_standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// -1: no fault is armed; n >= 0: the allocation after n more fails, once.
std::atomic<long> allocationsBeforeFault{-1};
std::atomic<bool> faultMet{false};

void* Allocate(std::size_t size) {
    long left = allocationsBeforeFault.load();
    while (left >= 0 && !allocationsBeforeFault.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        faultMet = true;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace vekps::test {
namespace {

constexpr int MaxFaults = 200;  // far more allocations than any operation makes

// Runs `operation` with its first, second, ... allocation failing, until a run meets no fault,
// and `check` after each run, with no fault armed; `check` looks at what the run gave and
// undoes what it made. Gives the number of runs that met a fault.
int EveryFault(const std::function<void()>& operation, const std::function<void()>& check) {
    for (long k = 0; k < MaxFaults; ++k) {
        faultMet = false;
        allocationsBeforeFault = k;
        operation();
        allocationsBeforeFault = -1;
        check();
        if (!faultMet) {
            return static_cast<int>(k);
        }
    }
    ADD_FAILURE() << "the operation still allocated after " << MaxFaults << " faults";
    return MaxFaults;
}

class FaultTest : public ::testing::Test {
  protected:
    // Nothing of a create that failed half-way stays: on Win32 the object vanishes with its
    // last handle, so a kernel handle that the failure left open would keep it alive; on POSIX
    // a temporary file would stay until its namespace is removed.
    void ExpectNothingLeft(bool created, const char* name, bool isEvent) {
        EXPECT_EQ(UnpublishedLeftovers(ns_.Name()), 0u) << ThisSystem().system;
        if (!created && !ThisSystem().objectsOutliveTheirHandles) {
            void* location = nullptr;
            const RtHandle left = isEvent
                                      ? RtOpenEventA(0, 0, name)
                                      : RtOpenSharedMemoryA(RT_SHM_MAP_WRITE, 0, name, &location);
            EXPECT_EQ(left, nullptr) << "a failed create left its object open";
            RtCloseHandle(left);
        }
        RtStandInRemoveNamespace(ns_.Name().c_str());
    }

    ScopedNamespace ns_;
};

TEST_F(FaultTest, CreateAndOpenGiveZeroAndLeaveNothingBehind) {
    int marker = 0;
    void* location = nullptr;
    RtHandle handle = nullptr;
    const int createFaults = EveryFault(
        [&] {
            location = &marker;
            handle = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 4096, "VEK_PS_SHM", &location);
        },
        [&] {
            if (handle == nullptr) {
                EXPECT_EQ(location, &marker) << "a failed create wrote the location";
            } else {
                static_cast<unsigned char*>(location)[4095] = 1;
            }
            EXPECT_EQ(RtCloseHandle(handle), handle != nullptr ? 1 : 0);
            ExpectNothingLeft(handle != nullptr, "VEK_PS_SHM", false);
        });
    const int eventFaults =
        EveryFault([&] { handle = RtCreateEventA(nullptr, 1, 1, "VEK_PS_TO_SYS_EVENT"); },
                   [&] {
                       if (handle != nullptr) {
                           EXPECT_EQ(RtWaitForSingleObject(handle, 0), RT_WAIT_OBJECT_0);
                       }
                       EXPECT_EQ(RtCloseHandle(handle), handle != nullptr ? 1 : 0);
                       ExpectNothingLeft(handle != nullptr, "VEK_PS_TO_SYS_EVENT", true);
                   });
    EXPECT_GT(createFaults, 0) << "no allocation failed: the test tested nothing";
    EXPECT_GT(eventFaults, 0);

    void* createdAt = nullptr;
    const RtHandle region =
        RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 4096, "VEK_PS_SHM", &createdAt);
    const RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT");
    ASSERT_NE(region, nullptr);
    ASSERT_NE(event, nullptr);
    static_cast<unsigned char*>(createdAt)[7] = 42;
    const int openFaults = EveryFault(
        [&] {
            location = &marker;
            handle = RtOpenSharedMemoryA(RT_SHM_MAP_WRITE, 0, "VEK_PS_SHM", &location);
        },
        [&] {
            if (handle == nullptr) {
                EXPECT_EQ(location, &marker) << "a failed open wrote the location";
            } else {
                EXPECT_EQ(static_cast<unsigned char*>(location)[7], 42);
            }
            EXPECT_EQ(RtCloseHandle(handle), handle != nullptr ? 1 : 0);
        });
    const int openEventFaults =
        EveryFault([&] { handle = RtOpenEventA(0, 0, "VEK_PS_TO_SYS_EVENT"); },
                   [&] {
                       if (handle != nullptr) {
                           EXPECT_EQ(RtWaitForSingleObject(handle, 0), RT_WAIT_TIMEOUT);
                       }
                       EXPECT_EQ(RtCloseHandle(handle), handle != nullptr ? 1 : 0);
                   });
    EXPECT_GT(openFaults, 0);
    EXPECT_GT(openEventFaults, 0);
    EXPECT_EQ(RtCloseHandle(region), 1);
    EXPECT_EQ(RtCloseHandle(event), 1);
}

// Set, reset, wait, close, remove and print give their results or their error values,
// whatever fails under them, and the event works on afterwards.
TEST_F(FaultTest, TheOtherOperationsGiveValues) {
    const RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_SYS_TO_PS_EVENT");
    ASSERT_NE(event, nullptr);
    int32_t set = -5, reset = -5, printed = -5;
    uint32_t signalled = 5, timedOut = 5;
    EveryFault(
        [&] {
            set = RtSetEvent(event);
            signalled = RtWaitForSingleObject(event, 0);
            reset = RtResetEvent(event);
            timedOut = RtWaitForSingleObject(event, 1);
            printed = RtPrintf("%s", "");
        },
        [&] {
            EXPECT_TRUE(set == 1 || set == 0) << set;
            EXPECT_TRUE(signalled == RT_WAIT_OBJECT_0 || signalled == RT_WAIT_FAILED);
            EXPECT_TRUE(reset == 1 || reset == 0) << reset;
            EXPECT_TRUE(timedOut == RT_WAIT_TIMEOUT || timedOut == RT_WAIT_FAILED);
            EXPECT_TRUE(printed == 0 || printed == -1) << printed;
        });
    EXPECT_EQ(RtSetEvent(event), 1);
    EXPECT_EQ(RtWaitForSingleObject(event, 0), RT_WAIT_OBJECT_0);

    int32_t removed = -5;
    const int removeFaults =
        EveryFault([&] { removed = RtStandInRemoveNamespace(ns_.Name().c_str()); },
                   [&] { EXPECT_GE(removed, -1); });
    EXPECT_GT(removeFaults, 0) << "no allocation failed: the test tested nothing";

    int32_t closed = -5;
    EveryFault([&] { closed = RtCloseHandle(event); },
               [&] { EXPECT_TRUE(closed == 1 || closed == 0) << closed; });
    EXPECT_EQ(RtCloseHandle(event), 0) << "the handle stayed open";
}

}  // namespace
}  // namespace vekps::test
