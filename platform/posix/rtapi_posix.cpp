/*
 * rtapi_posix.cpp: the stand-in real-time extension on POSIX shared memory (Linux).
 *
 * Named objects
 *   Every named object is a file in /dev/shm, the tmpfs that shm_open(3) uses on Linux:
 *     /dev/shm/rtapi.<namespace>:shm.<name>   a shared memory of the size it was created with
 *     /dev/shm/rtapi.<namespace>:evt.<name>   a manual-reset event, two 32-bit words (EventWords)
 *     /dev/shm/rtapi.<namespace>:tmp.<pid>.<n> an object being built, not yet published
 *   <namespace> comes from the RTAPI_NAMESPACE environment variable ("default" when it is unset
 *   or empty) and may only hold [A-Za-z0-9_.-]. The ':' after it can therefore never be part of
 *   a namespace, so "rtapi.a:" never matches an object of namespace "a.b" or "a:b" and the
 *   mapping from (namespace, kind, name) to a file name is one-to-one. The names and the event's
 *   words are in standin_names.h, which the tools read as well.
 *
 * Lifetime
 *   An object lives until it is removed, like any file in /dev/shm. Unlike Win32, closing the
 *   last handle does not remove it, and a process that crashes leaves its objects behind; the
 *   next process that creates the same name opens the old object with its old contents and,
 *   for an event, its old state. A stale object is removed with RtStandInRemoveNamespace(), with
 *   the rtapi_clean tool, or with `rm /dev/shm/rtapi.<namespace>:*`. Removing an object does not
 *   disturb handles that are open: unlink(2) only drops the name, the pages stay until the last
 *   mapping goes (mmap(2), shm_unlink(3)).
 *
 * Publishing
 *   A region that another process opens before it is sized would be a short mapping, and
 *   touching it raises SIGBUS (mmap(2)). So nobody ever sees an object under its final name
 *   before it is complete: it is created under a private temporary name (O_CREAT|O_EXCL), sized
 *   with ftruncate(2), which fills it with zeros, initialised, and only then given its final
 *   name with link(2). link(2) fails with EEXIST when the name exists, so of two processes
 *   creating the same object at the same moment exactly one publishes; the other throws its
 *   temporary away and opens the winner's. An opener finds either no file or a complete one.
 *
 * Tracing
 *   With RTAPI_TRACE=1 in the environment, every open or create that fails says why on standard
 *   error, one line each ("rtapi: open /dev/shm/...: owned by uid 1001, not by uid 1000"), so
 *   that an operator can tell why a link does not open: the link itself reports nothing.
 *
 * Handles
 *   Handles are small integers from a process-wide counter, never 0, never (void*)-1 and never
 *   reused, so a stale handle can only be unknown, never someone else's object. The table holds
 *   shared_ptr: a wait keeps its object, and so its mapping, alive while another thread closes
 *   the handle.
 */
#include "rtapi.h"
#include "rtapi_standin.h"
#include "standin_common.h"
#include "standin_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using rtapi_standin::Kind;
using rtapi_standin::NamespaceEnd;

constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;
// Each round of the publish loop either succeeds or loses to a publisher that succeeded, so
// more rounds than this only happen while someone removes the namespace over and over.
constexpr int MaxPublishRounds = 64;

// Calls a system call again while it fails with EINTR (signal(7): calls interrupted by a
// handler without SA_RESTART). The errno of the final failure is left for the caller.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Owns a file descriptor. close(2) is not retried on EINTR: on Linux the descriptor is
// released even then, and a retry could close one that another thread just opened.
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) {
            const int savedErrno = errno;
            ::close(fd_);
            errno = savedErrno;
        }
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

using rtapi_standin::EventWords;

constexpr uint32_t Signalled = 1u;
constexpr uint32_t OneSet = 2u;
constexpr std::size_t EventSize = rtapi_standin::EventBytes;

// The spin window of an event wait: how long a wait watches the word before it sleeps on the
// futex. A system controller usually answers within microseconds, far below the cost of a
// futex sleep and wake-up (two system calls and a trip through the scheduler), so a short spin
// saves most of a round trip; a spin that finds nothing costs the waiter the whole window of
// processor time. The default, 20 us, is about what one blocking wake-up costs on our machines:
// spinning no longer than a sleep would cost never spends more than twice the best choice made
// in hindsight, and an answer within the window comes more than ten times sooner (the figures are
// in the README). RTAPI_EVENT_SPIN_US sets it in microseconds (0: never spin; capped at one
// second), read when a handle is opened or created.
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

// One mapping of a named object. The file descriptor is closed as soon as the mapping exists:
// the mapping alone keeps the pages (mmap(2): closing the descriptor does not unmap).
class Object {
  public:
    Object(Kind kind, void* address, std::size_t length)
        : kind_(kind),
          address_(address),
          length_(length),
          spinNanos_(kind == Kind::Event ? SpinWindowNanos() : 0) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() { ::munmap(address_, length_); }

    Kind GetKind() const { return kind_; }
    void* Address() const { return address_; }
    uint32_t* EventWord() const { return &Words()->sequence; }
    uint32_t* SleepersWord() const { return &Words()->sleepers; }
    long SpinNanos() const { return spinNanos_; }

  private:
    EventWords* Words() const { return static_cast<EventWords*>(address_); }

    Kind kind_;
    void* address_;
    std::size_t length_;
    long spinNanos_;  // events only: the spin window of a wait through this handle
};

// RTAPI_TRACE=1: the open and create paths say on standard error why they failed. Read at every
// failure, like the namespace, so that a tool or test can switch it while it runs.
bool Tracing() {
    const char* value = std::getenv("RTAPI_TRACE");
    return value != nullptr && value[0] == '1' && value[1] == '\0';
}

void Trace(const char* operation, const std::string& path, const std::string& why) {
    if (*operation != '\0' && Tracing()) {
        const int savedErrno = errno;
        std::fprintf(stderr, "rtapi: %s %s: %s\n", operation, path.c_str(), why.c_str());
        errno = savedErrno;
    }
}

// Why open(2) of an object file failed, in an operator's words.
std::string OpenFailure(const std::string& path, int error) {
    if (error == ENOENT) {
        return "does not exist";
    }
    if (error == EISDIR) {
        return "not a regular file (a directory)";
    }
    if (error == ELOOP) {
        return "a symbolic link, which is never followed";
    }
    if (error == EACCES) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            return "no permission (owned by uid " + std::to_string(status.st_uid) + ", mode " +
                   mode + "; this process runs as uid " + std::to_string(::geteuid()) + ")";
        }
        return "no permission";
    }
    return std::strerror(error);
}

// The full path of a named object, or "" when the name or the namespace is invalid. The
// namespace is read from the environment at every call, because tests (and tools) change the
// variable while the process runs.
std::string ObjectPath(Kind kind, const char* name) {
    return rtapi_standin::ObjectPath(std::getenv(RTAPI_NAMESPACE_VARIABLE), kind, name);
}

// Maps the whole of an open object file at the size that fstat(2) reports. `operation` and
// `path` only name the attempt in a trace.
std::shared_ptr<Object> MapFile(Kind kind, const UniqueFd& fd, std::size_t minimumSize,
                                const char* operation, const std::string& path) {
    struct stat status {};
    if (RetryOnEintr([&] { return ::fstat(fd.Get(), &status); }) != 0) {
        Trace(operation, path, std::strerror(errno));
        return nullptr;
    }
    // Refuse what we did not create: /dev/shm is world-writable, and a file that another user
    // planted there under our name must not become our link's memory.
    if (!S_ISREG(status.st_mode)) {
        Trace(operation, path, "not a regular file");
        errno = EACCES;
        return nullptr;
    }
    if (status.st_uid != ::geteuid()) {
        Trace(operation, path,
              "owned by uid " + std::to_string(status.st_uid) + ", not by uid " +
                  std::to_string(::geteuid()));
        errno = EACCES;
        return nullptr;
    }
    if (status.st_size <= 0 || static_cast<uintmax_t>(status.st_size) < minimumSize) {
        Trace(operation, path,
              "too small: " + std::to_string(status.st_size) + " bytes, " +
                  std::to_string(minimumSize) + " needed");
        errno = EINVAL;
        return nullptr;
    }
    const auto length = static_cast<std::size_t>(status.st_size);
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (address == MAP_FAILED) {
        Trace(operation, path, std::string("cannot map: ") + std::strerror(errno));
        return nullptr;
    }
    return std::make_shared<Object>(kind, address, length);
}

// Opens a published object; nullptr with errno ENOENT when there is none.
std::shared_ptr<Object> OpenPublished(Kind kind, const std::string& path, std::size_t minimumSize,
                                      const char* operation) {
    // O_NOFOLLOW: a symbolic link planted in the world-writable directory is not followed.
    const UniqueFd fd(
        RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd.Valid()) {
        Trace(operation, path, OpenFailure(path, errno));
        return nullptr;
    }
    return MapFile(kind, fd, minimumSize, operation, path);
}

// Creates a file under a name of its own in the object's namespace; *tmpPath receives it.
int CreateTemporary(const std::string& path, std::string* tmpPath) {
    static std::atomic<uint64_t> counter{0};
    // The temporary lives in the same namespace as the object, so that removing a namespace
    // also removes what a process that crashed while publishing left behind.
    const std::size_t prefixEnd = path.find(NamespaceEnd) + 1;
    for (;;) {
        *tmpPath = path.substr(0, prefixEnd) + "tmp." + std::to_string(::getpid()) + "." +
                   std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        const int fd = RetryOnEintr([&] {
            return ::open(tmpPath->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          OwnerOnly);
        });
        // EEXIST: a stale temporary of an earlier process with our pid; take the next number.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
}

// Opens the object of that name, or creates it at `size` bytes when there is none. For an
// event, `initialWord` is stored before the event is published.
std::shared_ptr<Object> OpenOrCreate(Kind kind, const std::string& path, std::size_t size,
                                     uint32_t initialWord) {
    constexpr const char* Operation = "create";
    for (int round = 0; round < MaxPublishRounds; ++round) {
        // A region that exists but is smaller than asked for is refused rather than mapped:
        // the caller would write past its end. A name that does not exist yet is no failure
        // of the create, so it is not traced.
        struct stat status {};
        const bool present = ::lstat(path.c_str(), &status) == 0;
        if (auto existing = OpenPublished(kind, path, size, present ? Operation : "");
            existing || errno != ENOENT) {
            return existing;
        }
        std::string tmpPath;
        const UniqueFd fd(CreateTemporary(path, &tmpPath));
        if (!fd.Valid()) {
            Trace(Operation, path, std::string("cannot create a file: ") + std::strerror(errno));
            return nullptr;
        }
        // The umask may have removed bits from the mode given to open(2) (umask(2)); fchmod(2)
        // sets owner read/write exactly, whatever the umask.
        std::shared_ptr<Object> created;
        if (::fchmod(fd.Get(), OwnerOnly) == 0 &&
            RetryOnEintr([&] { return ::ftruncate(fd.Get(), static_cast<off_t>(size)); }) == 0) {
            created = MapFile(kind, fd, size, Operation, path);
        } else {
            Trace(Operation, path,
                  std::string("cannot size the new object: ") + std::strerror(errno));
        }
        if (created && kind == Kind::Event) {
            std::atomic_ref<uint32_t>(*created->EventWord())
                .store(initialWord, std::memory_order_release);
        }
        const int linked = created ? ::link(tmpPath.c_str(), path.c_str()) : -1;
        const int linkErrno = errno;
        ::unlink(tmpPath.c_str());
        if (linked == 0) {
            return created;
        }
        // EEXIST: another creator published first; open theirs in the next round. ENOENT: our
        // temporary was removed with its namespace under our feet; build it again.
        if (!created || (linkErrno != EEXIST && linkErrno != ENOENT)) {
            if (created) {
                Trace(Operation, path, std::string("cannot publish: ") + std::strerror(linkErrno));
            }
            errno = linkErrno;
            return nullptr;
        }
    }
    Trace(Operation, path, "the name was removed and published again too often");
    return nullptr;
}

using HandleTable = rtapi_standin::HandleTable<Object>;

// Never destroyed: threads that are still waiting while the process exits must not find the
// table gone.
HandleTable& Handles() {
    static HandleTable* const table = new HandleTable;
    return *table;
}

// Gives a mapped region a handle and its address to the caller; nullptr, with *location left
// alone, when there is no region or no handle for it.
RtHandle RegisterRegion(std::shared_ptr<Object> region, void** location) {
    if (!region) {
        return nullptr;
    }
    void* const address = region->Address();
    const RtHandle handle = Handles().Add(std::move(region));
    if (handle != nullptr) {
        *location = address;
    }
    return handle;
}

std::shared_ptr<Object> FindEvent(RtHandle handle) {
    return Handles().Find(handle, Kind::Event);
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

// Watches the word until it leaves `begin` or the window (cut to the deadline) has passed.
// clock_gettime(2) on CLOCK_MONOTONIC is answered by the vDSO without a system call, and is
// asked only every few dozen rounds.
bool SpinUntilChanged(const std::atomic_ref<uint32_t>& sequence, uint32_t begin, long spinNanos,
                      const timespec* deadline) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec end = NanosAfter(now, spinNanos);
    if (deadline != nullptr && Before(*deadline, end)) {
        end = *deadline;
    }
    for (;;) {
        for (int round = 0; round < 64; ++round) {
            if (sequence.load(std::memory_order_acquire) != begin) {
                return true;
            }
            CpuRelax();
        }
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (!Before(now, end)) {
            return sequence.load(std::memory_order_acquire) != begin;
        }
    }
}

uint32_t WaitForEvent(const Object& event, uint32_t milliseconds) {
    uint32_t* const word = event.EventWord();
    const std::atomic_ref<uint32_t> sequence(*word);
    const std::atomic_ref<uint32_t> sleepers(*event.SleepersWord());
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

}  // namespace

extern "C" {

RtHandle RTAPI_CALL RtOpenSharedMemoryA(uint32_t desiredAccess, int32_t inheritHandle,
                                        const char* name, void** location) {
    // Every view is mapped for reading and writing, whatever access is asked for; handles are
    // never inherited, since the stand-in starts no processes that could use them.
    static_cast<void>(desiredAccess);
    static_cast<void>(inheritHandle);
    try {
        const std::string path = ObjectPath(Kind::SharedMemory, name);
        if (path.empty() || location == nullptr) {
            Trace("open", name != nullptr ? name : "(null)", "invalid name or namespace");
            return nullptr;
        }
        return RegisterRegion(OpenPublished(Kind::SharedMemory, path, 1, "open"), location);
    } catch (...) {
        return nullptr;
    }
}

RtHandle RTAPI_CALL RtCreateSharedMemoryA(uint32_t protect, uint32_t maximumSizeHigh,
                                          uint32_t maximumSizeLow, const char* name,
                                          void** location) {
    // Every region is mapped for reading and writing; RT_PAGE_READWRITE is what the link asks
    // for, and the other protections need nothing different here.
    static_cast<void>(protect);
    try {
        const std::string path = ObjectPath(Kind::SharedMemory, name);
        if (path.empty() || location == nullptr || maximumSizeHigh != 0 || maximumSizeLow == 0) {
            Trace("create", name != nullptr ? name : "(null)", "invalid name, namespace or size");
            return nullptr;
        }
        return RegisterRegion(OpenOrCreate(Kind::SharedMemory, path, maximumSizeLow, 0), location);
    } catch (...) {
        return nullptr;
    }
}

int32_t RTAPI_CALL RtCloseHandle(RtHandle handle) {
    try {
        return Handles().Remove(handle) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

RtHandle RTAPI_CALL RtOpenEventA(uint32_t desiredAccess, int32_t inheritHandle, const char* name) {
    static_cast<void>(desiredAccess);
    static_cast<void>(inheritHandle);
    try {
        const std::string path = ObjectPath(Kind::Event, name);
        if (path.empty()) {
            Trace("open", name != nullptr ? name : "(null)", "invalid name or namespace");
            return nullptr;
        }
        auto object = OpenPublished(Kind::Event, path, EventSize, "open");
        return object ? Handles().Add(std::move(object)) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

RtHandle RTAPI_CALL RtCreateEventA(void* securityAttributes, int32_t manualReset,
                                   int32_t initialState, const char* name) {
    static_cast<void>(securityAttributes);
    try {
        // Auto-reset events would need a wake of exactly one waiter that also clears the
        // word; the link uses manual-reset events only, so they are refused, not emulated.
        const std::string path = ObjectPath(Kind::Event, name);
        if (path.empty() || manualReset == 0) {
            Trace("create", name != nullptr ? name : "(null)",
                  path.empty() ? "invalid name or namespace" : "auto-reset events are not offered");
            return nullptr;
        }
        auto object = OpenOrCreate(Kind::Event, path, EventSize, initialState != 0 ? 1u : 0u);
        return object ? Handles().Add(std::move(object)) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

int32_t RTAPI_CALL RtSetEvent(RtHandle event) {
    try {
        const auto object = FindEvent(event);
        if (!object) {
            return 0;
        }
        uint32_t* const word = object->EventWord();
        const std::atomic_ref<uint32_t> sequence(*word);
        // Signalled, and one more set. The read-modify-write orders the setter's earlier
        // writes to shared memory before the state that a waiter loads with acquire. Only when
        // somebody sleeps is the kernel asked to wake every sleeper: a set that nobody waits
        // for makes no system call. A waiter that died asleep leaves its count behind, which
        // only costs each later set a wake that finds nobody.
        uint32_t old = sequence.load(std::memory_order_relaxed);
        while (!sequence.compare_exchange_weak(old, (old | Signalled) + OneSet,
                                               std::memory_order_seq_cst,
                                               std::memory_order_relaxed)) {
        }
        if (std::atomic_ref<uint32_t>(*object->SleepersWord()).load(std::memory_order_seq_cst) !=
            0) {
            Futex(word, FUTEX_WAKE, static_cast<uint32_t>(INT_MAX), nullptr);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t RTAPI_CALL RtResetEvent(RtHandle event) {
    try {
        const auto object = FindEvent(event);
        if (!object) {
            return 0;
        }
        // The state only: the count of sets stays, so a waiter still sees a set that this
        // reset undoes before the waiter runs.
        std::atomic_ref<uint32_t>(*object->EventWord())
            .fetch_and(~Signalled, std::memory_order_release);
        return 1;
    } catch (...) {
        return 0;
    }
}

uint32_t RTAPI_CALL RtWaitForSingleObject(RtHandle object, uint32_t milliseconds) {
    try {
        // The shared_ptr keeps the mapping alive for the whole wait, even when another thread
        // closes the handle meanwhile.
        const auto event = FindEvent(object);
        return event ? WaitForEvent(*event, milliseconds) : RT_WAIT_FAILED;
    } catch (...) {
        return RT_WAIT_FAILED;
    }
}

int32_t RtPrintf(const char* format, ...) {
    if (format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(stderr, format, args);
    va_end(args);
    return written;
}

int32_t RtStandInRemoveNamespace(const char* namespaceName) {
    try {
        const std::string prefix = rtapi_standin::NamespaceFilePrefix(namespaceName);
        if (prefix.empty()) {
            return -1;
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> directory(
            ::opendir(rtapi_standin::ObjectDirectory), ::closedir);
        if (!directory) {
            return 0;
        }
        // The names are collected before any is removed: readdir(3) leaves it unspecified
        // whether entries removed during the scan are returned or skipped.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(directory.get())) {
            if (std::string_view(entry->d_name).starts_with(prefix)) {
                names.emplace_back(entry->d_name);
            }
        }
        const int directoryFd = ::dirfd(directory.get());
        int32_t removed = 0;
        for (const std::string& fileName : names) {
            // ENOENT: someone else removed it first, or it was a temporary now published.
            if (::unlinkat(directoryFd, fileName.c_str(), 0) == 0) {
                ++removed;
            }
        }
        return removed;
    } catch (...) {
        return -1;
    }
}

}  // extern "C"
