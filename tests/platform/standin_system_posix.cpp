// The POSIX row of the stand-ins' differences, and the system's answers to the tests.
#include "standin_system.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vekps::test {
namespace {

// Counts the files in /dev/shm whose names start with the prefix.
std::size_t FilesStartingWith(const std::string& prefix) {
    std::size_t count = 0;
    if (DIR* directory = ::opendir("/dev/shm")) {
        while (const dirent* entry = ::readdir(directory)) {
            count += std::string_view(entry->d_name).starts_with(prefix) ? 1u : 0u;
        }
        ::closedir(directory);
    }
    return count;
}

}  // namespace

const SystemRow& ThisSystem() {
    static const SystemRow row{"posix",          true, '/', {"Global\\VEK PS:SHM..", "."}, 8,
                               "/dev/shm/rtapi."};
    return row;
}

std::size_t PageSize() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// mincore(2) fails with ENOMEM on a range that is not mapped.
bool IsMapped(const void* address) {
    const auto page = reinterpret_cast<uintptr_t>(address) & ~(uintptr_t{PageSize()} - 1);
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0 || errno != ENOMEM;
}

// Every object is a file "rtapi.<ns>:..." in /dev/shm.
std::optional<std::size_t> NamespaceObjects(const std::string& ns) {
    return FilesStartingWith("rtapi." + ns + ":");
}

std::optional<uint64_t> StoredBytes(const std::string& ns, const char* kind,
                                    const std::string& name) {
    const std::string path = "/dev/shm/rtapi." + ns + ":" + kind + "." + name;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(status.st_size);
}

// Both kinds are files; lstat(2), so that a link would not count for the file it names.
bool SystemHasObject(const std::string& systemName, const char*) {
    struct stat status {};
    return ::lstat(systemName.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool RemoveStoredObject(const std::string& ns, const char* kind, const std::string& name) {
    const std::string path = "/dev/shm/rtapi." + ns + ":" + kind + "." + name;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A create builds its object under "rtapi.<ns>:tmp.<pid>.<n>" before it publishes it.
std::size_t UnpublishedLeftovers(const std::string& ns) {
    return FilesStartingWith("rtapi." + ns + ":tmp.");
}

bool SetVariable(const char* name, const char* value) {
    return value != nullptr ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
}

}  // namespace vekps::test
