#include "controller/controller_link.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/stop.h"
#include "link_objects.h"

namespace vekctl {

namespace {

// How long one wait for an echo lasts at most, so that a stop ends the wait promptly.
constexpr uint32_t WaitSliceMs = 50;

// What the observer asks for; the stand-ins map every view for reading and writing anyway, and
// the observer's own code never stores.
constexpr uint32_t ObserverAccess = RT_SHM_MAP_READ;
constexpr uint32_t ControllerAccess = RT_SHM_MAP_READ | RT_SHM_MAP_WRITE;

// The command that every vek-controller process runs (/proc/<pid>/comm).
constexpr const char* ToolCommand = "vek-controller";

// Why an object could not be opened: status's verdict on it when it exists and is refused
// (a FIFO, another user's file, ...), or that it is missing and how to start a link.
std::string Unopened(const char* name, OpenMode mode) {
    const std::string ns = ControllerLink::NamespaceName();
    for (const vekps::tools::LinkObject& object : vekps::tools::InspectLink(ns)) {
        if (object.name == name && object.exists && !object.healthy) {
            return std::string(name) + " in namespace '" + ns + "' is refused: " + object.verdict;
        }
    }
    if (mode == OpenMode::Control) {
        return std::string("cannot open or create ") + name + " in namespace '" + ns + "'";
    }
    return std::string("no link: ") + name + " does not exist in namespace '" + ns +
           "' (start a path server, or `vek-controller hold`, with the same RTAPI_NAMESPACE)";
}

}  // namespace

std::string ControllerLink::NamespaceName() {
    return vekps::tools::NamespaceOfEnvironment();
}

std::string ControllerLink::NamespaceHint() const {
    return " (is a path server running with the same RTAPI_NAMESPACE? this is '" + namespace_ +
           "')";
}

std::string ControllerLink::NoEcho(std::optional<int32_t> code, uint32_t timeoutMs) const {
    return "no echo" + (code ? " of " + std::to_string(*code) : std::string()) + " within " +
           std::to_string(timeoutMs) + " ms" + NamespaceHint();
}

bool ControllerLink::NoPathServerHolds() {
    const auto holders = vekps::tools::HoldersBesides(NamespaceName(), ToolCommand);
    return holders && holders->empty();
}

ControllerLink::ControllerLink(OpenMode mode) : mode_(mode) {
    if (std::string why; !vekps::tools::ValidNamespaceName(NamespaceName(), &why)) {
        throw UsageError("RTAPI_NAMESPACE '" + Excerpt(NamespaceName()) + "': " + why);
    }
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
    const uint32_t access = mode == OpenMode::Observe ? ObserverAccess : ControllerAccess;
    // Each block that exists is judged by Init's rule right after its open, and both are
    // opened before anything is created: a block too small for the link is refused before
    // this tool has created or written anything, since every store into it would land past
    // its view.
    for (const Region& region : regions) {
        void* location = nullptr;
        *region.handle = RtOpenSharedMemoryA(access, 0, region.name, &location);
        if (*region.handle != nullptr) {
            Adopt(region.name, region.size, location, region.words);
        } else if (mode == OpenMode::Observe) {
            Release();
            throw Failure(Unopened(region.name, mode));
        }
    }
    for (const Region& region : regions) {
        if (*region.handle != nullptr) {
            continue;
        }
        // Created at its size; the zero fill of a new region comes from the system.
        void* location = nullptr;
        *region.handle =
            RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, region.size, region.name, &location);
        if (*region.handle == nullptr) {
            Release();
            throw Failure(Unopened(region.name, mode));
        }
        // A create that met a region made under the name meanwhile maps that one instead.
        Adopt(region.name, region.size, location, region.words);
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
        if (*event.handle == nullptr && mode == OpenMode::Control) {
            *event.handle = RtCreateEventA(nullptr, 1, 0, event.name);
        }
        if (*event.handle == nullptr) {
            Release();
            throw Failure(Unopened(event.name, mode));
        }
    }
}

void ControllerLink::Adopt(const char* name, uint32_t size, void* location, int32_t** words) {
    if (location == nullptr) {
        Release();
        throw Failure(std::string("cannot map ") + name);
    }
    if (const auto refused = vekps::tools::RefusedView(location, size)) {
        Release();
        throw Failure(std::string(name) + " is " + *refused);
    }
    *words = static_cast<int32_t*>(location);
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
        throw InternalError("an observer never writes to the link");
    }
}

void ControllerLink::Post(int32_t code) {
    RequireController();
    RtResetEvent(psToSysEvent_);
    Store(control_[vekps::CommandCodeWord], code);
    RtSetEvent(sysToPsEvent_);
}

std::optional<int32_t> ControllerLink::WaitEcho(uint32_t timeoutMs) {
    RequireController();
    if (RtWaitForSingleObject(psToSysEvent_, timeoutMs) != RT_WAIT_OBJECT_0) {
        return std::nullopt;
    }
    const int32_t echo = Load(control_[vekps::EchoCodeWord]);
    RtResetEvent(psToSysEvent_);
    return echo;
}

std::optional<int32_t> PostUntilAnswered(ControllerLink& link, int32_t code,
                                         const AnswerWait& wait) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(wait.timeoutMs);
    // Milliseconds until a moment, at least 0 and, for a wait that a stop may end, at most a
    // slice.
    const int64_t longest = wait.stoppable ? WaitSliceMs : int64_t{wait.timeoutMs};
    const auto slice = [longest](Clock::time_point to) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(to - Clock::now()).count();
        return static_cast<uint32_t>(std::clamp<int64_t>(left, 0, longest));
    };
    for (;;) {
        link.Post(code);
        const auto repost =
            wait.repostMs != 0 ? Clock::now() + std::chrono::milliseconds(wait.repostMs) : until;
        for (;;) {
            const auto echo = link.WaitEcho(slice(std::min(repost, until)));
            if (echo && (!wait.sameCode || *echo == code)) {
                return echo;
            }
            if (Clock::now() >= until || (wait.stoppable && StopRequested())) {
                return std::nullopt;
            }
            if (Clock::now() >= repost) {
                break;
            }
        }
    }
}

}  // namespace vekctl
