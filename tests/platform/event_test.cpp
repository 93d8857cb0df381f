// Named manual-reset events of the POSIX stand-in: its spin window, the waits that make no
// system call, and signals. The contract that both stand-ins keep is in conformance_test.cpp.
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
