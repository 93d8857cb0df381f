// standin_names.cpp: the names of the stand-in's objects as the system holds them, which the
// stand-in tells the tools (rtapi_standin.h). One file for every system: each system's
// standin_names.h says what the system calls its objects (SystemNamePrefix, SystemName), and
// the build compiles this file with that folder on the include path.
#include <optional>
#include <string>
#include <string_view>

#include "rtapi_standin.h"
#include "standin_common.h"
#include "standin_names.h"

extern "C" {

int32_t RtStandInObjectName(const char* namespaceName, int32_t kind, const char* name, char* buffer,
                            uint32_t bufferBytes) {
    try {
        const std::optional<rtapi_standin::Kind> known = rtapi_standin::KindOf(kind);
        return rtapi_standin::GiveName(
            known ? rtapi_standin::SystemName(namespaceName, *known, name) : std::string(), buffer,
            bufferBytes);
    } catch (...) {  // std::bad_alloc: no name to give
        return -1;
    }
}

int32_t RtStandInNamespaceName(const char* namespaceName, char* buffer, uint32_t bufferBytes) {
    try {
        return rtapi_standin::GiveName(
            rtapi_standin::NamespacePrefix(rtapi_standin::SystemNamePrefix, namespaceName), buffer,
            bufferBytes);
    } catch (...) {
        return -1;
    }
}

int32_t RtStandInNamespaceOf(const char* systemName, char* buffer, uint32_t bufferBytes) {
    if (systemName == nullptr) {
        return -1;
    }
    const auto ns = rtapi_standin::NamespaceOfName(rtapi_standin::SystemNamePrefix, systemName);
    return rtapi_standin::GiveName(ns.value_or(std::string_view()), buffer, bufferBytes);
}

}  // extern "C"
