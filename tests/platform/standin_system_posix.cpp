// The POSIX row of the stand-ins' differences.
#include "standin_system.h"

#include <dirent.h>

#include <string>
#include <string_view>

namespace vekps::test {

const SystemRow& ThisSystem() {
    static const SystemRow row{"posix", true};
    return row;
}

// A create builds its object under "rtapi.<ns>:tmp.<pid>.<n>" before it publishes it.
std::size_t UnpublishedLeftovers(const std::string& ns) {
    std::size_t count = 0;
    const std::string prefix = "rtapi." + ns + ":tmp.";
    if (DIR* directory = ::opendir("/dev/shm")) {
        while (const dirent* entry = ::readdir(directory)) {
            count += std::string_view(entry->d_name).starts_with(prefix) ? 1u : 0u;
        }
        ::closedir(directory);
    }
    return count;
}

}  // namespace vekps::test
