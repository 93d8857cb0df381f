// The Win32 row of the stand-ins' differences.
#include "standin_system.h"

#include <string>

namespace vekps::test {

const SystemRow& ThisSystem() {
    static const SystemRow row{"win32", false};
    return row;
}

// CreateFileMappingA and CreateEventA create and name an object in one step.
std::size_t UnpublishedLeftovers(const std::string&) {
    return 0;
}

}  // namespace vekps::test
