// The subcommands that act as the system controller: set, post, hold, run and demo. They open
// or create the four objects and never zero-fill them.
#include <chrono>
#include <cstdio>
#include <memory>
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

int Set(const std::string& text, const std::vector<std::string>& values, bool force) {
    const Place path = ParsePlace(text);
    if (path.field->IsTable() && !path.index) {
        throw UsageError(std::string(path.field->name) + " is a table: set one entry, " +
                         path.field->name + "[0.." + std::to_string(vekps::TableCapacity - 1) +
                         "], and its count " + path.field->countField);
    }
    const Assignment assignment = ParseAssignment(path, values, !force);
    ControllerLink link(OpenMode::Control);
    for (std::size_t k = 0; k < assignment.words.size(); ++k) {
        link.StoreDataWord(assignment.words[k], assignment.values[k]);
    }
    return ExitOk;
}

int Post(const std::string& codeText, bool waitEcho, uint32_t timeoutMs) {
    const int32_t code = ParseWord(codeText);
    ControllerLink link(OpenMode::Control);
    if (!waitEcho) {
        link.Post(code);
        return ExitOk;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto echo = PostUntilAnswered(link, code, {timeoutMs, 0, false});
    const auto roundTrip = std::chrono::steady_clock::now() - start;
    if (!echo) {
        throw Failure("post " + std::to_string(code) + ": no echo within " +
                      std::to_string(timeoutMs) +
                      " ms (is a path server waiting in Check_Command?)");
    }
    std::printf("echo %d after %.1f us\n", *echo,
                std::chrono::duration<double, std::micro>(roundTrip).count());
    return ExitOk;
}

int Hold(std::optional<uint32_t> durationMs) {
    const ControllerLink link(OpenMode::Control);
    std::printf("holding the link in namespace '%s'; Ctrl-C to release it\n",
                ControllerLink::NamespaceName().c_str());
    std::fflush(stdout);
    InstallStopHandlers();
    if (durationMs) {
        SleepUnlessStopped(*durationMs);
    } else {
        while (SleepUnlessStopped(1000)) {
        }
    }
    return ExitOk;
}

}  // namespace

void AddSetCommand(CLI::App& app, int& status) {
    struct Options {
        std::string path;
        std::vector<std::string> values;
        bool force = false;
    };
    auto options = std::make_shared<Options>();
    auto* set = app.add_subcommand(
        "set",
        "Write a field that the controller fills (vision results, sort status, abort bin, "
        "index die result, alignment results, change, preload and target bin data, "
        "clear-bin count, a table's count or entry), so a path server can be fed by hand. "
        "Values are 32-bit integers, 0x hex accepted. Example: set VisionAddressTable[0] "
        "1 2 3 4");
    set->add_option("FIELD", options->path, "FIELD or FIELD[INDEX]")->required();
    set->add_option("VALUE", options->values, "One value per word (a table entry: one per column)")
        ->required();
    set->add_flag("--force", options->force, "Also write a field that only the path server writes");
    set->callback(
        [&status, options] { status = Set(options->path, options->values, options->force); });
}

void AddPostCommand(CLI::App& app, int& status) {
    struct Options {
        std::string code;
        bool waitEcho = false;
        uint32_t timeoutMs = 5000;
    };
    auto options = std::make_shared<Options>();
    auto* post = app.add_subcommand(
        "post", "Store a command code and signal the path server (VEK_SYS_TO_PS_EVENT)");
    post->add_option("CODE", options->code, "The command code, a 32-bit integer")->required();
    post->add_flag("--wait-echo", options->waitEcho,
                   "Wait for the echo, then print it and the round-trip time");
    post->add_option("--timeout", options->timeoutMs, "How long --wait-echo waits, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    post->callback([&status, options] {
        status = Post(options->code, options->waitEcho, options->timeoutMs);
    });
}

void AddHoldCommand(CLI::App& app, int& status) {
    auto durationMs = std::make_shared<std::optional<uint32_t>>();
    auto* hold = app.add_subcommand(
        "hold",
        "Keep the four objects open until Ctrl-C (on Windows they vanish with their "
        "last handle)");
    hold->add_option("--duration", *durationMs, "Release them after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    hold->callback([&status, durationMs] { status = Hold(*durationMs); });
}

void AddRunCommand(CLI::App& app, int& status) {
    auto scenario = std::make_shared<std::string>();
    auto* run = app.add_subcommand(
        "run",
        "Play a scenario file: lines of post CODE, expect-echo CODE [MS], set FIELD "
        "VALUE..., expect FIELD VALUE..., wait-ready NextDieReady|NextBinReady [MS], "
        "sleep MS and # comments; MS from 0 to 86400000. Exit 1 if an expectation failed.");
    run->add_option("SCENARIO", *scenario, "The scenario file")->required();
    run->callback([&status, scenario] { status = RunScenario(*scenario); });
}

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
        ->check(InRange(1u, 100000000u));
    demo->add_option("--timeout", options->demo.timeoutMs, "How long to wait for each echo, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    demo->add_option("--start-timeout", options->demo.startTimeoutMs,
                     "How long to wait for the path server to answer at all, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    demo->add_flag("--no-progress", options->noProgress, "No progress line, even on a terminal");
    demo->callback([&status, options] {
        options->demo.progress = !options->noProgress;
        status = Demo(options->demo);
    });
}

}  // namespace vekctl
