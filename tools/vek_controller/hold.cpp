// hold: keeps the four objects open, so that they outlive a one-shot set or post on Windows.
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "controller/controller_link.h"
#include "controller/demo.h"
#include "controller/error.h"
#include "controller/place.h"
#include "controller/scenario.h"
#include "controller/stop.h"

namespace vekctl {

namespace {

// Opens the link for control and waits, for the given time or until a stop is asked for. The
// objects stay open as long as `link` lives, which is until this function returns.
int Hold(std::optional<uint32_t> durationMs) {
    const ControllerLink link(OpenMode::Control);
    std::printf("holding the link in namespace '%s'; Ctrl-C to release it\n",
                ControllerLink::NamespaceName().c_str());
    // Output to a pipe or a file is buffered, so without the flush a waiting script would not see
    // the line until the hold is over.
    std::fflush(stdout);
    InstallStopHandlers();
    if (durationMs) {
        SleepUnlessStopped(*durationMs);
    } else {
        // Without a duration it sleeps in slices of 1000 ms, and the first one that reports a stop
        // ends the loop.
        while (SleepUnlessStopped(1000)) {
        }
    }
    return ExitOk;
}

}  // namespace

void AddHoldCommand(CLI::App& app, int& status) {
    // The optional stays empty unless --duration is given, and that is what selects the endless
    // wait; a 0 is refused by the range check.
    auto durationMs = std::make_shared<std::optional<uint32_t>>();
    auto* hold = app.add_subcommand(
        "hold",
        "Keep the four objects open until Ctrl-C (on Windows they vanish with their "
        "last handle)");
    hold->add_option("--duration", *durationMs, "Release them after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    hold->callback([&status, durationMs] { status = Hold(*durationMs); });
}

}  // namespace vekctl
