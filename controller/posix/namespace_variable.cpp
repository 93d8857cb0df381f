// RTAPI_NAMESPACE on POSIX: the process environment, which the stand-in reads with getenv(3).
#include "namespace_variable.h"

#include <cstdlib>

#include "rtapi_standin.h"

namespace vekps::tools {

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

}  // namespace vekps::tools
