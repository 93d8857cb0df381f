// replay: plays a trace against a path server and judges its answers.
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands.h"
#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/path_server_program.h"
#include "controller/place.h"
#include "controller/stop.h"
#include "controller/trace/format.h"
#include "controller/trace/output.h"
#include "controller/trace/record.h"
#include "controller/trace/replay.h"
#include "trace_text.h"

namespace vekctl {

namespace {

struct ReplayCommandOptions {
    ReplayOptions replay;
    bool json = false;
    std::string timing = "fast";
    std::optional<std::string> program;
    std::vector<std::string> arguments;
};

// How many divergences after the first the text names, one line each; --json has every one.
constexpr std::size_t NamedDivergences = 100;

// The divergences on standard error: the first in full, the next ones by their cycle and
// item, and what the path server under test read that the recording has no value for.
void PrintDivergences(const ReplayReport& report) {
    if (report.first) {
        std::fprintf(stderr, "vek-controller: replay: first divergence: %s\n",
                     DivergenceText(*report.first).c_str());
        for (std::size_t k = 1; k < report.divergences.size() && k <= NamedDivergences; ++k) {
            const Divergence& divergence = report.divergences[k];
            std::fprintf(stderr, "replay: divergence: cycle %llu (command %d): %s\n",
                         static_cast<unsigned long long>(divergence.cycle), divergence.command,
                         DivergenceItemText(divergence).c_str());
        }
        if (report.divergences.size() > NamedDivergences + 1) {
            std::fprintf(stderr, "replay: and %zu more divergences (--json lists every one)\n",
                         report.divergences.size() - NamedDivergences - 1);
        }
    }
    for (std::size_t k = 0; k < report.unrecordedReads.size() && k < NamedDivergences; ++k) {
        const UnrecordedRead& read = report.unrecordedReads[k];
        std::fprintf(stderr,
                     "replay: cycle %llu: the path server under test read %s, for which the "
                     "recording has no value\n",
                     static_cast<unsigned long long>(read.cycle), read.item.c_str());
    }
}

// The summary on standard output: as one JSON object, or for people, with how much of its
// selection the replay judged last.
void PrintSummary(const ReplayReport& report, bool json, bool program) {
    if (json) {
        std::printf("%s\n", SummaryJson(report).c_str());
    } else {
        std::printf("%s\n", SummaryText(report).c_str());
        if (report.beganAgain) {
            std::printf(
                "replay: the recorded path server began again at cycle %llu; to judge from "
                "there, replay --from %llu against a fresh path server, or give --path-server\n",
                static_cast<unsigned long long>(*report.beganAgain),
                static_cast<unsigned long long>(*report.beganAgain));
        }
    }
    if (report.silentAt && !json) {
        std::printf(
            "replay: the path server under test did not answer cycle %llu, which is not judged "
            "(its recorded command may not be what the controller posted); nothing was posted "
            "after it%s\n",
            static_cast<unsigned long long>(*report.silentAt),
            program ? " until the path server was started again" : "");
    }
    if (!json) {
        std::printf("replay: %s\n", JudgedOfText(report).c_str());
    }
    std::fflush(stdout);
}

// Reads the trace, replays it over the link and prints the report; the exit status
// (ExitFailure for a divergence), or UsageError, Failure or NotJudgedError (error.h).
int Replay(const ReplayOptions& options, bool json) {
    // Everything that can be told from the trace is told before the link is opened, which
    // creates the objects that do not exist yet.
    CheckReplayRange(options);
    const trace::Trace trace = trace::ReadTrace(options.path);
    PrintNotes(trace);
    CheckReplaySelection(trace, options);
    std::optional<PathServerProgram> program;
    if (!options.pathServer.empty()) {
        program.emplace(options.pathServer);
    }
    ControllerLink link(OpenMode::Control);
    InstallStopHandlers();
    const ReplayReport report = ReplayTrace(trace, options, link, program ? &*program : nullptr);
    // A path server whose group outlived its stop is told after the summary, and fails the
    // replay.
    std::string outlived;
    if (program) {
        outlived = program->Stop().outlived;
    }
    PrintDivergences(report);
    PrintSummary(report, json, program.has_value());
    if (!outlived.empty()) {
        std::fprintf(stderr, "vek-controller: replay: the path server %s: %s\n",
                     program->Name().c_str(), outlived.c_str());
    }
    if (const std::string failure = ReplayFailureText(report); !failure.empty()) {
        throw Failure(failure);
    }
    if (!report.divergences.empty() || !outlived.empty()) {
        return ExitFailure;
    }
    // Silence is not success: a replay that judged too little has shown nothing.
    if (const std::string why = NotJudgedText(report, options.minJudged); !why.empty()) {
        throw NotJudgedError(why + "; --min-judged N or P% accepts fewer");
    }
    return ExitOk;
}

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
    return Replay(options.replay, options.json);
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
    replay->add_flag("--json", options->json, "The summary as one JSON object");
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
