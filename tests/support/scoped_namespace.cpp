// ScopedNamespace on POSIX: the namespace travels to peer processes in the environment.
#include "support/test_support.h"

#include "rtapi_standin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace vekps::test {

ScopedNamespace::ScopedNamespace() {
    static std::atomic<unsigned> counter{0};
    name_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    // Objects outlive their processes, so an earlier run that crashed under the same process
    // id may have left objects of this very name behind; start from nothing.
    RtStandInRemoveNamespace(name_.c_str());
    if (const char* previous = std::getenv(RTAPI_NAMESPACE_VARIABLE)) {
        previous_ = previous;
    }
    if (::setenv(RTAPI_NAMESPACE_VARIABLE, name_.c_str(), 1) != 0) {
        ADD_FAILURE() << "setenv(" << RTAPI_NAMESPACE_VARIABLE << ") failed";
    }
}

ScopedNamespace::~ScopedNamespace() {
    RtStandInRemoveNamespace(name_.c_str());
    if (previous_) {
        ::setenv(RTAPI_NAMESPACE_VARIABLE, previous_->c_str(), 1);
    } else {
        ::unsetenv(RTAPI_NAMESPACE_VARIABLE);
    }
}

}  // namespace vekps::test
