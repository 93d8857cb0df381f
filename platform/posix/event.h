// event.h: the named manual-reset events of the POSIX stand-in, two shared words and a futex.
#ifndef VEKPSLINK_PLATFORM_POSIX_EVENT_H
#define VEKPSLINK_PLATFORM_POSIX_EVENT_H

#include "named_object.h"

#include <cstdint>
#include <memory>

namespace rtapi_posix {

// The event of that name; nullptr when the name or the namespace is invalid or there is none.
std::shared_ptr<Object> OpenEvent(const char* name);

// The event of that name, created in the given state when there is none; an existing event is
// opened and keeps its state. Auto-reset events (manualReset 0) are refused.
std::shared_ptr<Object> CreateEvent(const char* name, int32_t manualReset, int32_t initialState);

void SetEvent(const Object& event);
void ResetEvent(const Object& event);

// RT_WAIT_OBJECT_0, RT_WAIT_TIMEOUT or RT_WAIT_FAILED, as RtWaitForSingleObject gives them.
uint32_t WaitForEvent(const Object& event, uint32_t milliseconds);

}  // namespace rtapi_posix

#endif  // VEKPSLINK_PLATFORM_POSIX_EVENT_H
