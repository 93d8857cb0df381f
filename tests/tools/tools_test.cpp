// The tools' view of the link's objects (controller/link_objects.h) and rtapi_clean, on Linux.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "event_counts.h"
#include "exchange/block_words.h"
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
    const char* environment = nullptr;  // RTAPI_NAMESPACE for the run; the test's own otherwise
};

TEST(RtapiCleanTest, UsageErrorsAndHelp) {
    vekps::test::ScopedNamespace ns;
    const UsageCase cases[] = {
        {{"--help"}, 0, "Usage: rtapi_clean [OPTIONS] [namespace]"},
        {{""}, 2, "rtapi_clean: the namespace name is empty"},
        {{"--bogus"}, 2, "rtapi_clean: unknown option '--bogus'"},
        {{"-x"}, 2, "rtapi_clean: unknown option '-x'"},
        {{std::string(65, 'n')}, 2, "65 characters, the limit is 64"},
        {{"a/b"}, 2, "rtapi_clean: namespace 'a/b': a namespace name holds only A-Z a-z 0-9 _ . -"},
        {{"one", "two"}, 2, "rtapi_clean: one namespace at most, not also 'two'"},
        {{"--force", "--", "one", "two"}, 2, "rtapi_clean: one namespace at most"},
        // An empty variable names no namespace, as an empty argument names none: the stand-in's
        // default namespace is not taken for it.
        {{}, 2, "rtapi_clean: RTAPI_NAMESPACE is empty (unset it for the default)", ""},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
        ASSERT_TRUE(vekps::test::SetNamespaceVariable(
            c.environment != nullptr ? c.environment : ns.Name().c_str()));
        const ToolRun run = RtapiClean(c.args);
        ASSERT_TRUE(vekps::test::SetNamespaceVariable(ns.Name().c_str()));
        EXPECT_EQ(run.exit, c.exit) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        if (c.exit == 2) {
            EXPECT_EQ(run.output.rfind("rtapi_clean: ", 0), 0u) << run.output;
            EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
        }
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

// What comes from outside, a namespace in an argument or the environment and a holder's command,
// reaches the terminal escaped in status and rtapi_clean, as in every other subcommand.
TEST(RtapiCleanTest, NamesFromOutsideArePrintedEscapedAsStatusPrintsThem) {
    vekps::test::ScopedNamespace ns;
    ASSERT_EQ(Init(), 0);  // this process holds the link, under a name of escapes
    char own[17] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, own), 0);
    ASSERT_EQ(::prctl(PR_SET_NAME, "\x1b]0;owned\a"), 0);
    const std::string holder = std::to_string(::getpid()) + " (\\x1b]0;owned\\x07)";
    const std::string escape = "a\x1b[2Jb";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string ns;  // RTAPI_NAMESPACE
        std::string says;
    };
    const Case cases[] = {
        {VEKPS_VEK_CONTROLLER, {"status"}, ns.Name(), "held by " + holder},
        {VEKPS_RTAPI_CLEAN, {}, ns.Name(), "still open in process " + holder},
        {VEKPS_VEK_CONTROLLER, {"status"}, escape, "namespace 'a\\x1b[2Jb'"},
        {VEKPS_RTAPI_CLEAN, {escape}, ns.Name(), "namespace 'a\\x1b[2Jb'"},
        {VEKPS_RTAPI_CLEAN, {}, escape, "namespace 'a\\x1b[2Jb'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args[0]));
        ASSERT_TRUE(vekps::test::SetNamespaceVariable(c.ns.c_str()));
        const vekps::test::ProgramResult run = vekps::test::RunProgram(c.program, c.args);
        const std::string printed = run.output + run.error;
        EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
        EXPECT_EQ(printed.find_first_of("\x1b\a"), std::string::npos) << printed;
    }
    ASSERT_TRUE(vekps::test::SetNamespaceVariable(ns.Name().c_str()));
    ::prctl(PR_SET_NAME, own);
    Close();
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
    EXPECT_EQ(objects[3].verdict.rfind("not a regular file (a directory)", 0), 0u)
        << objects[3].verdict;
}

// Whether Init opened the link: a word that the controller stores in the data block is seen
// by the library's getter only then (a closed link leaves the caller's output as it was).
bool LinkIsOpen() {
    void* location = nullptr;
    const RtHandle data =
        RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, "VEK_DATA_PS_SHM", &location);
    if (data == nullptr) {
        return false;
    }
    std::atomic_ref<int32_t>(static_cast<int32_t*>(location)[vekps::test::words::AbortBinID])
        .store(0x1234);
    int32_t seen = -1;
    GetAbortBinID(&seen);
    RtCloseHandle(data);
    return seen == 0x1234;
}

struct SizeCase {
    const char* kind;  // "shm" or "evt"
    const char* name;
    off_t size;
    bool healthy;
    const char* verdict;  // how the verdict begins
};

// The verdict on an object's size is Init's own: for each size, status calls the object usable
// exactly when Init opens the link over it. A shared memory short inside its last page is
// usable; an empty one the stand-in does not map; an event must hold its words.
TEST(LinkObjectsTest, JudgesASizeAsInitDoes) {
    const SizeCase cases[] = {
        {"shm", "VEK_DATA_PS_SHM", 0, false, "too small: 0 bytes, the link needs 41296; Init "},
        {"shm", "VEK_DATA_PS_SHM", 40960, false, "too small: 40960 bytes, the link needs 41296"},
        {"shm", "VEK_DATA_PS_SHM", 41292, true, "short: 41292 of 41296 bytes; Init accepts it"},
        {"shm", "VEK_DATA_PS_SHM", 41296, true, "ok"},
        {"shm", "VEK_PS_SHM", 1, true, "short: 1 of 16 bytes; Init accepts it"},
        {"evt", "VEK_SYS_TO_PS_EVENT", 4, false, "too small: 4 bytes, the link needs 8"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size));
        vekps::test::ScopedNamespace ns;
        const std::string file = ObjectFile(ns.Name(), c.kind, c.name);
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << file;
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
        ::close(fd);

        std::string verdict;
        bool healthy = false;
        for (const vekps::tools::LinkObject& object : vekps::tools::InspectLink(ns.Name())) {
            if (object.name == c.name) {
                verdict = object.verdict;
                healthy = object.healthy;
            }
        }
        EXPECT_EQ(verdict.rfind(c.verdict, 0), 0u) << verdict;
        EXPECT_EQ(healthy, c.healthy) << verdict;
        ASSERT_EQ(Init(), 0);
        EXPECT_EQ(LinkIsOpen(), c.healthy);
        Close();
    }
}

}  // namespace

namespace {

// The sleepers word of an event file, read from the file itself.
uint32_t SleepersWord(const std::string& path) {
    uint32_t words[2] = {0, 0};
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, words, sizeof words, 0), static_cast<ssize_t>(sizeof words));
    ::close(fd);
    return words[1];
}

}  // namespace

// Every set counts, even one that the other side resets at once; the observer writes nothing.
TEST(EventCountsTest, CountsEverySetAndWritesNothing) {
    vekps::test::ScopedNamespace ns;
    ASSERT_EQ(Init(), 0);
    const vekps::tools::EventCounts counts(ns.Name());
    ASSERT_TRUE(counts.Available()) << counts.Why();
    const std::vector<vekps::tools::ObjectIdentity> link = vekps::tools::LinkIdentity(ns.Name());
    EXPECT_TRUE(counts.Identities()[0].SameObject(link[2]));
    EXPECT_TRUE(counts.Identities()[1].SameObject(link[3]));

    using vekps::tools::EventCounts;
    const uint32_t echoBefore = counts.PsToSys();
    const uint32_t commandBefore = counts.SysToPs();
    EXPECT_FALSE(EventCounts::Signalled(echoBefore));
    Echo_Command(5);
    EXPECT_TRUE(EventCounts::Signalled(counts.PsToSys()));
    EXPECT_EQ(EventCounts::SetsBetween(echoBefore, counts.PsToSys()), 1u);

    RtHandle command = RtOpenEventA(0, 0, "VEK_SYS_TO_PS_EVENT");
    ASSERT_NE(command, nullptr);
    for (int i = 0; i < 3; ++i) {
        RtSetEvent(command);
        RtResetEvent(command);
    }
    RtCloseHandle(command);
    EXPECT_FALSE(EventCounts::Signalled(counts.SysToPs()));
    EXPECT_EQ(EventCounts::SetsBetween(commandBefore, counts.SysToPs()), 3u);
    EXPECT_EQ(SleepersWord(ObjectFile(ns.Name(), "evt", "VEK_PS_TO_SYS_EVENT")), 0u);
    Close();

    // The count wraps at 31 bits.
    EXPECT_EQ(EventCounts::SetsBetween(0xFFFFFFFEu, 0x00000002u), 2u);
}

TEST(EventCountsTest, RefusesWhatTheStandInRefuses) {
    vekps::test::ScopedNamespace ns;
    RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT");
    ASSERT_NE(event, nullptr);
    const std::string other = ObjectFile(ns.Name(), "evt", "VEK_SYS_TO_PS_EVENT");
    {
        const vekps::tools::EventCounts counts(ns.Name());
        EXPECT_FALSE(counts.Available());
        EXPECT_NE(counts.Why().find("VEK_SYS_TO_PS_EVENT"), std::string::npos) << counts.Why();
    }
    ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
    {
        const vekps::tools::EventCounts counts(ns.Name());
        EXPECT_FALSE(counts.Available());
        EXPECT_NE(counts.Why().find("not a regular file"), std::string::npos) << counts.Why();
    }
    ::unlink(other.c_str());
    const int fd = ::open(other.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        const vekps::tools::EventCounts counts(ns.Name());
        EXPECT_FALSE(counts.Available());
        EXPECT_NE(counts.Why().find("shorter than"), std::string::npos) << counts.Why();
    }
    RtCloseHandle(event);
}
