// The tools' view of the link's objects (tools/link_objects.h) and rtapi_clean, on Linux.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "link_objects.h"
#include "rtapi.h"
#include "support/test_support.h"
#include "vekpslink.h"

namespace {

struct ToolRun {
    int exit = -1;
    std::string output;  // standard output and error together
};

// Runs rtapi_clean of the build with the given arguments.
ToolRun RtapiClean(const std::vector<std::string>& args) {
    const vekps::test::ProgramResult result = vekps::test::RunProgram(VEKPS_RTAPI_CLEAN, args);
    return {result.exitCode, result.output + result.error};
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string ObjectFile(const std::string& ns, const char* kind, const char* name) {
    return "/dev/shm/rtapi." + ns + ":" + kind + "." + name;
}

struct UsageCase {
    std::vector<std::string> args;
    int exit;
    const char* says;
};

TEST(RtapiCleanTest, UsageErrorsAndHelp) {
    const UsageCase cases[] = {
        {{"--help"}, 0, "usage: rtapi_clean [--force] [namespace]"},
        {{""}, 2, "the namespace name is empty"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"-x"}, 2, "unknown option '-x'"},
        {{std::string(65, 'n')}, 2, "65 characters, the limit is 64"},
        {{"a/b"}, 2, "holds only A-Z a-z 0-9 _ . -"},
        {{"one", "two"}, 2, "one namespace at most"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
        const ToolRun run = RtapiClean(c.args);
        EXPECT_EQ(run.exit, c.exit) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

TEST(RtapiCleanTest, RefusesWhileAProcessHoldsTheObjectsUnlessForced) {
    vekps::test::ScopedNamespace ns;
    ASSERT_EQ(Init(), 0);  // this process now maps all four objects
    const std::string control = ObjectFile(ns.Name(), "shm", "VEK_PS_SHM");
    ASSERT_TRUE(Exists(control));

    const ToolRun refused = RtapiClean({ns.Name()});
    EXPECT_EQ(refused.exit, 1) << refused.output;
    EXPECT_NE(refused.output.find("still open in process " + std::to_string(::getpid())),
              std::string::npos)
        << refused.output;
    EXPECT_TRUE(Exists(control));

    const ToolRun forced = RtapiClean({"--force", ns.Name()});
    EXPECT_EQ(forced.exit, 0) << forced.output;
    EXPECT_NE(forced.output.find("removed 4 objects"), std::string::npos) << forced.output;
    EXPECT_FALSE(Exists(control));
    Close();

    // Nobody holds anything now; the namespace from the environment is the default argument.
    ASSERT_EQ(Init(), 0);
    Close();
    const ToolRun clean = RtapiClean({});
    EXPECT_EQ(clean.exit, 0) << clean.output;
    EXPECT_FALSE(Exists(control));
}

TEST(RtapiCleanTest, NamesWhatItCouldNotRemoveAndFails) {
    vekps::test::ScopedNamespace ns;
    // A directory under an object's name: unlink(2) cannot remove it.
    const std::string directory = ObjectFile(ns.Name(), "shm", "VEK_DATA_PS_SHM");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    const ToolRun run = RtapiClean({ns.Name()});
    ::rmdir(directory.c_str());
    EXPECT_EQ(run.exit, 1) << run.output;
    EXPECT_NE(run.output.find("could not remove 1 object: " + directory), std::string::npos)
        << run.output;
}

TEST(LinkObjectsTest, TellsEachObjectsStateAndVerdict) {
    vekps::test::ScopedNamespace ns;
    // A data block too small, held by this process; one event as it should be; the other
    // event's name taken by a directory; no control block.
    void* location = nullptr;
    RtHandle data =
        RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 40960, "VEK_DATA_PS_SHM", &location);
    ASSERT_NE(data, nullptr);
    RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT");
    ASSERT_NE(event, nullptr);
    const std::string directory = ObjectFile(ns.Name(), "evt", "VEK_SYS_TO_PS_EVENT");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);

    const std::vector<vekps::tools::LinkObject> objects = vekps::tools::InspectLink(ns.Name());
    ::rmdir(directory.c_str());
    RtCloseHandle(data);
    RtCloseHandle(event);

    ASSERT_EQ(objects.size(), 4u);
    const vekps::tools::LinkObject& control = objects[0];
    EXPECT_EQ(control.name, "VEK_PS_SHM");
    EXPECT_EQ(control.path, ObjectFile(ns.Name(), "shm", "VEK_PS_SHM"));
    EXPECT_FALSE(control.exists);
    EXPECT_TRUE(control.healthy);
    EXPECT_EQ(control.verdict, "missing: Init creates it");

    const vekps::tools::LinkObject& block = objects[1];
    EXPECT_TRUE(block.exists);
    EXPECT_EQ(block.size, 40960u);
    EXPECT_EQ(block.neededSize, 41296u);
    EXPECT_EQ(block.mode, 0600u);
    EXPECT_EQ(block.ownerUid, ::geteuid());
    EXPECT_FALSE(block.healthy);
    EXPECT_EQ(block.verdict.rfind("too small: 40960 bytes, the link needs 41296", 0), 0u)
        << block.verdict;
    ASSERT_EQ(block.holders.size(), 1u);
    EXPECT_EQ(block.holders[0].pid, ::getpid());
    EXPECT_TRUE(block.holders[0].throughMap);

    EXPECT_TRUE(objects[2].exists);
    EXPECT_TRUE(objects[2].healthy);
    EXPECT_EQ(objects[2].verdict.rfind("ok", 0), 0u) << objects[2].verdict;

    EXPECT_TRUE(objects[3].exists);
    EXPECT_FALSE(objects[3].regular);
    EXPECT_FALSE(objects[3].healthy);
    EXPECT_EQ(objects[3].verdict.rfind("not a regular file", 0), 0u) << objects[3].verdict;
}

}  // namespace
