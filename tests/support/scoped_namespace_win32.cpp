// ScopedNamespace on Win32: the namespace travels to peer processes in the environment.
//
// CreateProcessA hands a child the process environment (SetEnvironmentVariableA); getenv reads
// the C runtime's copy of it, which only _putenv keeps in step. Both are set, so that the
// stand-in, the test itself and every peer see one value.
#include "support/test_support.h"

#include "rtapi_standin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <atomic>
#include <string>

namespace vekps::test {

bool SetNamespaceVariable(const char* value) {
    const std::string assignment =
        std::string(RTAPI_NAMESPACE_VARIABLE) + "=" + (value != nullptr ? value : "");
    const bool process = ::SetEnvironmentVariableA(RTAPI_NAMESPACE_VARIABLE, value) != 0;
    const bool runtime = ::_putenv(assignment.c_str()) == 0;
    return process && runtime;
}

long long CurrentProcessId() {
    return static_cast<long long>(::GetCurrentProcessId());
}

ScopedNamespace::ScopedNamespace() {
    static std::atomic<unsigned> counter{0};
    name_ = "t" + std::to_string(CurrentProcessId()) + "_" + std::to_string(++counter);
    // Named kernel objects vanish with their last handle, so nothing of an earlier run can be
    // left behind; the call is made anyway, as on POSIX, so that both paths are the same.
    RtStandInRemoveNamespace(name_.c_str());
    char buffer[256];
    const DWORD length =
        ::GetEnvironmentVariableA(RTAPI_NAMESPACE_VARIABLE, buffer, sizeof(buffer));
    if (length > 0 && length < sizeof(buffer)) {
        previous_ = std::string(buffer, length);
    }
    if (!SetNamespaceVariable(name_.c_str())) {
        ADD_FAILURE() << "cannot set " << RTAPI_NAMESPACE_VARIABLE;
    }
}

ScopedNamespace::~ScopedNamespace() {
    RtStandInRemoveNamespace(name_.c_str());
    SetNamespaceVariable(previous_ ? previous_->c_str() : nullptr);
}

}  // namespace vekps::test
