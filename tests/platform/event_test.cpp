// Named manual-reset events of the stand-in real-time extension.
#include "standin_test.h"
#include "support/no_system_calls.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vekps::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// An event handle that is closed at the end of the scope.
class Event {
  public:
    explicit Event(RtHandle handle) : handle_(handle) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (handle_ != nullptr) {
            RtCloseHandle(handle_);
        }
    }
    static Event Create(int32_t initialState, const char* name = "VEK_SYS_TO_PS_EVENT") {
        return Event(RtCreateEventA(nullptr, 1, initialState, name));
    }
    static Event Open(const char* name = "VEK_SYS_TO_PS_EVENT") {
        return Event(RtOpenEventA(0, 0, name));
    }
    RtHandle Get() const { return handle_; }
    uint32_t Wait(uint32_t ms) const { return RtWaitForSingleObject(handle_, ms); }

  private:
    RtHandle handle_;
};

using EventTest = StandInTest;

// Sets the stand-in's spin window (microseconds) for the handles opened in this scope and by
// the peers started in it; the variable is removed again at the end.
class ScopedSpinWindow {
  public:
    explicit ScopedSpinWindow(const char* micros) { ::setenv("RTAPI_EVENT_SPIN_US", micros, 1); }
    ScopedSpinWindow(const ScopedSpinWindow&) = delete;
    ScopedSpinWindow& operator=(const ScopedSpinWindow&) = delete;
    ~ScopedSpinWindow() { ::unsetenv("RTAPI_EVENT_SPIN_US"); }
};

TEST_F(EventTest, InitialStateIsHonouredAndKeptWhenCreatedAgain) {
    struct Case {
        int32_t first;
        int32_t second;  // the initial state of a second create of the same name: ignored
        uint32_t expected;
    };
    for (const Case c : {Case{0, 1, RT_WAIT_TIMEOUT}, Case{1, 0, RT_WAIT_OBJECT_0},
                         Case{7, 0, RT_WAIT_OBJECT_0}}) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        const Event first = Event::Create(c.first);
        ASSERT_NE(first.Get(), nullptr);
        EXPECT_EQ(first.Wait(0), c.expected);
        const Event second = Event::Create(c.second);
        ASSERT_NE(second.Get(), nullptr);
        EXPECT_EQ(second.Wait(0), c.expected);
        EXPECT_EQ(first.Wait(0), c.expected);
        RtStandInRemoveNamespace(ns_.Name().c_str());
    }
}

TEST_F(EventTest, StaysSetAcrossWaitsUntilReset) {
    const Event event = Event::Create(0);
    const Event other = Event::Open();
    ASSERT_NE(event.Get(), nullptr);
    ASSERT_NE(other.Get(), nullptr);
    EXPECT_EQ(RtSetEvent(event.Get()), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(event.Wait(0), RT_WAIT_OBJECT_0);
        EXPECT_EQ(other.Wait(RT_INFINITE), RT_WAIT_OBJECT_0);
        EXPECT_EQ(other.Wait(1000), RT_WAIT_OBJECT_0);
    }
    EXPECT_EQ(RtSetEvent(other.Get()), 1);  // setting a set event changes nothing
    EXPECT_EQ(RtResetEvent(other.Get()), 1);
    EXPECT_EQ(event.Wait(0), RT_WAIT_TIMEOUT);
    EXPECT_EQ(RtResetEvent(event.Get()), 1);  // nor does resetting a reset one
    EXPECT_EQ(other.Wait(10), RT_WAIT_TIMEOUT);
}

TEST_F(EventTest, OpenOfMissingEventAndAutoResetFail) {
    EXPECT_EQ(Event::Open().Get(), nullptr);
    EXPECT_EQ(RtCreateEventA(nullptr, 0, 0, "VEK_SYS_TO_PS_EVENT"), nullptr);
    EXPECT_EQ(Event::Open().Get(), nullptr) << "a refused auto-reset create left an event";
    EXPECT_TRUE(NamespaceFiles(ns_.Name()).empty());
}

TEST_F(EventTest, InvalidNamesAreRejected) {
    const std::string tooLong(161, 'e');
    for (const char* name : {static_cast<const char*>(nullptr), "", "VEK/EVENT", tooLong.c_str()}) {
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        EXPECT_EQ(RtCreateEventA(nullptr, 1, 0, name), nullptr);
        EXPECT_EQ(RtOpenEventA(0, 0, name), nullptr);
    }
    EXPECT_TRUE(NamespaceFiles(ns_.Name()).empty());
}

// Shared memories and events are separate kinds of object: the same name is two objects, and
// a handle of one kind is no handle of the other.
TEST_F(EventTest, SharedMemoryIsNoEvent) {
    const Region region = Region::Create("VEK_PS", 64);
    ASSERT_NE(region.handle, nullptr);
    EXPECT_EQ(Event::Open("VEK_PS").Get(), nullptr);
    const Event event = Event::Create(1, "VEK_PS");
    ASSERT_NE(event.Get(), nullptr);
    EXPECT_EQ(region.bytes[0], 0) << "the event's word landed in the shared memory";

    for (const RtHandle notAnEvent :
         {region.handle, static_cast<RtHandle>(nullptr), reinterpret_cast<RtHandle>(~uintptr_t{0}),
          reinterpret_cast<RtHandle>(uintptr_t{0x7FFF0000})}) {
        EXPECT_EQ(RtWaitForSingleObject(notAnEvent, 0), RT_WAIT_FAILED);
        EXPECT_EQ(RtWaitForSingleObject(notAnEvent, RT_INFINITE), RT_WAIT_FAILED);
        EXPECT_EQ(RtSetEvent(notAnEvent), 0);
        EXPECT_EQ(RtResetEvent(notAnEvent), 0);
    }
    const RtHandle closed = RtCreateEventA(nullptr, 1, 1, "VEK_CLOSED");
    ASSERT_EQ(RtCloseHandle(closed), 1);
    EXPECT_EQ(RtWaitForSingleObject(closed, 0), RT_WAIT_FAILED);
    EXPECT_EQ(RtSetEvent(closed), 0);
}

TEST_F(EventTest, WaitOnUnsetEventTimesOutNotBefore) {
    const Event event = Event::Create(0);
    ASSERT_NE(event.Get(), nullptr);
    for (const uint32_t ms : {1u, 60u}) {
        const auto start = steady_clock::now();
        EXPECT_EQ(event.Wait(ms), RT_WAIT_TIMEOUT);
        EXPECT_GE(steady_clock::now() - start, milliseconds(ms)) << "returned before its time";
    }
}

// A waiter that sleeps in another thread, in the same process or another, is woken by a set.
TEST_F(EventTest, SetWakesAWaiterInAnotherThread) {
    const Event event = Event::Create(0);
    ASSERT_NE(event.Get(), nullptr);
    auto waiter = std::async(std::launch::async, [] {
        const Event mine = Event::Open();
        return mine.Wait(RT_INFINITE);
    });
    std::this_thread::sleep_for(milliseconds(50));  // let the waiter reach its sleep
    ASSERT_EQ(waiter.wait_for(milliseconds(0)), std::future_status::timeout)
        << "the wait returned before the event was set";
    EXPECT_EQ(RtSetEvent(event.Get()), 1);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), RT_WAIT_OBJECT_0);
}

// Exit codes: 0 woken, 1 timed out, 2 no event to open.
VEKPS_PEER_ROLE(wait_for_event) {
    const Event event = Event::Open(args.at(0).c_str());
    if (event.Get() == nullptr) {
        return 2;
    }
    return event.Wait(20000) == RT_WAIT_OBJECT_0 ? 0 : 1;
}

TEST_F(EventTest, SetWakesWaitersInOtherProcesses) {
    const Event event = Event::Create(0, "VEK_PS_TO_SYS_EVENT");
    ASSERT_NE(event.Get(), nullptr);
    PeerProcess first = PeerProcess::Start("wait_for_event", {"VEK_PS_TO_SYS_EVENT"});
    PeerProcess second = PeerProcess::Start("wait_for_event", {"VEK_PS_TO_SYS_EVENT"});
    std::this_thread::sleep_for(milliseconds(200));  // let both peers reach their sleep
    EXPECT_EQ(RtSetEvent(event.Get()), 1);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
}

// Closing the handle that a wait uses must not pull the mapping from under the wait: the
// waiter is still woken through the object's other handle.
TEST_F(EventTest, CloseDuringWaitLeavesTheWaitWorking) {
    const Event setter = Event::Create(0);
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

// Win32 releases every waiter at the moment of a set, so a waiter sees the set even when the
// other side resets the event at once, before the waiter runs; a passive observer of the
// handshake relies on it. Both while the waiters still spin and once they sleep.
TEST_F(EventTest, SetFollowedAtOnceByResetReleasesEveryWaiter) {
    struct Case {
        const char* phase;
        const char* spinMicros;
    };
    for (const Case c : {Case{"asleep", "0"}, Case{"spinning", "1000000"}}) {
        SCOPED_TRACE(c.phase);
        const ScopedSpinWindow window(c.spinMicros);
        const Event event = Event::Create(0);
        ASSERT_NE(event.Get(), nullptr);
        auto waiter = std::async(std::launch::async, [] {
            const Event mine = Event::Open();
            return mine.Wait(5000);
        });
        PeerProcess peer = PeerProcess::Start("wait_for_event", {"VEK_SYS_TO_PS_EVENT"});
        std::this_thread::sleep_for(milliseconds(200));  // let both waiters reach their wait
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

// The spin window never stretches a wait past its time-out.
TEST_F(EventTest, SpinWindowLongerThanTheTimeOutEndsAtTheTimeOut) {
    const ScopedSpinWindow window("1000000");
    const Event event = Event::Create(0);
    ASSERT_NE(event.Get(), nullptr);
    const auto start = steady_clock::now();
    EXPECT_EQ(event.Wait(60), RT_WAIT_TIMEOUT);
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(60));
    EXPECT_LT(elapsed, milliseconds(900)) << "the wait spun out the whole window";
}

// With nobody asleep on the event, set, reset and a wait that finds the event signalled stay
// in user space: the kernel would kill the child at the first system call.
TEST_F(EventTest, SetResetAndSignalledWaitMakeNoSystemCallWhileNobodySleeps) {
    VEKPS_SKIP_WITHOUT_STRICT_MODE();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime makes system calls of its own inside the stand-in's calls (it
    // probes memory through a pipe), which strict mode would take for the stand-in's; the
    // default build runs this test.
    GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
    const Event event = Event::Create(0);
    ASSERT_NE(event.Get(), nullptr);
    const RtHandle handle = event.Get();
    EXPECT_EQ(RunWithoutSystemCalls([handle] {
                  bool ok = true;
                  for (int i = 0; i < 100; ++i) {
                      ok = ok && RtSetEvent(handle) == 1 &&
                           RtWaitForSingleObject(handle, RT_INFINITE) == RT_WAIT_OBJECT_0 &&
                           RtResetEvent(handle) == 1 &&
                           RtWaitForSingleObject(handle, 0) == RT_WAIT_TIMEOUT;
                  }
                  return ok;
              }),
              Outcome::Finished);
    // The same harness does notice a set that has to wake a sleeper.
    auto sleeper = std::async(std::launch::async, [] {
        const ScopedSpinWindow window("0");
        const Event mine = Event::Open();
        return mine.Wait(5000);
    });
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(RunWithoutSystemCalls([handle] { return RtSetEvent(handle) == 1; }), Outcome::Killed);
    EXPECT_EQ(RtSetEvent(handle), 1);
    EXPECT_EQ(sleeper.get(), RT_WAIT_OBJECT_0);
}

std::atomic<int> signalsCaught{0};
void CountSignal(int) {
    signalsCaught.fetch_add(1);
}

// Signals interrupt the sleep with EINTR (signal(7), a handler without SA_RESTART); the wait
// must sleep on to its deadline instead of failing or returning early.
TEST_F(EventTest, SignalsDoNotCutAWaitShort) {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    const Event event = Event::Create(0);
    ASSERT_NE(event.Get(), nullptr);
    std::atomic<bool> signalling{true};
    std::promise<pthread_t> waiterThread;
    auto waiterId = waiterThread.get_future();
    auto waiter = std::async(std::launch::async, [&] {
        waiterThread.set_value(::pthread_self());
        const auto start = steady_clock::now();
        const uint32_t result = event.Wait(300);
        // pthread_kill(3) must never reach a thread that is gone, even when the wait fails.
        while (signalling.load()) {
            std::this_thread::yield();
        }
        return std::pair{result, steady_clock::now() - start};
    });
    const pthread_t thread = waiterId.get();
    signalsCaught = 0;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(milliseconds(30));
        ::pthread_kill(thread, SIGUSR1);
    }
    signalling = false;
    const auto [result, elapsed] = waiter.get();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(signalsCaught.load(), 0);
    EXPECT_EQ(result, RT_WAIT_TIMEOUT);
    EXPECT_GE(elapsed, milliseconds(300));
}

}  // namespace
}  // namespace vekps::test
