// EventCounts on Linux: read-only mappings of the POSIX stand-in's event files, whose words an
// observer may read (RtStandInEventWords of rtapi_standin.h).
#include "event_counts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "link_objects_common.h"
#include "rtapi_standin.h"

namespace vekps::tools {
namespace {

constexpr std::size_t EventBytes = sizeof(RtStandInEventWords);
// words_ point at the mapping's start, which munmap(2) takes back.
static_assert(offsetof(RtStandInEventWords, sequence) == 0);

}  // namespace

EventCounts::EventCounts(const std::string& ns) {
    const LinkObjectInfo* events[2] = {&PsToSysEvent, &SysToPsEvent};
    for (int i = 0; i < 2; ++i) {
        const std::string path = detail::ObjectName(ns, *events[i]);
        if (path.empty()) {
            why_ = RtStandInFind() == nullptr ? "the platform is no stand-in"
                                              : "invalid namespace name";
            Unmap();
            return;
        }
        // O_NOFOLLOW and O_NONBLOCK: a symbolic link is refused and a FIFO does not block,
        // as the stand-in refuses both.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            why_ = std::string(events[i]->name) + ": " + std::strerror(errno);
            Unmap();
            return;
        }
        struct stat status {};
        const bool statted = ::fstat(fd, &status) == 0;
        const char* refused = !statted                       ? "cannot be examined"
                              : !S_ISREG(status.st_mode)     ? "is not a regular file"
                              : status.st_uid != ::geteuid() ? "is another user's"
                              : static_cast<std::size_t>(status.st_size) < EventBytes
                                  ? "is shorter than an event's words"
                                  : nullptr;
        void* mapped = refused == nullptr
                           ? ::mmap(nullptr, EventBytes, PROT_READ, MAP_SHARED, fd, 0)
                           : MAP_FAILED;
        const int mapError = errno;
        ::close(fd);
        if (mapped == MAP_FAILED) {
            why_ =
                std::string(events[i]->name) + " " +
                (refused != nullptr ? refused
                                    : std::string("cannot be mapped: ") + std::strerror(mapError));
            Unmap();
            return;
        }
        words_[i] = &static_cast<const RtStandInEventWords*>(mapped)->sequence;
        identity_[i] = {events[i]->name, true, static_cast<uint64_t>(status.st_dev),
                        static_cast<uint64_t>(status.st_ino)};
    }
}

EventCounts::~EventCounts() {
    Unmap();
}

bool EventCounts::AwaitChange(bool psToSys, uint32_t seen, int64_t us) const {
#if defined(__linux__)
    const uint32_t* word = words_[psToSys ? 0 : 1];
    if (word == nullptr) {
        return false;
    }
    // FUTEX_WAIT only compares the word with `seen` and sleeps; it needs no write access, so it
    // works on the read-only mapping. Without FUTEX_PRIVATE_FLAG, as the stand-in's own waits
    // and wakes: the kernel keys the futex on the file's page, which both mappings share. An
    // early return (the word moved on, a signal, a wake) only ends the wait sooner.
    const timespec timeout{static_cast<time_t>(us / 1000000),
                           static_cast<long>(us % 1000000) * 1000};
    ::syscall(SYS_futex, const_cast<uint32_t*>(word), FUTEX_WAIT, seen, &timeout, nullptr, 0);
    return true;
#else
    (void)psToSys;
    (void)seen;
    (void)us;
    return false;
#endif
}

void EventCounts::Unmap() {
    for (const uint32_t*& word : words_) {
        if (word != nullptr) {
            ::munmap(const_cast<uint32_t*>(word), EventBytes);
            word = nullptr;
        }
    }
}

}  // namespace vekps::tools
