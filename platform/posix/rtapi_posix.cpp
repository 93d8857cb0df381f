/*
 * rtapi_posix.cpp: the operations of the stand-in real-time extension on POSIX shared memory
 * (Linux), over the named objects (named_object.cpp), the shared memories (shared_memory.cpp)
 * and the events (event.cpp). Every operation turns what fails inside it, exceptions
 * included, into its error value.
 *
 * Handles
 *   Handles are small integers from a process-wide counter, never 0, never (void*)-1 and never
 *   reused, so a stale handle can only be unknown, never someone else's object. The table holds
 *   shared_ptr: a wait keeps its object, and so its mapping, alive while another thread closes
 *   the handle.
 */
#include "event.h"
#include "named_object.h"
#include "rtapi.h"
#include "rtapi_standin.h"
#include "shared_memory.h"
#include "standin_common.h"
#include "standin_names.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

using rtapi_posix::Object;
using rtapi_standin::Kind;

rtapi_standin::HandleTable<Object>& Handles() {
    return rtapi_standin::ProcessHandles<Object>();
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

RtHandle Register(std::shared_ptr<Object> object) {
    return object ? Handles().Add(std::move(object)) : nullptr;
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
        return RegisterRegion(rtapi_posix::OpenSharedMemory(name, location), location);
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
        return RegisterRegion(
            rtapi_posix::CreateSharedMemory(name, maximumSizeHigh, maximumSizeLow, location),
            location);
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
        return Register(rtapi_posix::OpenEvent(name));
    } catch (...) {
        return nullptr;
    }
}

RtHandle RTAPI_CALL RtCreateEventA(void* securityAttributes, int32_t manualReset,
                                   int32_t initialState, const char* name) {
    static_cast<void>(securityAttributes);
    try {
        return Register(rtapi_posix::CreateEvent(name, manualReset, initialState));
    } catch (...) {
        return nullptr;
    }
}

int32_t RTAPI_CALL RtSetEvent(RtHandle event) {
    try {
        const auto object = Handles().Find(event, Kind::Event);
        if (!object) {
            return 0;
        }
        rtapi_posix::SetEvent(*object);
        return 1;
    } catch (...) {
        return 0;
    }
}

int32_t RTAPI_CALL RtResetEvent(RtHandle event) {
    try {
        const auto object = Handles().Find(event, Kind::Event);
        if (!object) {
            return 0;
        }
        rtapi_posix::ResetEvent(*object);
        return 1;
    } catch (...) {
        return 0;
    }
}

uint32_t RTAPI_CALL RtWaitForSingleObject(RtHandle object, uint32_t milliseconds) {
    try {
        // The shared_ptr keeps the mapping alive for the whole wait, even when another thread
        // closes the handle meanwhile.
        const auto event = Handles().Find(object, Kind::Event);
        return event ? rtapi_posix::WaitForEvent(*event, milliseconds) : RT_WAIT_FAILED;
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
        return rtapi_posix::RemoveNamespace(namespaceName);
    } catch (...) {
        return -1;
    }
}
}  // extern "C"
