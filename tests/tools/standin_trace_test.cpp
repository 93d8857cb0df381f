// RTAPI_TRACE=1: the POSIX stand-in says on standard error why an open or a create failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "rtapi.h"
#include "support/test_support.h"

namespace {

// Runs `action` with standard error sent to a file, and gives what it printed there.
std::string StandardErrorOf(const std::function<void()>& action) {
    // Declared first, so it is destroyed last: the folder and the file in it outlive the read
    // below.
    const vekps::test::ScopedFolder folder;
    const std::string path = folder.File("stderr.txt");
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Anything buffered before the switch goes to the old standard error, not into the captured
    // text.
    std::fflush(stderr);
    // dup2 closes what descriptor 2 referred to, so this duplicate is what the original is
    // restored from.
    const int saved = ::dup(2);
    ::dup2(file, 2);
    action();
    // Must come before the restore, or text still buffered would miss the file and the comparison.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    // Opening by path gives a fresh read position at the start; the writing descriptor stands at
    // the end.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The member ns is constructed before SetUp and destroyed after TearDown, so each test's objects
// live in a namespace of their own. SetUp turns the trace on again for each test, even after one
// that unset it.
class StandInTraceTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("RTAPI_TRACE", "1", 1); }
    void TearDown() override { ::unsetenv("RTAPI_TRACE"); }

    std::string File(const char* kind, const char* name) const {
        return "/dev/shm/rtapi." + ns.Name() + ":" + kind + "." + name;
    }
    static RtHandle OpenRegion(const char* name) {
        void* location = nullptr;
        return RtOpenSharedMemoryA(3, 0, name, &location);
    }

    vekps::test::ScopedNamespace ns;
};

TEST_F(StandInTraceTest, SaysWhyAnOpenOrACreateFailed) {
    // Each case prepares the object file its own way and then fails one open or create.
    void* location = nullptr;
    // Stays at 4096 bytes, so the later create of the same name with 41296 finds it too small.
    RtHandle small = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 4096, "SMALL", &location);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(::mkdir(File("shm", "DIRECTORY").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(File("evt", "FIFO").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/etc/hostname", File("shm", "LINK").c_str()), 0);

    struct Case {
        const char* label;
        std::function<RtHandle()> call;
        std::string says;
    };
    // Whole messages are compared, newline included. The invalid name is reported as given,
    // without a path.
    const Case cases[] = {
        {"missing", [] { return OpenRegion("MISSING"); },
         "rtapi: open " + File("shm", "MISSING") + ": does not exist\n"},
        {"too small",
         [&] { return RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 41296, "SMALL", &location); },
         "rtapi: create " + File("shm", "SMALL") + ": too small: 4096 bytes, 41296 needed\n"},
        {"directory", [] { return OpenRegion("DIRECTORY"); },
         "rtapi: open " + File("shm", "DIRECTORY") + ": not a regular file (a directory)\n"},
        {"fifo", [] { return RtOpenEventA(0, 0, "FIFO"); },
         "rtapi: open " + File("evt", "FIFO") + ": not a regular file\n"},
        {"symbolic link", [] { return OpenRegion("LINK"); },
         "rtapi: open " + File("shm", "LINK") + ": a symbolic link, which is never followed\n"},
        {"invalid name", [] { return OpenRegion("a/b"); },
         "rtapi: open a/b: invalid name or namespace\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RtHandle handle = nullptr;
        // The action runs inside StandardErrorOf, so handle is already assigned when the next line
        // checks it.
        EXPECT_EQ(StandardErrorOf([&] { handle = c.call(); }), c.says);
        EXPECT_EQ(handle, nullptr);
    }
    RtCloseHandle(small);
    ::rmdir(File("shm", "DIRECTORY").c_str());
}

TEST_F(StandInTraceTest, NamesTheOwnerOfAnotherUsersObject) {
    // Root is also what makes "not by uid 0" the right ending of the expected message.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give a file to another user";
    }
    const std::string path = File("shm", "FOREIGN");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ASSERT_EQ(::fchown(fd, 61002, 61002), 0);
    ::close(fd);
    EXPECT_EQ(StandardErrorOf([] { EXPECT_EQ(OpenRegion("FOREIGN"), nullptr); }),
              "rtapi: open " + path + ": owned by uid 61002, not by uid 0\n");
}

TEST_F(StandInTraceTest, SaysNothingWithoutTheVariableOrWhenACreateSucceeds) {
    EXPECT_EQ(StandardErrorOf([] {
                  void* location = nullptr;
                  RtHandle made = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 16, "NEW", &location);
                  EXPECT_NE(made, nullptr);
                  RtCloseHandle(made);
              }),
              "");
    ::unsetenv("RTAPI_TRACE");
    // The same failing open as the "missing" case above, now silent because the variable is gone.
    EXPECT_EQ(StandardErrorOf([] { EXPECT_EQ(OpenRegion("MISSING"), nullptr); }), "");
}

}  // namespace
