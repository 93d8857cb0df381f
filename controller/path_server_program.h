// path_server_program.h: the path server under test as a program that `replay --path-server`
// starts, stops and starts again, so that it begins afresh wherever the recorded one did.
#ifndef VEKPSLINK_CONTROLLER_PATH_SERVER_PROGRAM_H
#define VEKPSLINK_CONTROLLER_PATH_SERVER_PROGRAM_H

#include <optional>
#include <string>
#include <vector>

namespace vekctl {

class PathServerProgram {
  public:
    // Whether this system offers it (Linux does; on Windows the path server is started by hand).
    static bool Offered();

    // command: the program, found on PATH as a shell would, and its arguments.
    explicit PathServerProgram(std::vector<std::string> command);
    ~PathServerProgram();  // stops the program if it still runs
    PathServerProgram(const PathServerProgram&) = delete;
    PathServerProgram& operator=(const PathServerProgram&) = delete;

    // Starts the program with this process's environment (so in its object namespace), its
    // standard output going to this process's standard error, so that it never mixes with a
    // summary for scripts. Throws Failure when it cannot be started.
    void Start();
    // Ends the program if it runs (SIGTERM, then SIGKILL if it has not ended after a while) and
    // waits for it.
    void Stop();
    // How the program ended, "exited with status 1" or "was killed by signal 11", once it
    // ended by itself; empty while it runs or before it was started.
    std::optional<std::string> Ended();
    // The program as messages name it.
    const std::string& Name() const { return command_.front(); }

  private:
    std::vector<std::string> command_;
    long long id_ = 0;  // the running process; 0 when none
    std::optional<std::string> ended_;
};

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_PATH_SERVER_PROGRAM_H
