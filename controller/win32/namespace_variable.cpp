// RTAPI_NAMESPACE on Windows. The Win32 stand-in reads the process environment
// (GetEnvironmentVariableA) and getenv(3) reads the C runtime's copy, so both are set.
#include "namespace_variable.h"

#include <windows.h>

#include <cstdlib>

#include "rtapi_standin.h"

namespace vekps::tools {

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

}  // namespace vekps::tools
