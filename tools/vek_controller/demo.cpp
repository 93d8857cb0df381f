// demo: plays a die-sorting run against the example path server and checks every word.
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

void AddDemoCommand(CLI::App& app, int& status) {
    struct Options {
        DemoOptions demo;
        bool noProgress = false;
    };
    auto options = std::make_shared<Options>();
    auto* demo = app.add_subcommand(
        "demo",
        "Play a die-sorting run against the example path server and check every word "
        "it publishes (see examples/README.md)");
    demo->add_option("--cycles", options->demo.cycles, "Cycles to play")
        ->capture_default_str()
        ->check(InRange(1u, MaxDemoCycles));
    demo->add_option("--timeout", options->demo.timeoutMs, "How long to wait for each echo, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxWaitMs));
    demo->add_option("--start-timeout", options->demo.startTimeoutMs,
                     "How long to wait for the path server to answer at all, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxWaitMs));
    demo->add_flag("--no-progress", options->noProgress, "No progress line, even on a terminal");
    demo->callback([&status, options] {
        options->demo.progress = !options->noProgress;
        status = Demo(options->demo);
    });
}

}  // namespace vekctl
