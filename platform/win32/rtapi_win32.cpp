/*
 * rtapi_win32.cpp: the stand-in real-time extension on Win32 named objects (rtapi_w32.dll).
 *
 * Named objects
 *   A shared memory is a named file mapping backed by the paging file (CreateFileMappingA on
 *   INVALID_HANDLE_VALUE), an event a named manual-reset event (CreateEventA). Their kernel
 *   names are
 *     Local\rtapi.<namespace>:shm.<name>
 *     Local\rtapi.<namespace>:evt.<name>
 *   <namespace> comes from the RTAPI_NAMESPACE environment variable ("default" when it is unset
 *   or empty) and may only hold [A-Za-z0-9_.-], so the ':' after it is never part of it and the
 *   mapping from (namespace, kind, name) to a kernel name is one-to-one. Win32 keeps file
 *   mappings and events in one directory of names; the kind tag keeps them apart, so the same
 *   name is two objects, as the link expects.
 *
 * Lifetime
 *   A named kernel object vanishes with its last handle (CloseHandle), also when a process
 *   ends without closing, so nothing is ever left behind and RtStandInRemoveNamespace has
 *   nothing to remove.
 *
 * Creating
 *   CreateFileMappingA and CreateEventA create the object and give it its name in one step, and
 *   open the existing object when the name exists (GetLastError() == ERROR_ALREADY_EXISTS): a
 *   file mapping keeps its size, an event its state. An opener thus never sees a region that is
 *   not yet sized. A paging-file section is zero-filled when it is created.
 *
 * Sizes
 *   MapViewOfFile with a size of 0 maps the whole section, and VirtualQuery tells the size of
 *   the view, which is the section's size rounded up to whole pages. A create that asks for
 *   more than an existing region holds is refused, since its caller would write past the end.
 *
 * Tracing
 *   With RTAPI_TRACE=1 in the environment, every open or create that fails says why on standard
 *   error, one line each, as the POSIX stand-in does.
 *
 * Handles
 *   Handles are small integers from a process-wide counter, never 0, never (void*)-1 and never
 *   reused (Win32 itself reuses handle values), so a stale handle can only be unknown, never
 *   someone else's object. The table holds shared_ptr: a wait keeps its event handle open while
 *   another thread closes ours, since closing a handle that a wait uses is undefined on Win32.
 */
#include "rtapi.h"
#include "rtapi_standin.h"
#include "standin_common.h"
#include "standin_names.h"

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

using rtapi_standin::Kind;

// One kernel handle and, for a shared memory, its view.
class Object {
  public:
    Object(Kind kind, HANDLE handle, void* view) : kind_(kind), handle_(handle), view_(view) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() {
        if (view_ != nullptr) {
            ::UnmapViewOfFile(view_);
        }
        ::CloseHandle(handle_);
    }

    Kind GetKind() const { return kind_; }
    HANDLE Handle() const { return handle_; }

  private:
    Kind kind_;
    HANDLE handle_;
    void* view_;
};

rtapi_standin::HandleTable<Object>& Handles() {
    return rtapi_standin::ProcessHandles<Object>();
}

// Gives a kernel handle, and a view when there is one, to an Object before anything else can
// fail, so that they are closed however the rest ends: when the shared_ptr cannot allocate its
// count, the unique_ptr keeps the object and closes it on the way out. nullptr, with both
// closed, when even the object cannot be allocated.
std::shared_ptr<Object> Own(Kind kind, HANDLE handle, void* view) {
    std::unique_ptr<Object> owned(new (std::nothrow) Object(kind, handle, view));
    if (!owned) {
        if (view != nullptr) {
            ::UnmapViewOfFile(view);
        }
        ::CloseHandle(handle);
        return nullptr;
    }
    return std::shared_ptr<Object>(std::move(owned));
}

// Registers an object that Own() made; nullptr when there is none or no handle for it.
RtHandle Register(std::shared_ptr<Object> object) {
    return object ? Handles().Add(std::move(object)) : nullptr;
}

// The kernel name of a named object (standin_names.h), or "" when the name or the namespace is
// invalid. The namespace is read at every call, because tests change the variable while the
// process runs, and from the process environment (GetEnvironmentVariableA), which is also what
// child processes inherit.
std::string KernelName(Kind kind, const char* name) {
    char buffer[rtapi_standin::MaxNamespaceLength + 2];
    const DWORD length =
        ::GetEnvironmentVariableA(RTAPI_NAMESPACE_VARIABLE, buffer, sizeof(buffer));
    if (length >= sizeof(buffer)) {  // too long: the call gives the size it would need
        return {};
    }
    buffer[length] = '\0';  // unset or empty (length 0): the default namespace
    return rtapi_standin::KernelName(buffer, kind, name);
}

// RTAPI_TRACE=1: the open and create paths say on standard error why they failed; read from
// the process environment at every failure.
void Trace(const char* operation, const std::string& name, const std::string& why) {
    char value[4];
    const DWORD length = ::GetEnvironmentVariableA("RTAPI_TRACE", value, sizeof value);
    if (length == 1 && value[0] == '1') {
        std::fprintf(stderr, "rtapi: %s %s: %s\n", operation, name.c_str(), why.c_str());
    }
}

// Why a Win32 open or create of a named object failed, in an operator's words.
std::string Failure(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return "does not exist";
        case ERROR_ACCESS_DENIED:
            return "no permission";
        case ERROR_INVALID_HANDLE:
            return "the name belongs to an object of another kind";
        default:
            return "error " + std::to_string(error);
    }
}

// Maps the whole of a file mapping and registers it; closes the mapping on failure. A region
// smaller than minimumSize is refused.
RtHandle MapAndRegister(HANDLE mapping, std::size_t minimumSize, void** location,
                        const char* operation, const std::string& name) {
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) {
        Trace(operation, name, "cannot map: " + Failure(::GetLastError()));
        ::CloseHandle(mapping);
        return nullptr;
    }
    auto object = Own(Kind::SharedMemory, mapping, view);
    if (!object) {
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(view, &info, sizeof(info)) != sizeof(info) ||
        info.RegionSize < minimumSize) {
        Trace(operation, name,
              "too small: " + std::to_string(info.RegionSize) + " bytes, " +
                  std::to_string(minimumSize) + " needed");
        return nullptr;
    }
    const RtHandle handle = Handles().Add(std::move(object));
    if (handle != nullptr) {
        *location = view;
    }
    return handle;
}

// The results and the time-out are Win32's own values, passed through unchanged.
static_assert(RT_INFINITE == INFINITE);
static_assert(RT_WAIT_OBJECT_0 == WAIT_OBJECT_0);
static_assert(RT_WAIT_TIMEOUT == WAIT_TIMEOUT);
static_assert(RT_WAIT_FAILED == WAIT_FAILED);

}  // namespace

extern "C" {

RtHandle RTAPI_CALL RtOpenSharedMemoryA(uint32_t desiredAccess, int32_t inheritHandle,
                                        const char* name, void** location) {
    // Views are mapped for reading and writing whatever access is asked for; our handles are
    // no kernel handles, so there is nothing to inherit.
    static_cast<void>(desiredAccess);
    static_cast<void>(inheritHandle);
    try {
        const std::string kernelName = KernelName(Kind::SharedMemory, name);
        if (kernelName.empty() || location == nullptr) {
            Trace("open", name != nullptr ? name : "(null)", "invalid name or namespace");
            return nullptr;
        }
        const HANDLE mapping =
            ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, kernelName.c_str());
        if (mapping == nullptr) {
            Trace("open", kernelName, Failure(::GetLastError()));
            return nullptr;
        }
        return MapAndRegister(mapping, 1, location, "open", kernelName);
    } catch (...) {  // std::bad_alloc: no exception leaves the platform
        return nullptr;
    }
}

RtHandle RTAPI_CALL RtCreateSharedMemoryA(uint32_t protect, uint32_t maximumSizeHigh,
                                          uint32_t maximumSizeLow, const char* name,
                                          void** location) {
    // The link asks for RT_PAGE_READWRITE; every region is created that way.
    static_cast<void>(protect);
    try {
        const std::string kernelName = KernelName(Kind::SharedMemory, name);
        if (kernelName.empty() || location == nullptr || maximumSizeHigh != 0 ||
            maximumSizeLow == 0) {
            Trace("create", name != nullptr ? name : "(null)", "invalid name, namespace or size");
            return nullptr;
        }
        // On an existing name this opens the existing section, whose size stays as it was;
        // MapAndRegister then checks that it is large enough.
        const HANDLE mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                    0, maximumSizeLow, kernelName.c_str());
        if (mapping == nullptr) {
            Trace("create", kernelName, Failure(::GetLastError()));
            return nullptr;
        }
        return MapAndRegister(mapping, maximumSizeLow, location, "create", kernelName);
    } catch (...) {
        return nullptr;
    }
}

int32_t RTAPI_CALL RtCloseHandle(RtHandle handle) {
    try {
        return Handles().Remove(handle) ? 1 : 0;
    } catch (...) {  // std::system_error from the table's lock
        return 0;
    }
}

RtHandle RTAPI_CALL RtOpenEventA(uint32_t desiredAccess, int32_t inheritHandle, const char* name) {
    static_cast<void>(desiredAccess);
    static_cast<void>(inheritHandle);
    try {
        const std::string kernelName = KernelName(Kind::Event, name);
        if (kernelName.empty()) {
            Trace("open", name != nullptr ? name : "(null)", "invalid name or namespace");
            return nullptr;
        }
        const HANDLE event =
            ::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, kernelName.c_str());
        if (event == nullptr) {
            Trace("open", kernelName, Failure(::GetLastError()));
            return nullptr;
        }
        return Register(Own(Kind::Event, event, nullptr));
    } catch (...) {
        return nullptr;
    }
}

RtHandle RTAPI_CALL RtCreateEventA(void* securityAttributes, int32_t manualReset,
                                   int32_t initialState, const char* name) {
    static_cast<void>(securityAttributes);
    try {
        const std::string kernelName = KernelName(Kind::Event, name);
        // The link uses manual-reset events only; the POSIX stand-in has no others either.
        if (kernelName.empty() || manualReset == 0) {
            Trace("create", name != nullptr ? name : "(null)",
                  kernelName.empty() ? "invalid name or namespace"
                                     : "auto-reset events are not offered");
            return nullptr;
        }
        // On an existing name CreateEventA opens that event and ignores the initial state.
        const HANDLE event =
            ::CreateEventA(nullptr, TRUE, initialState != 0 ? TRUE : FALSE, kernelName.c_str());
        if (event == nullptr) {
            Trace("create", kernelName, Failure(::GetLastError()));
            return nullptr;
        }
        return Register(Own(Kind::Event, event, nullptr));
    } catch (...) {
        return nullptr;
    }
}

int32_t RTAPI_CALL RtSetEvent(RtHandle event) {
    try {
        const auto object = Handles().Find(event, Kind::Event);
        return object != nullptr && ::SetEvent(object->Handle()) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t RTAPI_CALL RtResetEvent(RtHandle event) {
    try {
        const auto object = Handles().Find(event, Kind::Event);
        return object != nullptr && ::ResetEvent(object->Handle()) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

uint32_t RTAPI_CALL RtWaitForSingleObject(RtHandle object, uint32_t milliseconds) {
    try {
        // A shared memory is no waitable object here: the link waits on events only. The
        // shared_ptr keeps our kernel handle open for the whole wait.
        const auto event = Handles().Find(object, Kind::Event);
        if (event == nullptr) {
            return RT_WAIT_FAILED;
        }
        switch (::WaitForSingleObject(event->Handle(), milliseconds)) {
            case WAIT_OBJECT_0:
                return RT_WAIT_OBJECT_0;
            case WAIT_TIMEOUT:
                return RT_WAIT_TIMEOUT;
            default:
                return RT_WAIT_FAILED;
        }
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
    // Named kernel objects vanish with their last handle: there is never anything to remove.
    try {
        return rtapi_standin::NamespacePrefix(rtapi_standin::KernelNamePrefix, namespaceName)
                       .empty()
                   ? -1
                   : 0;
    } catch (...) {  // std::bad_alloc from the prefix: the name could not be checked
        return -1;
    }
}
}  // extern "C"
