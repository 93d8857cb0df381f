// Named shared memory and handles of the stand-in real-time extension.
#include "standin_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>

namespace vekps::test {
namespace {

using SharedMemoryTest = StandInTest;

TEST_F(SharedMemoryTest, OpenOfMissingNameFailsAndLeavesLocationAlone) {
    int marker = 0;
    void* location = &marker;
    EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_WRITE, 0, "VEK_PS_SHM", &location), nullptr);
    EXPECT_EQ(location, &marker);
}

// Sizes below, at and above page boundaries: a mapping cut to one page, or to the size that
// the opener asked for rather than the one the region has, shows in the last byte.
TEST_F(SharedMemoryTest, OpenMapsTheWholeRegionAtItsCreatedSize) {
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const uint32_t size :
         {2u, 18u, static_cast<uint32_t>(page), static_cast<uint32_t>(3 * page + 5), 41296u}) {
        SCOPED_TRACE(size);
        const std::string name = "size_" + std::to_string(size);
        const Region created = Region::Create(name.c_str(), size);
        ASSERT_NE(created.handle, nullptr);
        ASSERT_NE(created.bytes, nullptr);
        // tmpfs zero-fills a region that ftruncate(2) sizes.
        EXPECT_EQ(created.bytes[0], 0);
        EXPECT_EQ(created.bytes[size - 1], 0);
        created.bytes[0] = 0xA5;
        created.bytes[size - 1] = 0x5A;

        const Region opened = Region::Open(name.c_str());
        ASSERT_NE(opened.handle, nullptr);
        EXPECT_NE(opened.handle, created.handle);
        EXPECT_EQ(opened.bytes[0], 0xA5);
        EXPECT_EQ(opened.bytes[size - 1], 0x5A);
        opened.bytes[size - 1] = 0x33;
        EXPECT_EQ(created.bytes[size - 1], 0x33);

        // The object itself is exactly as large as asked: mmap(2) rounds the mapping up to
        // whole pages, but the region is the file.
        const auto files = NamespaceFiles(ns_.Name());
        ASSERT_EQ(files.size(), 1u);
        struct stat status {};
        ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
        EXPECT_EQ(status.st_size, static_cast<off_t>(size));
        RtStandInRemoveNamespace(ns_.Name().c_str());
    }
}

TEST_F(SharedMemoryTest, CreateOfExistingNameOpensTheExistingRegion) {
    const Region first = Region::Create("VEK_DATA_PS_SHM", 64);
    ASSERT_NE(first.handle, nullptr);
    first.bytes[10] = 42;

    const Region same = Region::Create("VEK_DATA_PS_SHM", 64);
    ASSERT_NE(same.handle, nullptr);
    EXPECT_EQ(same.bytes[10], 42);
    const Region smaller = Region::Create("VEK_DATA_PS_SHM", 16);
    ASSERT_NE(smaller.handle, nullptr);
    EXPECT_EQ(smaller.bytes[63], 0);  // mapped at the existing size, not the one asked for
    smaller.bytes[63] = 7;
    EXPECT_EQ(first.bytes[63], 7);

    // A region smaller than the caller needs is refused: the caller would write past its end.
    int marker = 0;
    void* location = &marker;
    EXPECT_EQ(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 65, "VEK_DATA_PS_SHM", &location),
              nullptr);
    EXPECT_EQ(location, &marker);
}

// Closing the last handle leaves the object and its contents, as a file in /dev/shm.
TEST_F(SharedMemoryTest, RegionOutlivesItsHandlesUntilRemoved) {
    {
        const Region created = Region::Create("VEK_PS_SHM", 32);
        ASSERT_NE(created.handle, nullptr);
        created.bytes[5] = 9;
    }
    {
        const Region reopened = Region::Open("VEK_PS_SHM");
        ASSERT_NE(reopened.handle, nullptr);
        EXPECT_EQ(reopened.bytes[5], 9);
    }
    EXPECT_EQ(RtStandInRemoveNamespace(ns_.Name().c_str()), 1);
    EXPECT_EQ(Region::Open("VEK_PS_SHM").handle, nullptr);
}

TEST_F(SharedMemoryTest, InvalidArgumentsFailAndLeaveLocationAlone) {
    const std::string tooLong(161, 'n');
    const std::string longest(160, 'n');
    struct Case {
        const char* what;
        uint32_t sizeHigh;
        uint32_t sizeLow;
        const char* name;
    };
    const Case cases[] = {
        {"size 0", 0, 0, "VEK_PS_SHM"},
        {"high size word", 1, 64, "VEK_PS_SHM"},
        {"null name", 0, 64, nullptr},
        {"empty name", 0, 64, ""},
        {"slash in name", 0, 64, "VEK/PS_SHM"},
        {"leading slash", 0, 64, "/VEK_PS_SHM"},
        {"name too long", 0, 64, tooLong.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int marker = 0;
        void* location = &marker;
        EXPECT_EQ(
            RtCreateSharedMemoryA(RT_PAGE_READWRITE, c.sizeHigh, c.sizeLow, c.name, &location),
            nullptr);
        EXPECT_EQ(location, &marker);
        EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_WRITE, 0, c.name, &location), nullptr);
        EXPECT_EQ(location, &marker);
    }
    EXPECT_EQ(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 64, "VEK_PS_SHM", nullptr), nullptr);
    EXPECT_TRUE(NamespaceFiles(ns_.Name()).empty()) << "a rejected create left a file";

    // The longest name that is accepted, and names that are odd but harmless.
    for (const std::string& name :
         {longest, std::string("Global\\VEK PS:SHM.."), std::string(".")}) {
        SCOPED_TRACE(name);
        const Region region = Region::Create(name.c_str(), 8);
        EXPECT_NE(region.handle, nullptr);
        EXPECT_NE(Region::Open(name.c_str()).handle, nullptr);
    }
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

using HandleTest = StandInTest;
using PrintfTest = StandInTest;

TEST_F(HandleTest, CloseGivesOneOnceAndZeroForUnknownHandles) {
    Region region = Region::Create("VEK_PS_SHM", 64);
    ASSERT_NE(region.handle, nullptr);
    EXPECT_EQ(RtCloseHandle(region.handle), 1);
    EXPECT_EQ(RtCloseHandle(region.handle), 0);
    region.handle = nullptr;
    for (const RtHandle unknown :
         {static_cast<RtHandle>(nullptr), reinterpret_cast<RtHandle>(~uintptr_t{0}),
          reinterpret_cast<RtHandle>(uintptr_t{0x7FFF0000})}) {
        EXPECT_EQ(RtCloseHandle(unknown), 0);
    }
}

// A handle is never 0 or (void*)-1, and never comes back after a close, so a stale handle
// can never reach another object.
TEST_F(HandleTest, HandlesAreNeverZeroMinusOneOrReused) {
    std::set<RtHandle> seen;
    for (int i = 0; i < 200; ++i) {
        void* location = nullptr;
        const RtHandle shm =
            RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 8, "VEK_PS_SHM", &location);
        const RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_SYS_TO_PS_EVENT");
        for (const RtHandle handle : {shm, event}) {
            ASSERT_NE(handle, nullptr);
            ASSERT_NE(handle, reinterpret_cast<RtHandle>(~uintptr_t{0}));
            ASSERT_TRUE(seen.insert(handle).second) << "handle " << handle << " reused";
        }
        EXPECT_EQ(RtCloseHandle(shm), 1);
        EXPECT_EQ(RtCloseHandle(event), 1);
    }
}

TEST_F(PrintfTest, GivesTheNumberOfCharactersWritten) {
    EXPECT_EQ(RtPrintf("rtapi %s %d\n", "printf test", 42), 21);
}

}  // namespace
}  // namespace vekps::test
