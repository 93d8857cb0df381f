// trace: look into a trace, through its subcommands info (trace_info.cpp) and show
// (trace_show.cpp).
#include "commands.h"

namespace vekctl {

void AddTraceCommand(CLI::App& app, int& status) {
    auto* traceCommand = app.add_subcommand("trace", "Look into a trace: info, show");
    traceCommand->require_subcommand(1);
    AddTraceInfoCommand(*traceCommand, status);
    AddTraceShowCommand(*traceCommand, status);
}

}  // namespace vekctl
