// ScopedNamespace on POSIX: the namespace travels to peer processes in the environment.
#include "support/test_support.h"

#include "rtapi_standin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace vekps::test {

bool SetNamespaceVariable(const char* value) {
    return value != nullptr ? ::setenv(RTAPI_NAMESPACE_VARIABLE, value, 1) == 0
                            : ::unsetenv(RTAPI_NAMESPACE_VARIABLE) == 0;
}

long long CurrentProcessId() {
    return static_cast<long long>(::getpid());
}

ScopedNamespace::ScopedNamespace() {
    static std::atomic<unsigned> counter{0};
    name_ = "t" + std::to_string(CurrentProcessId()) + "_" + std::to_string(++counter);
    // Objects outlive their processes, so an earlier run that crashed under the same process
    // id may have left objects of this very name behind; start from nothing.
    RtStandInRemoveNamespace(name_.c_str());
    if (const char* previous = std::getenv(RTAPI_NAMESPACE_VARIABLE)) {
        previous_ = previous;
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
