#include "link/rt_objects.h"

#include <cstdarg>
#include <cstdio>

namespace vekps {

int32_t diagnosticSwitch = 0;

void ReleaseHandleField(Handle& field) {
    if (HoldsHandle(field)) {
        PlatformCloseHandle(field);
    }
    field = nullptr;
}

int32_t DiagnosticPrint(const char* format, ...) {
    if (diagnosticSwitch == 0) {
        return 0;
    }
    // 255 characters and the terminator; vsnprintf cuts longer output and always terminates.
    char text[256];
    text[0] = '\0';
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    // The text is printed as it stands: a percent sign that came in through a value must not be
    // read as a format a second time.
    RtPrintf("%s", text);
    return 0;
}

Handle PlatformOpenSharedMemory(uint32_t desiredAccess, int32_t inheritHandle, const char* name,
                                void** location) {
    return RtOpenSharedMemoryA(desiredAccess, inheritHandle, name, location);
}

Handle PlatformCreateSharedMemory(uint32_t protect, uint32_t maximumSizeHigh,
                                  uint32_t maximumSizeLow, const char* name, void** location) {
    return RtCreateSharedMemoryA(protect, maximumSizeHigh, maximumSizeLow, name, location);
}

int32_t PlatformCloseHandle(Handle handle) {
    return RtCloseHandle(handle);
}

Handle PlatformOpenEvent(uint32_t desiredAccess, int32_t inheritHandle, const char* name) {
    return RtOpenEventA(desiredAccess, inheritHandle, name);
}

Handle PlatformCreateEvent(void* securityAttributes, int32_t manualReset, int32_t initialState,
                           const char* name) {
    return RtCreateEventA(securityAttributes, manualReset, initialState, name);
}

int32_t PlatformSetEvent(Handle event) {
    return RtSetEvent(event);
}

int32_t PlatformResetEvent(Handle event) {
    return RtResetEvent(event);
}

uint32_t PlatformWaitForSingleObject(Handle object, uint32_t milliseconds) {
    return RtWaitForSingleObject(object, milliseconds);
}

}  // namespace vekps
