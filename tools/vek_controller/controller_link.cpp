/*
 * Opens the two shared-memory regions and two events of the link, and trades command codes and
 * echoes with a path server through them. Construction fills the handles and word pointers that
 * the other methods rely on, or throws with everything released. A post stores its code in the
 * control block and sets one event; the answer shows as a set of the other event, after which the
 * echo is read from the same block. The methods that store, post or take an echo refuse an
 * observer.
 */
#include "controller_link.h"

#include <cstdlib>

#include "cli_error.h"

namespace vekctl {

namespace {

// An index into control_, which points to 32-bit words, hence the division: a byte offset of 8
// would be word 2.
constexpr uint32_t CommandCodeWord = offsetof(vekps::ControlBlock, CommandCode) / 4;
constexpr uint32_t EchoCodeWord = offsetof(vekps::ControlBlock, EchoCode) / 4;

// What the observer asks for; the stand-ins map every view for reading and writing anyway, and
// the observer's own code never stores.
constexpr uint32_t ObserverAccess = RT_SHM_MAP_READ;
constexpr uint32_t ControllerAccess = RT_SHM_MAP_READ | RT_SHM_MAP_WRITE;

std::string Missing(const char* name) {
    return std::string("no link: ") + name + " does not exist in namespace '" +
           ControllerLink::NamespaceName() +
           "' (start a path server, or `vek-controller hold`, with the same RTAPI_NAMESPACE)";
}

}  // namespace

std::string ControllerLink::NamespaceName() {
    const char* name = std::getenv("RTAPI_NAMESPACE");
    return name == nullptr || *name == '\0' ? "default" : name;
}

ControllerLink::ControllerLink(OpenMode mode) : mode_(mode) {
    // The order matters only for the messages; every object is released again on a failure.
    struct Region {
        const char* name;
        uint32_t size;
        RtHandle* handle;
        int32_t** words;
    };
    const Region regions[] = {
        {vekps::ControlMemoryName, vekps::ControlBlockSize, &controlMemory_, &control_},
        {vekps::DataMemoryName, vekps::DataBlockSize, &dataMemory_, &data_},
    };
    for (const Region& region : regions) {
        void* location = nullptr;
        const uint32_t access = mode == OpenMode::Observe ? ObserverAccess : ControllerAccess;
        *region.handle = RtOpenSharedMemoryA(access, 0, region.name, &location);
        if (*region.handle == nullptr && mode == OpenMode::Control) {
            // Created at its size; the zero fill of a new region comes from the system.
            *region.handle =
                RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, region.size, region.name, &location);
        }
        if (*region.handle == nullptr || location == nullptr) {
            // The throw below leaves the constructor, so the destructor will not run: whatever was
            // opened so far has to be closed here.
            Release();
            if (mode == OpenMode::Observe) {
                throw Failure(Missing(region.name));
            }
            throw Failure(std::string("cannot open or create ") + region.name);
        }
        *region.words = static_cast<int32_t*>(location);
    }
    struct Event {
        const char* name;
        RtHandle* handle;
    };
    const Event events[] = {
        {vekps::PsToSysEventName, &psToSysEvent_},
        {vekps::SysToPsEventName, &sysToPsEvent_},
    };
    for (const Event& event : events) {
        *event.handle = RtOpenEventA(0, 0, event.name);
        // Manual-reset (1) and not set at first (0): once set, the event stays set until
        // RtResetEvent, and a wait does not consume it.
        if (*event.handle == nullptr && mode == OpenMode::Control) {
            *event.handle = RtCreateEventA(nullptr, 1, 0, event.name);
        }
        if (*event.handle == nullptr) {
            Release();
            if (mode == OpenMode::Observe) {
                throw Failure(Missing(event.name));
            }
            throw Failure(std::string("cannot open or create ") + event.name);
        }
    }
}

ControllerLink::~ControllerLink() {
    Release();
}

void ControllerLink::Release() {
    for (RtHandle* handle : {&controlMemory_, &dataMemory_, &psToSysEvent_, &sysToPsEvent_}) {
        if (*handle != nullptr) {
            RtCloseHandle(*handle);
            *handle = nullptr;
        }
    }
    control_ = nullptr;
    data_ = nullptr;
}

// A wait of 0 ms only polls; a failed wait also reads as false.
bool ControllerLink::Signalled(LinkEvent event) const {
    return RtWaitForSingleObject(EventHandle(event), 0) == RT_WAIT_OBJECT_0;
}

uint32_t ControllerLink::Wait(LinkEvent event, uint32_t timeoutMs) const {
    return RtWaitForSingleObject(EventHandle(event), timeoutMs);
}

void ControllerLink::StoreDataWord(uint32_t word, int32_t value) {
    RequireController();
    Store(data_[word], value);
}

void ControllerLink::RequireController() const {
    if (mode_ != OpenMode::Control) {
        throw Failure("internal error: an observer never writes to the link");
    }
}

void ControllerLink::Post(int32_t code) {
    RequireController();
    // Reset before the code is announced: this drops an answer left from an earlier post, whereas
    // a reset after the RtSetEvent below could erase the answer to this one.
    RtResetEvent(psToSysEvent_);
    Store(control_[CommandCodeWord], code);
    // Set last, so that a path server woken by it finds the new code already stored.
    RtSetEvent(sysToPsEvent_);
}

// Returns nothing on a time-out or a failed wait. Otherwise the echo is taken and the event reset,
// so one answer does not satisfy two waits.
std::optional<int32_t> ControllerLink::WaitEcho(uint32_t timeoutMs) {
    RequireController();
    if (RtWaitForSingleObject(psToSysEvent_, timeoutMs) != RT_WAIT_OBJECT_0) {
        return std::nullopt;
    }
    const int32_t echo = Load(control_[EchoCodeWord]);
    RtResetEvent(psToSysEvent_);
    return echo;
}

}  // namespace vekctl
