// The path server under test as a child process, through posix_spawnp(3).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "controller/error.h"
#include "controller/path_server_program.h"

extern char** environ;

namespace vekctl {

namespace {

// How long a program is given to end after SIGTERM before it is killed.
constexpr auto TermGrace = std::chrono::seconds(2);

std::string HowEnded(int status) {
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "ended";
}

}  // namespace

bool PathServerProgram::Offered() {
    return true;
}

PathServerProgram::PathServerProgram(std::vector<std::string> command)
    : command_(std::move(command)) {
    // Start() and Name() read the first word unchecked, so an empty command has to stop here.
    if (command_.empty()) {
        throw UsageError("replay: --path-server needs a program");
    }
}

PathServerProgram::~PathServerProgram() {
    // An exception that leaves a destructor ends the whole process, so whatever Stop() throws is
    // dropped.
    try {
        Stop();
    } catch (...) {
    }
}

void PathServerProgram::Start() {
    // id_ holds one process: an earlier child is ended and reaped first, or its id would be lost.
    Stop();
    std::vector<char*> argv;
    for (std::string& word : command_) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        throw Failure("replay: cannot start " + Name() + ": " + std::strerror(errno));
    }
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = 0;
    // The error number is the return value; on failure id_ keeps the 0 that Stop() left.
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw Failure("replay: cannot start the path server " + Name() + ": " +
                      std::strerror(error));
    }
    id_ = pid;
    ended_.reset();
}

// Polls without blocking: waitpid gives 0 while the child runs, and its id once, when it reaps it.
// id_ then goes to 0, as the system may reuse the number, and ended_ keeps the text for later
// calls.
std::optional<std::string> PathServerProgram::Ended() {
    if (id_ != 0) {
        int status = 0;
        const pid_t done = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
        if (done == static_cast<pid_t>(id_)) {
            ended_ = HowEnded(status);
            id_ = 0;
        }
    }
    return ended_;
}

void PathServerProgram::Stop() {
    // Ended() reaps a child that is already gone, so no signal goes to a stale id, and its ended_
    // text stays readable.
    if (Ended() || id_ == 0) {
        id_ = 0;
        return;
    }
    const auto pid = static_cast<pid_t>(id_);
    ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + TermGrace;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; EINTR only restarts it.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    id_ = 0;
    // Ended() reports only ends that Stop() did not cause.
    ended_.reset();
}

}  // namespace vekctl
