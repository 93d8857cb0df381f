// Named shared memory of the POSIX stand-in: files of an exact size and mode. The contract
// that both stand-ins keep is in conformance_test.cpp.
#include "standin_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vekps::test {
namespace {

using SharedMemoryTest = StandInTest;

// A region is a file of exactly the size it was created with, not of whole pages, so a create
// that asks for one byte more than an existing region holds is refused: its caller would write
// past the end of the file, where the mapping raises SIGBUS (mmap(2)). An existing region is
// mapped at its own size, not at a smaller one asked for.
TEST_F(SharedMemoryTest, CreateRefusesAnExistingRegionOneByteSmallerThanAsked) {
    const Region first = Region::Create("VEK_DATA_PS_SHM", 64);
    ASSERT_NE(first.handle, nullptr);
    const Region smaller = Region::Create("VEK_DATA_PS_SHM", 16);
    ASSERT_NE(smaller.handle, nullptr);
    EXPECT_EQ(smaller.bytes[63], 0);
    smaller.bytes[63] = 7;
    EXPECT_EQ(first.bytes[63], 7);

    int marker = 0;
    void* location = &marker;
    EXPECT_EQ(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 65, "VEK_DATA_PS_SHM", &location),
              nullptr);
    EXPECT_EQ(location, &marker);
}

// The files are owner-only whatever the umask: a permissive one must not widen them, and a
// restrictive one must not narrow them so that the owner's next open fails.
TEST_F(SharedMemoryTest, ObjectsAreOwnerOnlyWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0377}}) {
        SCOPED_TRACE(mask);
        const mode_t previous = ::umask(mask);
        const Region region = Region::Create("VEK_PS_SHM", 64);
        const RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT");
        ::umask(previous);
        ASSERT_NE(region.handle, nullptr);
        ASSERT_NE(event, nullptr);
        const auto files = NamespaceFiles(ns_.Name());
        EXPECT_EQ(files.size(), 2u) << "temporaries must not stay behind";
        for (const std::string& file : files) {
            struct stat status {};
            ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
            EXPECT_EQ(status.st_mode & 07777, mode_t{0600}) << file;
        }
        EXPECT_EQ(RtCloseHandle(event), 1);
        RtStandInRemoveNamespace(ns_.Name().c_str());
    }
}

}  // namespace
}  // namespace vekps::test
