// shared_memory.h: the named shared memories of the POSIX stand-in.
#ifndef VEKPSLINK_PLATFORM_POSIX_SHARED_MEMORY_H
#define VEKPSLINK_PLATFORM_POSIX_SHARED_MEMORY_H

#include "named_object.h"

#include <cstdint>
#include <memory>

namespace rtapi_posix {

// The region of that name, mapped whole at the size it was created with; nullptr when the
// name or the namespace is invalid, `location` is null or there is no such region.
std::shared_ptr<Object> OpenSharedMemory(const char* name, void* const* location);

// The region of that name, created at `sizeLow` bytes when there is none (the high word must
// be 0); an existing region is opened, and refused when it is smaller than asked for.
std::shared_ptr<Object> CreateSharedMemory(const char* name, uint32_t sizeHigh, uint32_t sizeLow,
                                           void* const* location);

}  // namespace rtapi_posix

#endif  // VEKPSLINK_PLATFORM_POSIX_SHARED_MEMORY_H
