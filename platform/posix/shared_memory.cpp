// shared_memory.cpp: the named shared memories of the POSIX stand-in, files of the size they
// were created with, which tmpfs fills with zeros when ftruncate(2) sizes them.
#include "shared_memory.h"

#include <string>

namespace rtapi_posix {

std::shared_ptr<Object> OpenSharedMemory(const char* name, void* const* location) {
    const std::string path = ObjectPath(Kind::SharedMemory, name);
    if (path.empty() || location == nullptr) {
        Trace("open", name != nullptr ? name : "(null)", "invalid name or namespace");
        return nullptr;
    }
    return OpenPublished(Kind::SharedMemory, path, 1, "open");
}

std::shared_ptr<Object> CreateSharedMemory(const char* name, uint32_t sizeHigh, uint32_t sizeLow,
                                           void* const* location) {
    const std::string path = ObjectPath(Kind::SharedMemory, name);
    if (path.empty() || location == nullptr || sizeHigh != 0 || sizeLow == 0) {
        Trace("create", name != nullptr ? name : "(null)", "invalid name, namespace or size");
        return nullptr;
    }
    return OpenOrCreate(Kind::SharedMemory, path, sizeLow, 0);
}

}  // namespace rtapi_posix
