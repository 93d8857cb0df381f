// standin_test.h: what the tests of the stand-in real-time extension share.
#ifndef VEKPSLINK_TESTS_PLATFORM_STANDIN_TEST_H
#define VEKPSLINK_TESTS_PLATFORM_STANDIN_TEST_H

#include "rtapi.h"
#include "rtapi_standin.h"
#include "support/test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vekps::test {

// Every test runs in a namespace of its own, removed again when the test ends.
class StandInTest : public ::testing::Test {
  protected:
    ScopedNamespace ns_;
};

// The files in /dev/shm that belong to namespace `ns`, by the layout that the stand-in
// documents ("rtapi.<ns>:..."); full paths.
inline std::vector<std::string> NamespaceFiles(const std::string& ns) {
    std::vector<std::string> files;
    const std::string prefix = "rtapi." + ns + ":";
    if (DIR* directory = ::opendir("/dev/shm")) {
        while (const dirent* entry = ::readdir(directory)) {
            if (std::string(entry->d_name).starts_with(prefix)) {
                files.push_back(std::string("/dev/shm/") + entry->d_name);
            }
        }
        ::closedir(directory);
    }
    return files;
}

// A shared memory created or opened in a test, closed at the end of the scope.
struct Region {
    RtHandle handle = nullptr;
    unsigned char* bytes = nullptr;

    Region() = default;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region() {
        if (handle != nullptr) {
            RtCloseHandle(handle);
        }
    }

    static Region Create(const char* name, uint32_t size) {
        Region region;
        void* location = nullptr;
        region.handle = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, size, name, &location);
        region.bytes = static_cast<unsigned char*>(location);
        return region;
    }
    static Region Open(const char* name) {
        Region region;
        void* location = nullptr;
        region.handle = RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, name, &location);
        region.bytes = static_cast<unsigned char*>(location);
        return region;
    }
    Region(Region&& other) noexcept : handle(other.handle), bytes(other.bytes) {
        other.handle = nullptr;
    }
};

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_PLATFORM_STANDIN_TEST_H
