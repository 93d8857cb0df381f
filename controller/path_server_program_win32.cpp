// On Windows the replay does not start the path server: it is started by hand, and replay
// judges from the recording's first fresh point only.
#include "controller/error.h"
#include "controller/path_server_program.h"

namespace vekctl {

bool PathServerProgram::Offered() {
    return false;
}

PathServerProgram::PathServerProgram(std::vector<std::string> command)
    : command_(std::move(command)) {
    throw UsageError(
        "replay: --path-server is not offered on Windows: start the path server "
        "yourself");
}

PathServerProgram::~PathServerProgram() = default;

void PathServerProgram::Start() {}

void PathServerProgram::Stop() {}

std::optional<std::string> PathServerProgram::Ended() {
    return ended_;
}

}  // namespace vekctl
