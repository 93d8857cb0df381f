// path_server_program.cpp: what a path server's start and stop are on every system; each
// system's own start (Launch), stop and end are in posix/ and win32/path_server_program.cpp.
#include "controller/path_server_program.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller/error.h"
#include "controller/printable.h"

namespace vekctl {

PathServerProgram::PathServerProgram(std::vector<std::string> command,
                                     std::optional<std::string> ns)
    : command_(std::move(command)), namespace_(std::move(ns)) {
    if (command_.empty()) {
        throw UsageError("the path server: no program given");
    }
}

PathServerProgram::~PathServerProgram() {
    try {
        Stop();
    } catch (...) {
    }
}

void PathServerProgram::Start() {
    if (const ProgramStop stop = Stop(); !stop.outlived.empty()) {
        throw Failure("the path server " + Excerpt(Name()) +
                      " cannot be started again: " + stop.outlived);
    }
    Launch();
    ended_.reset();
}

std::optional<std::string> PathServerProgram::Ended() {
    const std::optional<ProgramEnd> end = End();
    return end ? std::optional<std::string>(end->text) : std::nullopt;
}

}  // namespace vekctl
