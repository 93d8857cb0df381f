// rtapi_clean: removes every named object of one namespace of the stand-in real-time extension.
//
// Usage: rtapi_clean [namespace]
//        rtapi_clean --version
// Without an argument it cleans the namespace that RTAPI_NAMESPACE selects, which is the one
// that programs started from the same shell use ("default" when the variable is unset or
// empty). Where objects vanish with their last handle, there is nothing to remove and it
// reports 0.
#include "rtapi_standin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef VEKPSLINK_VERSION
#error "VEKPSLINK_VERSION comes from the project's version in CMakeLists.txt"
#endif

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [namespace]\n", argv[0]);
        return 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("rtapi_clean %s\n", VEKPSLINK_VERSION);
        return 0;
    }
    const char* ns = argc == 2 ? argv[1] : std::getenv(RTAPI_NAMESPACE_VARIABLE);
    if (ns == nullptr || *ns == '\0') {
        ns = "default";
    }
    const int32_t removed = RtStandInRemoveNamespace(ns);
    if (removed < 0) {
        std::fprintf(stderr, "%s: invalid namespace name '%s' (allowed: A-Z a-z 0-9 _ . -)\n",
                     argv[0], ns);
        return 2;
    }
    std::printf("removed %d object%s from namespace '%s'\n", static_cast<int>(removed),
                removed == 1 ? "" : "s", ns);
    return 0;
}
