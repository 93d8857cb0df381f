// Owner-only objects, tried as two unprivileged users.
//
// Root passes every permission check (capabilities(7): CAP_DAC_OVERRIDE), so a test that ran
// only as root would prove nothing. The test, started as root, runs its own binary again as
// two unprivileged users through setpriv(1) (--reuid, --regid, --clear-groups), one step after
// the other; the stand-in's objects outlive the processes that made them, so each step finds
// what the one before left. /dev/shm is world-writable with the sticky bit (1777), which is
// exactly the folder where one user can place files under another user's object names.
//
//  - The owner creates a region and an event under umask 0; the other user finds both mode
//    0600 and can neither open, map nor signal them, through the stand-in or directly.
//  - The other user places a world-writable file under each of the link's four names; the
//    stand-in never opens one of them for the owner, and the owner's Init leaves the link closed.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rtapi.h"
#include "support/test_support.h"
#include "vekpslink.h"

extern char** environ;

namespace {

// Two user ids that no account on a build machine uses; no entry in /etc/passwd is needed.
constexpr uid_t Owner = 61001;
constexpr uid_t Other = 61002;
constexpr const char* Setpriv = "/usr/bin/setpriv";
constexpr int32_t Marker = 0x0DDBA11;

std::string ShmPath(const std::string& name) {
    return std::string("/dev/shm/rtapi.") + std::getenv("RTAPI_NAMESPACE") + ":shm." + name;
}
std::string EventPath(const std::string& name) {
    return std::string("/dev/shm/rtapi.") + std::getenv("RTAPI_NAMESPACE") + ":evt." + name;
}

int Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "owner-only: uid %u: %s\n", static_cast<unsigned>(::getuid()), what);
    }
    return ok ? 0 : 1;
}

// ---- The steps, each run as one of the two users --------------------------------------------

VEKPS_PEER_ROLE(owner_creates) {
    ::umask(0);  // the objects must be owner-only whatever the umask
    void* location = nullptr;
    RtHandle region = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 4096, "OWNED_SHM", &location);
    RtHandle event = RtCreateEventA(nullptr, 1, 0, "OWNED_EVT");
    if (region == nullptr || event == nullptr) {
        return Check(false, "cannot create its own objects");
    }
    std::atomic_ref<int32_t>(*static_cast<int32_t*>(location)).store(Marker);
    return 0;
}

VEKPS_PEER_ROLE(other_tries_owned) {
    int failed = 0;
    for (const std::string& path : {ShmPath("OWNED_SHM"), EventPath("OWNED_EVT")}) {
        struct stat status {};
        failed += Check(::stat(path.c_str(), &status) == 0, "cannot see the owner's object");
        failed += Check((status.st_mode & 07777) == 0600, "the owner's object is not mode 0600");
        failed += Check(status.st_uid == Owner, "the owner's object has another owner");
        // Neither read nor write: so no mapping (mmap(2) needs an open descriptor) and, for an
        // event, no futex word to signal.
        for (const int flags : {O_RDONLY, O_RDWR, O_WRONLY}) {
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
            failed += Check(fd < 0 && errno == EACCES, "opened the owner's object directly");
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    void* location = nullptr;
    failed += Check(RtOpenSharedMemoryA(3, 0, "OWNED_SHM", &location) == nullptr,
                    "the stand-in opened the owner's region");
    failed +=
        Check(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 4096, "OWNED_SHM", &location) == nullptr,
              "the stand-in's create opened the owner's region");
    failed += Check(location == nullptr, "the stand-in mapped the owner's region");
    failed +=
        Check(RtOpenEventA(0, 0, "OWNED_EVT") == nullptr, "the stand-in opened the owner's event");
    failed += Check(RtCreateEventA(nullptr, 1, 1, "OWNED_EVT") == nullptr,
                    "the stand-in's create opened the owner's event");
    return failed;
}

VEKPS_PEER_ROLE(owner_finds_owned_untouched) {
    void* location = nullptr;
    RtHandle region = RtOpenSharedMemoryA(3, 0, "OWNED_SHM", &location);
    RtHandle event = RtOpenEventA(0, 0, "OWNED_EVT");
    int failed = Check(region != nullptr && event != nullptr, "cannot open its own objects");
    if (failed == 0) {
        failed += Check(std::atomic_ref<int32_t>(*static_cast<int32_t*>(location)).load() == Marker,
                        "its region was changed");
        failed +=
            Check(RtWaitForSingleObject(event, 0) == RT_WAIT_TIMEOUT, "its event was signalled");
    }
    return failed;
}

// The other user squats every name of the link with a world-writable file of full size.
VEKPS_PEER_ROLE(other_squats) {
    int failed = 0;
    const std::string paths[] = {ShmPath("VEK_PS_SHM"), ShmPath("VEK_DATA_PS_SHM"),
                                 EventPath("VEK_PS_TO_SYS_EVENT"),
                                 EventPath("VEK_SYS_TO_PS_EVENT")};
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        failed += Check(fd >= 0, "cannot place a file in /dev/shm");
        if (fd >= 0) {
            failed += Check(::fchmod(fd, 0666) == 0 && ::ftruncate(fd, 41296) == 0,
                            "cannot size the squatting file");
            ::close(fd);
        }
    }
    return failed;
}

VEKPS_PEER_ROLE(owner_refuses_squatted) {
    int failed = 0;
    void* location = nullptr;
    for (const char* name : {"VEK_PS_SHM", "VEK_DATA_PS_SHM"}) {
        failed += Check(RtOpenSharedMemoryA(3, 0, name, &location) == nullptr,
                        "the stand-in opened a squatted region");
        failed += Check(RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 16, name, &location) == nullptr,
                        "the stand-in's create opened a squatted region");
    }
    failed += Check(location == nullptr, "the stand-in mapped a squatted region");
    for (const char* name : {"VEK_PS_TO_SYS_EVENT", "VEK_SYS_TO_PS_EVENT"}) {
        failed +=
            Check(RtOpenEventA(0, 0, name) == nullptr, "the stand-in opened a squatted event");
        failed += Check(RtCreateEventA(nullptr, 1, 0, name) == nullptr,
                        "the stand-in's create opened a squatted event");
    }
    // The link over squatted names stays closed: Check_Command returns at once.
    Init();
    failed += Check(Check_Command() == 0, "Check_Command on a squatted link");
    Close();
    return failed;
}

// ---- The test, as root -------------------------------------------------------------------

// The file that holds a symbol, through dladdr(3).
std::string FileOf(const void* symbol) {
    Dl_info info{};
    return ::dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

class OwnerOnlyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root, to run its steps as two unprivileged users";
        }
        ASSERT_EQ(::access(Setpriv, X_OK), 0) << Setpriv << " is missing (util-linux)";
        // The steps run from a copy of this binary and its libraries in a folder that every
        // user can read, wherever the build tree is.
        ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
        namespace fs = std::filesystem;
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(length, 0);
        self[length] = '\0';
        exe_ = folder_.File("owner_only_tests");
        fs::copy_file(self, exe_);
        const std::string libraries[] = {FileOf(reinterpret_cast<const void*>(&RtOpenEventA)),
                                         FileOf(reinterpret_cast<const void*>(&Init))};
        for (const std::string& library : libraries) {
            ASSERT_FALSE(library.empty());
            const fs::path resolved = fs::canonical(library);
            fs::copy_file(resolved, folder_.Path() / fs::path(library).filename());
        }
        for (const auto& entry : fs::directory_iterator(folder_.Path())) {
            fs::permissions(entry.path(), fs::perms(0755));
        }
    }

    // Runs one step as user `uid`; its exit code, or -1 when it did not end normally.
    int RunAs(uid_t uid, const char* role) {
        const std::string id = std::to_string(uid);
        std::vector<std::string> words = {Setpriv,
                                          "--reuid=" + id,
                                          "--regid=" + id,
                                          "--clear-groups",
                                          "--",
                                          exe_,
                                          std::string("--vekps-peer=") + role};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // The copied libraries come first (ld.so(8): LD_LIBRARY_PATH before RUNPATH).
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) {
                env.emplace_back(*e);
            }
        }
        env.push_back("LD_LIBRARY_PATH=" + folder_.Path().string());
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, Setpriv, nullptr, nullptr, argv.data(), envp.data()) != 0) {
            return -1;
        }
        // setpriv execs the step in its own process, so pid is the step itself. A step that
        // does not end (a Check_Command that waits on a link it should never have opened) is
        // killed after a generous time.
        int status = 0;
        for (int waited = 0;; ++waited) {
            const pid_t result = ::waitpid(pid, &status, WNOHANG);
            if (result == pid) {
                break;
            }
            if ((result == -1 && errno != EINTR) || waited == 3000) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << role << " did not end";
                return -1;
            }
            ::usleep(10000);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    vekps::test::ScopedNamespace ns;
    vekps::test::ScopedFolder folder_;
    std::string exe_;
};

TEST_F(OwnerOnlyTest, AnotherUserCanNeitherOpenMapNorSignalTheOwnersObjects) {
    ASSERT_EQ(RunAs(Owner, "owner_creates"), 0);
    EXPECT_EQ(RunAs(Other, "other_tries_owned"), 0);
    EXPECT_EQ(RunAs(Owner, "owner_finds_owned_untouched"), 0);
}

TEST_F(OwnerOnlyTest, TheStandInNeverOpensWhatAnotherUserPlacedUnderTheLinksNames) {
    ASSERT_EQ(RunAs(Other, "other_squats"), 0);
    EXPECT_EQ(RunAs(Owner, "owner_refuses_squatted"), 0);
}

}  // namespace
