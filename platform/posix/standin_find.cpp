// RtStandInFind on POSIX: the stand-in's functions are looked up in the very library that
// provides RtCloseHandle, named by the address of that operation (dladdr(3)). dlsym(RTLD_DEFAULT)
// alone would not do: a library that a program loads with RTLD_LOCAL (Python's ctypes does)
// keeps its dependencies out of the global scope. It is still asked when the address names no
// library that can be opened again, as where it is a program's own entry for the operation.
#include <dlfcn.h>

#include "rtapi.h"
#include "rtapi_standin.h"

namespace {

template <typename Function>
bool Find(void* scope, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(scope, name));
    return function != nullptr;
}

// Every function, or false when the scope lacks any of them.
bool FindAll(void* scope, RtStandInFunctions& functions) {
    return Find(scope, "RtStandInRemoveNamespace", functions.removeNamespace) &&
           Find(scope, "RtStandInObjectName", functions.objectName) &&
           Find(scope, "RtStandInNamespaceName", functions.namespaceName) &&
           Find(scope, "RtStandInNamespaceOf", functions.namespaceOf);
}

bool FindInPlatformLibrary(RtStandInFunctions& functions) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&RtCloseHandle), &info) == 0 ||
        info.dli_fname == nullptr) {
        return false;
    }
    // RTLD_NOLOAD: the library is loaded already (this program depends on it); the handle only
    // names it, and closing it again leaves it loaded.
    void* platform = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (platform == nullptr) {
        return false;
    }
    const bool found = FindAll(platform, functions);
    ::dlclose(platform);
    return found;
}

const RtStandInFunctions* LookUp() {
    static RtStandInFunctions functions{};
    if (FindInPlatformLibrary(functions) || FindAll(RTLD_DEFAULT, functions)) {
        return &functions;
    }
    return nullptr;
}

}  // namespace

extern "C" const RtStandInFunctions* RtStandInFind(void) {
    static const RtStandInFunctions* const found = LookUp();
    return found;
}
