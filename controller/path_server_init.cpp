// A path server started up to its Init (path_server_program.h), on every system alike: the
// starter is each system's own, the mark in the block is the link's.
#include <chrono>
#include <string>

#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/path_server_program.h"
#include "controller/printable.h"
#include "controller/stop.h"
#include "exchange/field_table.h"

namespace vekctl {

namespace {

// The mark that tells when a path server has done its Init: the block's last word, which no
// path server writes (it is reserved) and which Init zero-fills last of all, after the control
// block, the events and the rest of the data block. Once a mark put there before the start
// reads 0, the zero fill is over, and a command posted from then on is the path server's, with
// every word written before it.
constexpr uint32_t InitMarkWord = vekps::DataBlockWords - 1;
static_assert(vekps::FieldAtWord(InitMarkWord)->writer == vekps::FieldWriter::Reserved);
constexpr int32_t InitMark = 0x1d1e;

// How often the mark is looked at: Init takes well under a millisecond once the program runs.
constexpr uint32_t InitPollMs = 1;

}  // namespace

InitWait StartUntilInit(PathServerProgram& program, ControllerLink& link,
                        std::chrono::milliseconds timeout) {
    if (const ProgramStop stop = program.Stop(); !stop.outlived.empty()) {
        throw Failure("the path server " + program.Name() + ": " + stop.outlived);
    }
    link.StoreDataWord(InitMarkWord, InitMark);
    program.Start();
    const auto until = std::chrono::steady_clock::now() + timeout;
    const std::string name = "the path server " + ShownPath(program.Name());
    while (link.DataWord(InitMarkWord) != 0) {
        if (const std::optional<std::string> ended = program.Ended()) {
            return {InitWait::Outcome::Ended, name + " " + *ended + " before its Init"};
        }
        if (std::chrono::steady_clock::now() >= until) {
            return {InitWait::Outcome::TimedOut,
                    name + " did not Init within " + std::to_string(timeout.count()) +
                        " ms (does it open the link in this RTAPI_NAMESPACE?)"};
        }
        if (!SleepUnlessStopped(InitPollMs)) {
            return {InitWait::Outcome::Stopped, {}};
        }
    }
    return {};
}

}  // namespace vekctl
