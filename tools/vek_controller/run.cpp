// run: plays a scenario file, one step a line.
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
#include "controller/printable.h"
#include "controller/scenario.h"
#include "controller/stop.h"

namespace vekctl {

void AddRunCommand(CLI::App& app, int& status) {
    auto scenario = std::make_shared<std::string>();
    auto* run = app.add_subcommand(
        "run",
        "Play a scenario file, one step a line, # comments and blank lines skipped:\n"
        "  post CODE                       post a command code\n"
        "  post CODE --repost MS [TIMEOUT] post again every MS until echoed (5000 ms)\n"
        "  expect-echo CODE [TIMEOUT]      wait for the echo and compare it (5000 ms)\n"
        "  set FIELD[INDEX] VALUE...       write a controller field; --force, before the\n"
        "                                  field or after the values, writes any other\n"
        "  expect FIELD[INDEX] VALUE...    compare words of the data block, or a word of\n"
        "                                  the control block (expect EchoCode 101)\n"
        "  wait-ready NextDieReady|NextBinReady [TIMEOUT]  wait for 1, then clear it\n"
        "  sleep MS                        pause\n"
        "Times are ms from 0 to " +
            std::to_string(MaxWaitMs) + ". Exit 1 if an expectation failed.");
    run->add_option("SCENARIO", *scenario, "The scenario file")->required();
    run->callback([&status, scenario] {
        // Each failed step on standard error as it happens, the count on standard output.
        const ScenarioResult result = RunScenario(*scenario, [&](const StepFailure& failure) {
            Warn("run",
                 ShownPath(*scenario) + ":" + std::to_string(failure.line) + ": " + failure.why);
        });
        std::printf("%zu steps, %zu failed\n", result.steps, result.failures.size());
        status = result.failures.empty() ? ExitOk : ExitFailure;
    });
}

}  // namespace vekctl
