// On Windows: the tools' view of the link's objects (whether each can be opened, and a shared
// memory's view judged by Init's rule), and RTAPI_TRACE=1 in the Win32 stand-in.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "link_objects.h"
#include "rtapi.h"
#include "support/test_support.h"

namespace {

// Runs `action` with standard error sent to a temporary file, and gives what it printed there.
std::string StandardErrorOf(const std::function<void()>& action) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    std::fflush(stderr);
    const int saved = ::_dup(2);
    ::_dup2(::_fileno(file), 2);
    action();
    std::fflush(stderr);
    ::_dup2(saved, 2);
    ::_close(saved);
    std::rewind(file);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        text += buffer;
    }
    std::fclose(file);
    return text;
}

std::string KernelName(const std::string& ns, const char* kind, const char* name) {
    return "Local\\rtapi." + ns + ":" + kind + "." + name;
}

TEST(LinkObjectsWin32Test, TellsWhetherEachObjectCanBeOpened) {
    vekps::test::ScopedNamespace ns;
    void* location = nullptr;
    RtHandle data =
        RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 41296, "VEK_DATA_PS_SHM", &location);
    ASSERT_NE(data, nullptr);
    const std::vector<vekps::tools::LinkObject> objects = vekps::tools::InspectLink(ns.Name());
    RtCloseHandle(data);

    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0].name, "VEK_PS_SHM");
    EXPECT_FALSE(objects[0].exists);
    EXPECT_TRUE(objects[1].exists);
    EXPECT_EQ(objects[1].path, KernelName(ns.Name(), "shm", "VEK_DATA_PS_SHM"));
    EXPECT_EQ(objects[1].verdict,
              "can be opened: its view is 45056 bytes in whole pages, the link needs 41296; Init "
              "accepts it");
    EXPECT_TRUE(objects[1].healthy);
    EXPECT_EQ(objects[1].viewSize, 45056u);
    EXPECT_FALSE(objects[1].holdersKnown);
    EXPECT_FALSE(objects[1].size.has_value());
    EXPECT_FALSE(objects[3].exists);
    // The look closed what it opened: with the last handle gone, the region is gone.
    RtHandle again = RtOpenSharedMemoryA(3, 0, "VEK_DATA_PS_SHM", &location);
    EXPECT_EQ(again, nullptr);
}

TEST(StandInTraceWin32Test, SaysWhyAnOpenOrACreateFailed) {
    vekps::test::ScopedNamespace ns;
    ::SetEnvironmentVariableA("RTAPI_TRACE", "1");
    void* location = nullptr;
    RtHandle small = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 4096, "SMALL", &location);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(StandardErrorOf([&] {
                  EXPECT_EQ(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 41296, "SMALL", &location),
                            nullptr);
              }),
              "rtapi: create " + KernelName(ns.Name(), "shm", "SMALL") +
                  ": too small: 4096 bytes, 41296 needed\n");
    EXPECT_EQ(StandardErrorOf([&] { EXPECT_EQ(RtOpenEventA(0, 0, "MISSING"), nullptr); }),
              "rtapi: open " + KernelName(ns.Name(), "evt", "MISSING") + ": does not exist\n");
    ::SetEnvironmentVariableA("RTAPI_TRACE", nullptr);
    EXPECT_EQ(StandardErrorOf([&] { EXPECT_EQ(RtOpenEventA(0, 0, "MISSING"), nullptr); }), "");
    RtCloseHandle(small);
}

}  // namespace
