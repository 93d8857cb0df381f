// replay: plays a trace against a path server and judges its answers.
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands.h"
#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/place.h"
#include "controller/trace/format.h"
#include "controller/trace/output.h"
#include "controller/trace/record.h"
#include "controller/trace/replay.h"

namespace vekctl {

namespace {

struct ReplayCommandOptions {
    ReplayOptions replay;
    std::string timing = "fast";
    std::optional<std::string> program;
    std::vector<std::string> arguments;
};

int RunReplay(ReplayCommandOptions& options) {
    if (!options.arguments.empty() && !options.program) {
        throw UsageError(
            "arguments after the trace are for --path-server, which is "
            "not given");
    }
    if (options.program) {
        options.replay.pathServer = {*options.program};
        options.replay.pathServer.insert(options.replay.pathServer.end(), options.arguments.begin(),
                                         options.arguments.end());
    }
    options.replay.recordedTiming = options.timing == "recorded";
    return Replay(options.replay);
}

}  // namespace

void AddReplayCommand(CLI::App& app, int& status) {
    auto options = std::make_shared<ReplayCommandOptions>();
    ReplayOptions& replayOptions = options->replay;
    auto* replay = app.add_subcommand(
        "replay",
        "Play the controller's side of a trace against a fresh path server and check its "
        "answers: for each cycle write the controller's fields as recorded, post the code, "
        "wait for the echo and compare every word the path server may write. Judges from the "
        "trace's first fresh link on (a path server's Init), up to a gap (a cycle the recorder "
        "did not see whole). Prints the first divergence, a summary and, last, how many cycles "
        "of the selection it judged (\"judged N of M cycles\"). Exit 1 on a divergence or a "
        "time-out; exit 3 when it judged fewer cycles of the selection than --min-judged "
        "requires, all of them by default.");
    replay->add_option("FILE", replayOptions.path, "A trace file, or a folder of pieces")
        ->required();
    replay->add_option("--from", replayOptions.from, "First cycle to replay")
        ->check(InRange(uint64_t{1}, MaxCycle));
    replay->add_option("--to", replayOptions.to, "Last cycle to replay")
        ->check(InRange(uint64_t{1}, MaxCycle));
    replay
        ->add_option("--timing", options->timing,
                     "fast: as fast as the path server answers; recorded: keep the recorded "
                     "gaps between commands, none longer than --max-gap")
        ->capture_default_str()
        ->check(CLI::IsMember({"fast", "recorded"}));
    replay
        ->add_option("--max-gap", replayOptions.maxGapMs,
                     "With --timing recorded, the longest gap kept between two commands, in ms")
        ->capture_default_str()
        ->check(InRange(0u, MaxWaitMs));
    replay
        ->add_option("--timeout", replayOptions.timeoutMs, "How long to wait for each echo, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxWaitMs));
    replay
        ->add_option("--start-timeout", replayOptions.startTimeoutMs,
                     "How long to wait for the path server to answer the first command, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxWaitMs));
    replay->add_flag("--across-gaps", replayOptions.acrossGaps,
                     "Judge past gaps anyway (a gap itself is not played): for a path server "
                     "that keeps no state");
    replay->add_flag("--from-start", replayOptions.fromStart,
                     "Judge from the first cycle whatever the fresh points, and on where the "
                     "recorded path server began again: for a path server that keeps no state");
    replay->add_flag("--json", replayOptions.json, "The summary as one JSON object");
    replay
        ->add_option_function<std::string>(
            "--min-judged",
            [&replayOptions](const std::string& text) {
                replayOptions.minJudged = ParseMinJudged(text);
            },
            "Pass when at least N cycles, or P% of the selection (at most two decimals), were "
            "judged; default: every cycle of the selection")
        ->type_name("N|P%");
    replay->add_option("--path-server", options->program,
                       "Start this path server (its arguments after --) before the first cycle "
                       "and again wherever the recorded one began again; stop it, and all that "
                       "it started, at the end");
    replay->add_option("ARGS", options->arguments,
                       "After --: the arguments of the program of --path-server");
    replay->callback([&status, options] { status = RunReplay(*options); });
}

}  // namespace vekctl
