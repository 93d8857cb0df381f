// The stand-in's namespace and its removal on POSIX: the variable is the process environment
// that getenv(3) reads, and RtStandInRemoveNamespace is looked up in the very library that
// provides RtCloseHandle. dlsym(RTLD_DEFAULT) would not do: a library that a program loads
// with RTLD_LOCAL (Python's ctypes does) keeps its dependencies out of the global scope.
#include <dlfcn.h>

#include <cstdlib>

#include "api/standin_access.h"
#include "rtapi.h"
#include "rtapi_standin.h"

namespace vekctl::api {

std::optional<std::string> NamespaceVariable() {
    if (const char* value = std::getenv(RTAPI_NAMESPACE_VARIABLE)) {
        return std::string(value);
    }
    return std::nullopt;
}

bool SetNamespaceVariable(const std::optional<std::string>& value) {
    return value ? ::setenv(RTAPI_NAMESPACE_VARIABLE, value->c_str(), 1) == 0
                 : ::unsetenv(RTAPI_NAMESPACE_VARIABLE) == 0;
}

RemoveNamespaceFunction StandInRemoveNamespace() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&RtCloseHandle), &info) == 0 ||
        info.dli_fname == nullptr) {
        return nullptr;
    }
    // RTLD_NOLOAD: the library is loaded already (this one depends on it); the handle only
    // names it, and closing it again leaves it loaded.
    void* platform = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (platform == nullptr) {
        return nullptr;
    }
    void* symbol = ::dlsym(platform, "RtStandInRemoveNamespace");
    ::dlclose(platform);
    return reinterpret_cast<RemoveNamespaceFunction>(symbol);
}

}  // namespace vekctl::api
