// PeerProcess on POSIX: posix_spawn(3) of /proc/self/exe, waitpid(2) to collect the child.
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// Starts child processes, collects them within a time limit, and reads /proc to tell which
// processes still run. Start turns a role into an argument for StartProgram, which builds argv,
// spawns the child and keeps its pid in process_. A process_ of 0 means there is nothing to
// collect. Wait and KillAndReap set it back to 0 once the child is reaped, because the kernel may
// then give the same pid to another process.
extern char** environ;

namespace vekps::test {

namespace {

// waitpid(2) again while a signal handler interrupts it.
pid_t WaitPid(pid_t pid, int* status, int options) {
    pid_t result;
    do {
        result = ::waitpid(pid, status, options);
    } while (result == -1 && errno == EINTR);
    return result;
}

// The path of the running binary, for a peer's argv[0] and to find the programs beside it.
std::string SelfPath() {
    char buffer[4096];
    // readlink(2) writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "/proc/self/exe";
}

std::string SelfDirectory() {
    const std::string self = SelfPath();
    return self.substr(0, self.rfind('/'));
}

}  // namespace

std::string SelfProgram() {
    return SelfPath();
}

PeerProcess PeerProcess::Start(const std::string& role, const std::vector<std::string>& args) {
    std::vector<std::string> words{"--vekps-peer=" + role};
    words.insert(words.end(), args.begin(), args.end());
    // /proc/self/exe names this binary even when it was started through a relative path.
    return StartProgram("/proc/self/exe", words);
}

PeerProcess PeerProcess::StartProgram(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& outputFile, const std::string& errorFile) {
    // A bare name is looked up beside the running binary, not in PATH; a name with a slash is used
    // as it stands.
    const std::string path =
        program.find('/') == std::string::npos ? SelfDirectory() + "/" + program : program;
    std::vector<std::string> words{path == "/proc/self/exe" ? SelfPath() : path};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, which must stay unchanged until posix_spawn
    // has returned.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The child opens these files itself, emptying one that exists; a stream with no file named
    // stays the parent's.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!outputFile.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), flags,
                                           0600);
    }
    if (!errorFile.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), flags, 0600);
    }
    PeerProcess peer;
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno (posix_spawn(3)).
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(error);
        return peer;
    }
    peer.process_ = pid;
    return peer;
}

// SIGKILL cannot be caught or ignored, so the wait without a time limit ends. A child that has
// already exited keeps its pid until it is reaped, so the signal cannot reach a stranger.
void PeerProcess::KillAndReap() {
    if (process_ != 0) {
        const auto pid = static_cast<pid_t>(process_);
        ::kill(pid, SIGKILL);
        int status = 0;
        WaitPid(pid, &status, 0);
        process_ = 0;
    }
}

int PeerProcess::Wait(int timeoutMs) {
    if (process_ == 0) {
        return -1;
    }
    const auto pid = static_cast<pid_t>(process_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // waitpid(2) has no time-out; WNOHANG polls, and a short sleep keeps the poll cheap.
    for (;;) {
        const pid_t result = WaitPid(pid, &status, WNOHANG);
        if (result == pid) {
            break;
        }
        if (result == -1) {  // not our child any more (ECHILD): nothing left to collect
            process_ = 0;
            return -1;
        }
        // The deadline is checked after a poll, so even a time-out of 0 collects a child that has
        // already ended.
        if (std::chrono::steady_clock::now() >= deadline) {
            KillAndReap();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    process_ = 0;
    // An exit with code 3 gives 3, while a child ended by a signal gives -1, as a time-out does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<long long> ProcessesInNamespace(const std::string& ns) {
    // The whole variable is compared, so "t12_1" does not match a process in "t12_10".
    const std::string entry = "RTAPI_NAMESPACE=" + ns;
    std::vector<long long> found;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = process.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The state follows the name in parentheses, which may hold any byte.
        std::ifstream stat(process.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The last parenthesis counts: in "42 (a) b) Z 1" the state Z stands two places after it.
        // A zombie has ended and is left out, as is a process whose stat could not be read.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') {
            continue;
        }
        // This is the environment the process was started with, so a later setenv(3) in it does
        // not show here.
        std::ifstream environment(process.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environment, variable, '\0')) {
            if (variable == entry) {
                found.push_back(std::stoll(id));
                break;
            }
        }
    }
    return found;
}

bool ProcessGone(long long id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // A zombie counts as gone although its parent has not reaped it yet.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

long long PeerProcess::ProcessId() const {
    return static_cast<long long>(process_);
}

long long OwnProcessId() {
    return static_cast<long long>(::getpid());
}

}  // namespace vekps::test
