// test_support.h: what every test binary of the project shares.
//
//  - ScopedNamespace gives a test an object namespace of its own and removes what the test
//    created, so tests never meet each other, other test runs or a running system.
//  - ScopedFolder does the same for files: a temporary folder of the test's own.
//  - PeerProcess starts the test binary itself again to play a role (VEKPS_PEER_ROLE) in a
//    test that needs a second process; the peer inherits the environment, so the namespace.
#ifndef VEKPSLINK_TESTS_SUPPORT_TEST_SUPPORT_H
#define VEKPSLINK_TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vekps::test {

// Gives the current test a namespace of its own: sets RTAPI_NAMESPACE (inherited by peer
// processes started afterwards) to a unique name ("t<pid>_<counter>"), and on destruction
// removes every object of that namespace and restores the previous value of the variable.
class ScopedNamespace {
  public:
    ScopedNamespace();
    ~ScopedNamespace();
    ScopedNamespace(const ScopedNamespace&) = delete;
    ScopedNamespace& operator=(const ScopedNamespace&) = delete;

    const std::string& Name() const { return name_; }

  private:
    std::string name_;
    std::optional<std::string> previous_;  // the variable's value before, if it was set
};

// Gives the current test a folder of its own in the system's temporary folder, created empty
// and removed with everything in it on destruction. The name carries this process's id, a
// counter and the running test's name ("vekps_<pid>_<n>_<Suite>.<Test>"; the suite's name alone
// while a suite is set up), so that no two tests, no two folders of one test and no two test
// binaries that run at once share one, and a folder that a killed run left behind tells whose
// it was. A folder of that very name, from an earlier run under the same process id, is removed
// first. VEKPS_KEEP_FOLDERS=1 in the environment keeps the folders, to look at what a test
// wrote.
class ScopedFolder {
  public:
    ScopedFolder();
    ~ScopedFolder();
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // An entry of the folder, as the string that the tools and the API take for a path.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// This process's id, as the system numbers processes.
long long CurrentProcessId();

// Sets RTAPI_NAMESPACE for this process and the peers it starts afterwards, or removes it when
// value is null. Gives false when the environment cannot be changed.
bool SetNamespaceVariable(const char* value);

// A peer role: a function run in a child process started from the test binary itself.
using PeerMain = int (*)(const std::vector<std::string>& args);

namespace detail {
// Adds a role to the roles that test_main can run; used by VEKPS_PEER_ROLE at static
// initialisation. Two roles of one name end the program at start-up.
bool RegisterPeerRole(const char* name, PeerMain main);
// The role of that name, or nullptr.
PeerMain FindPeerRole(const std::string& name);
}  // namespace detail

// Registers a role at static-initialisation time: VEKPS_PEER_ROLE(name) { ...; return 0; }
// expands to a function `int name(const std::vector<std::string>& args)` plus a registration.
#define VEKPS_PEER_ROLE(name)                                              \
    int name([[maybe_unused]] const std::vector<std::string>& args);       \
    [[maybe_unused]] static const bool vekps_peer_role_registered_##name = \
        ::vekps::test::detail::RegisterPeerRole(#name, &name);             \
    int name([[maybe_unused]] const std::vector<std::string>& args)

// What a program that ran to its end left: its exit code (-1 as for PeerProcess::Wait) and
// everything it wrote.
struct ProgramResult {
    int exitCode = -1;
    std::string output;
    std::string error;
};

// Runs a program of the build (see PeerProcess::StartProgram) to its end, with its output
// captured; a program still running after timeoutMs is killed and gives -1.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         int timeoutMs = 30000);

#if !defined(_WIN32)
// The processes that run with RTAPI_NAMESPACE=ns in the environment that they were started
// with, which whatever a program starts inherits: what still runs of a program that was
// started in that namespace, as process ids. A zombie has ended and is not counted. Linux
// shows each process's environment in /proc/PID/environ.
std::vector<long long> ProcessesInNamespace(const std::string& ns);
#endif

// Whether the process of this id has ended: it is gone, or (POSIX) a zombie that only waits to
// be collected. On Windows the system is asked (OpenProcess, WaitForSingleObject), on Linux
// /proc/PID/stat.
bool ProcessGone(long long id);
// This process's id, as ProcessGone and the system's tools take it.
long long OwnProcessId();

// The path of this test binary, for a program that starts it again as a peer itself (the
// controller's PathServerProgram): `SelfProgram() --vekps-peer=<role> <args...>`.
std::string SelfProgram();

class PeerProcess {
  public:
    // Starts this test binary again as `<self> --vekps-peer=<role> <args...>`; the child
    // inherits the environment (so the namespace) and writes to the parent's stdout and
    // stderr. Fails the current test (ADD_FAILURE) and returns a non-started object when
    // spawning fails.
    static PeerProcess Start(const std::string& role, const std::vector<std::string>& args = {});

    // Starts another program of the build the same way. A program named without a folder is
    // looked for next to this test binary. Its standard output and error go to the files
    // named (created or truncated), or to the parent's when a name is empty.
    static PeerProcess StartProgram(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& outputFile = "",
                                    const std::string& errorFile = "");

    PeerProcess(PeerProcess&& other) noexcept : process_(std::exchange(other.process_, 0)) {}
    PeerProcess& operator=(PeerProcess&& other) noexcept {
        if (this != &other) {
            KillAndReap();
            process_ = std::exchange(other.process_, 0);
        }
        return *this;
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // Kills and reaps a child that is still running.
    ~PeerProcess() { KillAndReap(); }

    // Waits up to timeoutMs for the child to exit; returns its exit code, or -1 on time-out
    // (after killing it), on abnormal end (signal) or when no child was started.
    int Wait(int timeoutMs = 30000);

    // The child's process id (a process handle on Win32), or 0 when none was started; for a
    // test that signals the child itself.
    std::intptr_t Id() const { return process_; }
    // The child's process id on every system, as ProcessGone and the system's tools take it;
    // 0 when none was started.
    long long ProcessId() const;

  private:
    PeerProcess() = default;
    void KillAndReap();

    std::intptr_t process_ = 0;  // the child's process id (a process handle on Win32); 0: none
};

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_SUPPORT_TEST_SUPPORT_H
