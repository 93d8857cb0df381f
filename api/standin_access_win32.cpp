// The stand-in's namespace and its removal on Windows. The Win32 stand-in reads the process
// environment (GetEnvironmentVariableA) and the core's messages read the C runtime's copy
// (getenv), so both are set. RtStandInRemoveNamespace is looked up in rtapi_w32.dll, which the
// process has loaded for the nine operations; the real platform's DLL has no such export.
#include <windows.h>

#include <cstdlib>

#include "api/standin_access.h"
#include "rtapi_standin.h"

namespace vekctl::api {

std::optional<std::string> NamespaceVariable() {
    char buffer[256];
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableA(RTAPI_NAMESPACE_VARIABLE, buffer, sizeof buffer);
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
    }
    if (length >= sizeof buffer) {
        // Longer than any namespace name: kept as it is, so that it can be restored.
        std::string value(length, '\0');
        const DWORD written =
            ::GetEnvironmentVariableA(RTAPI_NAMESPACE_VARIABLE, value.data(), length);
        value.resize(written < length ? written : 0);
        return value;
    }
    return std::string(buffer, length);
}

bool SetNamespaceVariable(const std::optional<std::string>& value) {
    // _putenv with "NAME=" removes the C runtime's variable.
    const std::string assignment =
        std::string(RTAPI_NAMESPACE_VARIABLE) + "=" + (value ? *value : std::string());
    const bool runtime = ::_putenv(assignment.c_str()) == 0;
    const bool process =
        ::SetEnvironmentVariableA(RTAPI_NAMESPACE_VARIABLE, value ? value->c_str() : nullptr) != 0;
    return runtime && process;
}

RemoveNamespaceFunction StandInRemoveNamespace() {
    const HMODULE platform = ::GetModuleHandleA("rtapi_w32.dll");
    if (platform == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<RemoveNamespaceFunction>(
        reinterpret_cast<void*>(::GetProcAddress(platform, "RtStandInRemoveNamespace")));
}

}  // namespace vekctl::api
