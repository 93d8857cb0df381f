// trace: look into a trace, through its subcommands info (trace_info.cpp), show
// (trace_show.cpp), compare (trace_compare.cpp) and export (trace_export.cpp).
#include "commands.h"

namespace vekctl {

void AddTraceCommand(CLI::App& app, int& status) {
    auto* traceCommand =
        app.add_subcommand("trace", "Look into a trace: info, show, compare, export");
    traceCommand->require_subcommand(1);
    AddTraceInfoCommand(*traceCommand, status);
    AddTraceShowCommand(*traceCommand, status);
    AddTraceCompareCommand(*traceCommand, status);
    AddTraceExportCommand(*traceCommand, status);
}

}  // namespace vekctl
