// rt_objects.h: the library's only way to the real-time extension.
//
// Each real-time call that the link makes has a one-line wrapper here; the open-or-create
// helpers (members of CommandChannel) and the channel and link operations go through these
// wrappers and nothing else. DiagnosticPrint is the only way the library reports anything.
#ifndef VEKPSLINK_LINK_RT_OBJECTS_H
#define VEKPSLINK_LINK_RT_OBJECTS_H

#include <cstdint>

#include "rtapi.h"

namespace vekps {

using Handle = RtHandle;

// What the open-or-create helpers give when they fail. Like 0, it means that no handle is held.
inline Handle FailureHandle() {
    return reinterpret_cast<Handle>(static_cast<intptr_t>(-1));
}

// A handle field holds a real handle only when it is neither 0 (none) nor the failure value.
inline bool HoldsHandle(Handle handle) {
    return handle != nullptr && handle != FailureHandle();
}

// Releases the handle that a handle field holds, if any, and sets the field to none.
void ReleaseHandleField(Handle& field);

// The library-wide diagnostic switch: DiagnosticPrint prints only while it is non-zero. It is
// off from load to unload; nothing in the library turns it on.
extern int32_t diagnosticSwitch;

// Formats like printf into a text of at most 255 characters and prints that text unchanged on
// the real-time console, while the switch is on. Always returns 0.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
int32_t
DiagnosticPrint(const char* format, ...);

// The messages the link prints when an object can be neither opened nor created.
inline constexpr const char* SharedMemoryFailedMessage =
    "Create control server shared memory failed ! ( Name = %s )\n";
inline constexpr const char* EventFailedMessage =
    "Create control server event failed ! ( Name = %s )\n";

// One wrapper per real-time call: same arguments in the same order, result unchanged.
Handle PlatformOpenSharedMemory(uint32_t desiredAccess, int32_t inheritHandle, const char* name,
                                void** location);
Handle PlatformCreateSharedMemory(uint32_t protect, uint32_t maximumSizeHigh,
                                  uint32_t maximumSizeLow, const char* name, void** location);
int32_t PlatformCloseHandle(Handle handle);
Handle PlatformOpenEvent(uint32_t desiredAccess, int32_t inheritHandle, const char* name);
Handle PlatformCreateEvent(void* securityAttributes, int32_t manualReset, int32_t initialState,
                           const char* name);
int32_t PlatformSetEvent(Handle event);
int32_t PlatformResetEvent(Handle event);
uint32_t PlatformWaitForSingleObject(Handle object, uint32_t milliseconds);

}  // namespace vekps

#endif  // VEKPSLINK_LINK_RT_OBJECTS_H
