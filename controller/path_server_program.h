// path_server_program.h: the path server under test as a program that the controller starts,
// stops and starts again, so that it begins afresh wherever the recorded one did. One starter
// serves `replay --path-server`, the C API (vekctl_program_start) and through it the pytest
// fixture and the C++ one (vekctl::PathServer).
//
// A path server is often started through something else: a wrapper script that starts it with
// `&` and waits, a launcher that ignores SIGTERM, a program that starts helpers of its own.
// Ending only the process that was started would leave the real path server running, in a
// namespace that its test then removes. So the program runs in a group of its own, a process
// group on POSIX and a job object on Windows, and the whole group is ended, whatever became of
// the process that was started.
#ifndef VEKPSLINK_CONTROLLER_PATH_SERVER_PROGRAM_H
#define VEKPSLINK_CONTROLLER_PATH_SERVER_PROGRAM_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vekctl {

class ControllerLink;

// How long the group is given to end after the polite request (SIGTERM) before it is killed,
// and again after the kill before what remains is reported.
constexpr std::chrono::milliseconds ProgramGrace{2000};

// How a program ended.
struct ProgramEnd {
    std::optional<int> exitStatus;  // the status it exited with, if it exited
    std::optional<int> signal;      // the signal that ended it (POSIX), if one did
    std::string text;               // "exited with status 1", "was killed by signal 11"
};

// What a stop came to.
struct ProgramStop {
    std::optional<ProgramEnd> end;  // how the started process ended; none if never started
    // What of the group outlived the stop, or why the group could not be ended, in words for a
    // message ("1 process of its group outlived SIGKILL by 2000 ms: 4242 (sleep)"); empty when
    // the whole group is gone.
    std::string outlived;
};

class PathServerProgram {
  public:
    // command: the program, found on PATH as a shell would, and its arguments. ns: the
    // RTAPI_NAMESPACE that the program gets in place of this process's; none leaves the
    // environment as it is. Throws UsageError for an empty command.
    explicit PathServerProgram(std::vector<std::string> command,
                               std::optional<std::string> ns = std::nullopt);
    ~PathServerProgram();  // stops the program's group if anything of it still runs
    PathServerProgram(const PathServerProgram&) = delete;
    PathServerProgram& operator=(const PathServerProgram&) = delete;

    // Stops what runs of an earlier start, then starts the program in a group of its own with
    // this process's environment (and the namespace given), its standard output going to this
    // process's standard error, so that it never mixes with a summary for scripts, and SIGTERM
    // at its default whatever this process does with it. Throws Failure when it cannot be
    // started.
    void Start();
    // Ends the whole group: SIGTERM to the group, then SIGKILL to the group once ProgramGrace
    // has passed with anything of it left (on Windows the job is terminated), also when the
    // started process has ended and others of its group remain; then waits for the started
    // process. Says what outlived it. Stopping a program that is not running does nothing.
    ProgramStop Stop();
    // How the started process ended ("exited with status 1", "was killed by signal 11"), once
    // it ended; empty while it runs or before it was started. Kept after Stop until the next
    // Start.
    std::optional<std::string> Ended();
    // The same with the numbers.
    std::optional<ProgramEnd> End();
    // The program as messages name it.
    const std::string& Name() const { return command_.front(); }
    // The program and its arguments, and the namespace that it gets (none: this process's).
    const std::vector<std::string>& Command() const { return command_; }
    const std::optional<std::string>& Namespace() const { return namespace_; }

  private:
    // Starts the program as Start says, each system its own way, and sets process_ and group_.
    // Throws Failure when it cannot be started.
    void Launch();

    std::vector<std::string> command_;
    std::optional<std::string> namespace_;
    // POSIX: the started process's id until it is collected, and its process group's id.
    // Windows: the process's handle and the job object's handle. 0 when there is none: before
    // the first start and after a stop.
    long long process_ = 0;
    long long group_ = 0;
    std::optional<ProgramEnd> ended_;
};

// What a start came to by the program's Init (StartUntilInit).
struct InitWait {
    enum class Outcome {
        Done,      // the program's Init has zero-filled the link
        Ended,     // the program ended before its Init
        TimedOut,  // it did not Init in time
        Stopped,   // a stop was requested (stop.h) while it waited
    };
    Outcome outcome = Outcome::Done;
    // Ended and TimedOut, in words for a message: "the path server build/path_server exited
    // with status 1 before its Init".
    std::string why;
};

// Stops what runs of an earlier start of the program, marks the link so that the program's
// Init can be told, starts the program and waits up to timeout until its Init has zero-filled
// the link: a command posted from then on is the program's, with every word written before
// it. The link is the controller's, in the namespace that the program gets. A program that
// ends before its Init, or does not Init in time, is left as it is, for its caller to stop.
// Throws Failure when the program cannot be started, or when what ran of it outlived its stop.
InitWait StartUntilInit(PathServerProgram& program, ControllerLink& link,
                        std::chrono::milliseconds timeout);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_PATH_SERVER_PROGRAM_H
