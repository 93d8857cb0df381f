// event.cpp: the named manual-reset events of the POSIX stand-in. An event is a file of two
// 32-bit words (EventWords) in /dev/shm; waiters watch the first and sleep on it with futex(2).
#include "event.h"

#include "rtapi.h"
#include "standin_names.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace rtapi_posix {
namespace {

// The shared words of a manual-reset event (standin_names.h; rtapi_standin.h says what an
// observer may know of them).
using rtapi_standin::EventWords;

constexpr uint32_t Signalled = RTAPI_STANDIN_EVENT_SIGNALLED;
constexpr uint32_t OneSet = RTAPI_STANDIN_EVENT_ONE_SET;
constexpr std::size_t EventSize = rtapi_standin::EventBytes;

// The spin window of an event wait: how long a wait watches the word before it sleeps on the
// futex. A system controller usually answers within microseconds, far below the cost of a
// futex sleep and wake-up (two system calls and a trip through the scheduler), so a short spin
// saves most of a round trip; a spin that finds nothing costs the waiter the whole window of
// processor time. The default, 20 us, is about what one blocking wake-up costs on our machines:
// spinning no longer than a sleep would cost never spends more than twice the best choice made
// in hindsight, and an answer within the window comes more than ten times sooner (the figures are
// in docs/performance.md). RTAPI_EVENT_SPIN_US sets it in microseconds (0: never spin; capped at
// one second), read when a handle is opened or created.
constexpr const char* SpinWindowVariable = "RTAPI_EVENT_SPIN_US";
constexpr long DefaultSpinMicros = 20;
constexpr long MaxSpinMicros = 1000000;

long SpinWindowNanos() {
    long micros = DefaultSpinMicros;
    if (const char* text = std::getenv(SpinWindowVariable); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value >= 0) {
            micros = value < MaxSpinMicros ? value : MaxSpinMicros;
        }
    }
    return micros * 1000L;
}

EventWords* Words(const Object& event) {
    return static_cast<EventWords*>(event.Address());
}

// futex(2) on a word in a MAP_SHARED mapping. The operations carry no FUTEX_PRIVATE_FLAG: the
// waiters and wakers are in different processes, and the kernel must key the futex on the
// shared page, not on this process's address space.
long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
}

timespec DeadlineAfter(uint32_t milliseconds) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    constexpr long NanosPerSecond = 1000000000L;
    const long nanos = now.tv_nsec + static_cast<long>(milliseconds % 1000u) * 1000000L;
    now.tv_sec += static_cast<time_t>(milliseconds / 1000u) + nanos / NanosPerSecond;
    now.tv_nsec = nanos % NanosPerSecond;
    return now;
}

timespec NanosAfter(const timespec& start, long nanos) {
    constexpr long NanosPerSecond = 1000000000L;
    timespec end = start;
    end.tv_sec += static_cast<time_t>(nanos / NanosPerSecond);
    end.tv_nsec += nanos % NanosPerSecond;
    if (end.tv_nsec >= NanosPerSecond) {
        end.tv_sec += 1;
        end.tv_nsec -= NanosPerSecond;
    }
    return end;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Tells the processor that this is a spin loop, which frees resources for the other hardware
// thread of the core and avoids the penalty of leaving the loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Rounds of watching between two looks at the clock and two yields: about 1.4 us of pause
// instructions on our machines, next to about 0.4 us for a sched_yield(2).
constexpr int RoundsPerYield = 64;

// Watches the word until it leaves `begin` or the window (cut to the deadline) has passed.
// clock_gettime(2) on CLOCK_MONOTONIC is answered by the vDSO without a system call, and is
// asked only every few dozen rounds.
//
// Between those rounds the waiter yields the processor. The peer that would answer may be
// runnable on this same processor, and then no amount of spinning can see its answer: the
// scheduler lets the peer run only once the waiter's slice is over or the waiter sleeps, so a
// pure spin would burn its whole window first, on each side of the round trip. sched_yield(2)
// hands the processor to the peer at once; on a processor where nothing else is runnable it
// returns at once and costs one system call, so the answer of a peer on another processor is
// still seen within nanoseconds, unless it lands during the call. Because the window is wall
// time, a yield that gave the processor to some unrelated task for a whole slice ends the
// spin at the next look at the clock, and the wait then sleeps on the futex, where a set
// wakes it.
bool SpinUntilChanged(const std::atomic_ref<uint32_t>& sequence, uint32_t begin, long spinNanos,
                      const timespec* deadline) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec end = NanosAfter(now, spinNanos);
    if (deadline != nullptr && Before(*deadline, end)) {
        end = *deadline;
    }
    for (;;) {
        for (int round = 0; round < RoundsPerYield; ++round) {
            if (sequence.load(std::memory_order_acquire) != begin) {
                return true;
            }
            CpuRelax();
        }
        ::sched_yield();
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (!Before(now, end)) {
            return sequence.load(std::memory_order_acquire) != begin;
        }
    }
}

}  // namespace

std::shared_ptr<Object> OpenEvent(const char* name) {
    const std::string path = ObjectPath(Kind::Event, name);
    if (path.empty()) {
        Trace("open", name != nullptr ? name : "(null)", "invalid name or namespace");
        return nullptr;
    }
    auto event = OpenPublished(Kind::Event, path, EventSize, "open");
    if (event) {
        event->SetSpinNanos(SpinWindowNanos());
    }
    return event;
}

std::shared_ptr<Object> CreateEvent(const char* name, int32_t manualReset, int32_t initialState) {
    // Auto-reset events would need a wake of exactly one waiter that also clears the word; the
    // link uses manual-reset events only, so they are refused, not emulated.
    const std::string path = ObjectPath(Kind::Event, name);
    if (path.empty() || manualReset == 0) {
        Trace("create", name != nullptr ? name : "(null)",
              path.empty() ? "invalid name or namespace" : "auto-reset events are not offered");
        return nullptr;
    }
    auto event = OpenOrCreate(Kind::Event, path, EventSize, initialState != 0 ? Signalled : 0u);
    if (event) {
        event->SetSpinNanos(SpinWindowNanos());
    }
    return event;
}

void SetEvent(const Object& event) {
    uint32_t* const word = &Words(event)->sequence;
    const std::atomic_ref<uint32_t> sequence(*word);
    // Signalled, and one more set. The read-modify-write orders the setter's earlier
    // writes to shared memory before the state that a waiter loads with acquire. Only when
    // somebody sleeps is the kernel asked to wake every sleeper: a set that nobody waits
    // for makes no system call. A waiter that died asleep leaves its count behind, which
    // only costs each later set a wake that finds nobody.
    uint32_t old = sequence.load(std::memory_order_relaxed);
    while (!sequence.compare_exchange_weak(old, (old | Signalled) + OneSet,
                                           std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
    if (std::atomic_ref<uint32_t>(Words(event)->sleepers).load(std::memory_order_seq_cst) != 0) {
        Futex(word, FUTEX_WAKE, static_cast<uint32_t>(INT_MAX), nullptr);
    }
}

void ResetEvent(const Object& event) {
    // The state only: the count of sets stays, so a waiter still sees a set that this
    // reset undoes before the waiter runs.
    std::atomic_ref<uint32_t>(Words(event)->sequence)
        .fetch_and(~Signalled, std::memory_order_release);
}

uint32_t WaitForEvent(const Object& event, uint32_t milliseconds) {
    uint32_t* const word = &Words(event)->sequence;
    const std::atomic_ref<uint32_t> sequence(*word);
    const std::atomic_ref<uint32_t> sleepers(Words(event)->sleepers);
    const uint32_t begin = sequence.load(std::memory_order_acquire);
    if ((begin & Signalled) != 0) {
        return RT_WAIT_OBJECT_0;
    }
    if (milliseconds == 0) {
        return RT_WAIT_TIMEOUT;
    }
    // From here on the wait ends when the word is no longer `begin`: bit 0 was clear, and a
    // reset only clears it, so any other value means at least one set since the wait began.
    //
    // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC (futex(2)), so a wait that
    // is woken early, by a signal (EINTR) or a wake meant for an earlier wait, simply sleeps
    // again until the same deadline: the remaining time needs no bookkeeping. A null time-out
    // sleeps without limit.
    const bool bounded = milliseconds != RT_INFINITE;
    const timespec deadline = bounded ? DeadlineAfter(milliseconds) : timespec{};
    if (event.SpinNanos() > 0 &&
        SpinUntilChanged(sequence, begin, event.SpinNanos(), bounded ? &deadline : nullptr)) {
        return RT_WAIT_OBJECT_0;
    }
    // The sleeper is counted before the word is checked once more, and the setter changes the
    // word before it reads the count, all in sequentially consistent order: either the setter
    // sees this sleeper and wakes it, or the check below (or FUTEX_WAIT's own comparison, which
    // gives EAGAIN) sees the set. No wake-up is lost.
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    uint32_t result = RT_WAIT_FAILED;
    for (;;) {
        if (sequence.load(std::memory_order_seq_cst) != begin) {
            result = RT_WAIT_OBJECT_0;
            break;
        }
        const long slept = Futex(word, FUTEX_WAIT_BITSET, begin, bounded ? &deadline : nullptr);
        if (slept == -1 && errno == ETIMEDOUT) {
            result = sequence.load(std::memory_order_acquire) != begin ? RT_WAIT_OBJECT_0
                                                                       : RT_WAIT_TIMEOUT;
            break;
        }
        if (slept == -1 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    return result;
}

}  // namespace rtapi_posix
