// RtStandInFind on Windows: the stand-in's functions are looked up in rtapi_w32.dll, which the
// process has loaded for the nine operations (GetModuleHandleA takes no reference, so nothing is
// loaded or kept here). The real platform's DLL of that name has none of them.
#include <windows.h>

#include "rtapi_standin.h"

namespace {

template <typename Function>
bool Find(HMODULE platform, const char* name, Function& function) {
    function =
        reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(platform, name)));
    return function != nullptr;
}

const RtStandInFunctions* LookUp() {
    static RtStandInFunctions functions{};
    const HMODULE platform = ::GetModuleHandleA("rtapi_w32.dll");
    if (platform == nullptr) {
        return nullptr;
    }
    const bool all = Find(platform, "RtStandInRemoveNamespace", functions.removeNamespace) &&
                     Find(platform, "RtStandInObjectName", functions.objectName) &&
                     Find(platform, "RtStandInNamespaceName", functions.namespaceName) &&
                     Find(platform, "RtStandInNamespaceOf", functions.namespaceOf);
    return all ? &functions : nullptr;
}

}  // namespace

extern "C" const RtStandInFunctions* RtStandInFind(void) {
    static const RtStandInFunctions* const found = LookUp();
    return found;
}
