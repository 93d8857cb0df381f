// The path server under test as a child process in a process group of its own, started through
// posix_spawnp(3) with POSIX_SPAWN_SETPGROUP and ended with kill(2) on the whole group.
//
// A shell without job control leaves the commands that it starts with `&` in its own process
// group, and a program's children stay in its group unless they leave it on purpose (setsid,
// setpgid), so signalling the group reaches a wrapper's path server and a launcher's helpers.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/path_server_program.h"
#include "rtapi_standin.h"

extern char** environ;

namespace vekctl {

namespace {

// How often a stop looks whether the group has ended.
constexpr auto StopPoll = std::chrono::milliseconds(5);

ProgramEnd EndOf(int status) {
    ProgramEnd end;
    if (WIFEXITED(status)) {
        end.exitStatus = WEXITSTATUS(status);
        end.text = "exited with status " + std::to_string(*end.exitStatus);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
        end.text = "was killed by signal " + std::to_string(*end.signal);
    } else {
        end.text = "ended";
    }
    return end;
}

// The members of a process group that have not ended, as "4242 (sleep)". A zombie has ended:
// it waits only for its parent to collect it (init, or a subreaper that may never do so, for an
// orphan), so it is not counted. kill(2) with signal 0 tells first whether the group has any
// member at all, zombies included; Linux tells each process's group and state in /proc/PID/stat
// (proc(5)), where the name in parentheses may hold any byte, so the fields after it are read
// from its last ')'.
std::vector<std::string> Remaining(pid_t group) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) {
        return {};
    }
    DIR* const proc = ::opendir("/proc");
    if (proc == nullptr) {
        return {"(whose ids cannot be listed)"};
    }
    std::vector<std::string> members;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string id = entry->d_name;
        if (id.empty() || std::isdigit(static_cast<unsigned char>(id.front())) == 0) {
            continue;
        }
        std::ifstream stat("/proc/" + id + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;  // it ended while the folder was read
        }
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        long long parent = 0;
        long long itsGroup = 0;
        if (!(fields >> state >> parent >> itsGroup) || itsGroup != group || state == 'Z' ||
            state == 'X') {
            continue;
        }
        members.push_back(id + " (" + Excerpt(line.substr(open + 1, close - open - 1)) + ")");
    }
    ::closedir(proc);
    return members;
}

std::string Processes(const std::vector<std::string>& members, const char* what) {
    std::string text = std::to_string(members.size()) +
                       (members.size() == 1 ? " process of its group outlived "
                                            : " processes of its group outlived ") +
                       what + " by " + std::to_string(ProgramGrace.count()) + " ms:";
    for (std::size_t k = 0; k < members.size(); ++k) {
        text += (k == 0 ? " " : ", ") + members[k];
    }
    return text;
}

// The environment of the program: this process's, with RTAPI_NAMESPACE set to ns if one is
// given.
std::vector<std::string> Environment(const std::optional<std::string>& ns) {
    const std::string prefix = std::string(RTAPI_NAMESPACE_VARIABLE) + "=";
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!ns || std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            environment.emplace_back(*entry);
        }
    }
    if (ns) {
        environment.push_back(prefix + *ns);
    }
    return environment;
}

}  // namespace

void PathServerProgram::Launch() {
    std::vector<char*> argv;
    for (std::string& word : command_) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = Environment(namespace_);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        throw Failure("cannot start the path server " + Excerpt(Name()) + ": " +
                      std::strerror(errno));
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        throw Failure("cannot start the path server " + Excerpt(Name()) + ": " +
                      std::strerror(errno));
    }
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    // A group of its own, whose id is the child's own id (posix_spawnattr_setpgroup(3) with 0).
    // The signals by which the group is ended, and those that end a program whose output is
    // gone, start at their defaults and unblocked: an ignored or blocked disposition survives
    // exec(2), and this process (a Python interpreter ignores SIGPIPE) may have either.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
        sigaddset(&defaults, signal);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(
        &attributes,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw Failure("cannot start the path server " + Excerpt(Name()) + ": " +
                      std::strerror(error));
    }
    process_ = pid;
    group_ = pid;
}

std::optional<ProgramEnd> PathServerProgram::End() {
    if (process_ != 0) {
        int status = 0;
        const pid_t done = ::waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
        if (done == static_cast<pid_t>(process_)) {
            ended_ = EndOf(status);
            process_ = 0;
        }
    }
    return ended_;
}

ProgramStop PathServerProgram::Stop() {
    ProgramStop stop;
    if (group_ == 0) {
        stop.end = ended_;
        return stop;
    }
    const auto group = static_cast<pid_t>(group_);
    // The started process may have left the group (setsid, setpgid); it is the program still,
    // and the stop waits for it.
    const auto outside = [&] {
        return process_ != 0 && ::getpgid(static_cast<pid_t>(process_)) != group;
    };
    // Collects the started process whenever it has ended, so that it is no zombie of the group,
    // and waits up to the grace for the rest of the group.
    const auto awaitGroup = [&](std::chrono::milliseconds grace) {
        const auto until = std::chrono::steady_clock::now() + grace;
        for (;;) {
            End();
            std::vector<std::string> members = Remaining(group);
            if (outside()) {
                members.push_back(std::to_string(process_) + " (the started process, outside)");
            }
            if (members.empty() || std::chrono::steady_clock::now() >= until) {
                return members;
            }
            std::this_thread::sleep_for(StopPoll);
        }
    };
    std::vector<std::string> members = awaitGroup(std::chrono::milliseconds(0));
    for (const auto& [signal, name] :
         {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGKILL, "SIGKILL"}}) {
        if (members.empty()) {
            break;
        }
        if (outside()) {
            ::kill(static_cast<pid_t>(process_), signal);
        }
        if (::kill(-group, signal) != 0 && errno != ESRCH) {
            stop.outlived =
                std::string("cannot send ") + name + " to its group: " + std::strerror(errno);
            break;
        }
        members = awaitGroup(ProgramGrace);
        if (!members.empty() && signal == SIGKILL) {
            stop.outlived = Processes(members, name);
        }
    }
    // The started process is collected here when the group has ended: a zombie until then. One
    // that outlived SIGKILL (stuck in the kernel) is left, since waiting for it could hang.
    if (process_ != 0 && stop.outlived.empty()) {
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(static_cast<pid_t>(process_), &status, 0)) < 0 && errno == EINTR) {
        }
        if (done == static_cast<pid_t>(process_)) {
            ended_ = EndOf(status);
        }
    }
    process_ = 0;
    group_ = 0;
    stop.end = ended_;
    return stop;
}

}  // namespace vekctl
