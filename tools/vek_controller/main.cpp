// vek-controller: the system controller's side of the link, for a path-server developer's
// desk. It inspects the two blocks, feeds a path server by hand, posts commands, plays
// scenarios and the demo run, all through the nine operations of the real-time extension, so
// the same program also runs against the real platform.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli_error.h"
#include "commands.h"
#include "input_file.h"
#include "place.h"

#ifndef VEKPSLINK_VERSION
#error "VEKPSLINK_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

constexpr const char* Overview =
    "vek-controller: the system controller's side of the vekpslink link.\n"
    "\n"
    "The objects are found in the namespace that RTAPI_NAMESPACE names (the stand-in\n"
    "platform's setting; unset means 'default'). layout, status, dump, get and watch only\n"
    "look: they never create or write anything and are safe beside a live machine. set, post,\n"
    "hold, run and demo open or create the objects as the controller does, and never zero-fill\n"
    "them.\n"
    "\n"
    "On Windows named objects vanish with their last handle, so a one-shot `set` or `post`\n"
    "needs something that holds the link: a running path server, `vek-controller hold` or\n"
    "`vek-controller watch`.\n"
    "\n"
    "Exit status: 0 success, 1 a failed check or operation, 2 a usage error.";

// The longest time-out of a wait for an answer: an hour. A wait of 0xFFFFFFFF ms is the
// platform's INFINITE, which no time-out may become.
constexpr uint32_t MaxTimeoutMs = 3600000;
// The longest --duration: about 46 days, still below INFINITE.
constexpr uint32_t MaxDurationMs = 4000000000u;
// A cycle number, as a trace holds it.
constexpr uint64_t MaxCycle = INT64_MAX;

// A number option's range, shown in --help. The text is checked as it was typed, digits only:
// CLI11 would read "-1" into an unsigned option as its two's complement.
template <typename T>
CLI::Validator InRange(T min, T max) {
    const std::string range = "from " + std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](std::string& input) -> std::string {
            uint64_t value = 0;
            const char* end = input.data() + input.size();
            const auto [stop, error] = std::from_chars(input.data(), end, value);
            if (input.empty() || error != std::errc() || stop != end || value < min ||
                value > max) {
                return "'" + vekctl::Excerpt(input) + "' is not a whole number " + range;
            }
            return std::string();
        },
        range);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vekctl;
    CLI::App app{Overview, "vek-controller"};
    app.set_version_flag("--version", "vek-controller " VEKPSLINK_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);
    // "/path/to/file" is a path, never an option, on every system.
    app.allow_windows_style_options(false);

    int status = ExitOk;
    std::optional<int> result;

    bool json = false;
    bool markdown = false;
    auto* layout = app.add_subcommand("layout",
                                      "Every field of both blocks: word, byte, shape, "
                                      "writer and the functions that touch it");
    layout->add_flag("--json", json, "As JSON");
    layout->add_flag("--markdown", markdown, "As Markdown tables (as in docs/link.md)")
        ->excludes(layout->get_option("--json"));
    layout->callback([&] {
        result = Layout(json       ? LayoutFormat::Json
                        : markdown ? LayoutFormat::Markdown
                                   : LayoutFormat::Text);
    });

    bool all = false;
    std::optional<std::string> field;
    auto* dump = app.add_subcommand(
        "dump",
        "The blocks' contents, field by field, with the command and echo codes and both "
        "events' states; tables up to their count. Only looks.");
    dump->add_flag("--json", json, "As JSON");
    dump->add_flag("--all", all, "Tables whole, all 512 entries");
    dump->add_option("--field", field, "Only this field of the data block");
    dump->callback([&] { result = Dump(json, all, field); });

    auto* statusCommand = app.add_subcommand(
        "status",
        "Whether each of the four objects exists, its owner, mode and size against what "
        "the link needs, which processes hold it, and a verdict. Only looks; exit 1 when "
        "the link could not open as it stands.");
    statusCommand->add_flag("--json", json, "As JSON");
    statusCommand->callback([&] { result = Status(json); });

    std::string path;
    auto* get = app.add_subcommand(
        "get",
        "Read a field, one word of a record (FIELD[K]) or one table entry (FIELD[I]); a "
        "table without an index shows the entries its count covers. Only looks.");
    get->add_option("FIELD", path, "FIELD or FIELD[INDEX]")->required();
    get->add_flag("--json", json, "As JSON");
    get->callback([&] { result = Get(path, json); });

    std::vector<std::string> values;
    bool force = false;
    auto* set = app.add_subcommand(
        "set",
        "Write a field that the controller fills (vision results, sort status, abort bin, "
        "index die result, alignment results, change, preload and target bin data, "
        "clear-bin count, a table's count or entry), so a path server can be fed by hand. "
        "Values are 32-bit integers, 0x hex accepted. Example: set VisionAddressTable[0] "
        "1 2 3 4");
    set->add_option("FIELD", path, "FIELD or FIELD[INDEX]")->required();
    set->add_option("VALUE", values, "One value per word (a table entry: one per column)")
        ->required();
    set->add_flag("--force", force, "Also write a field that only the path server writes");
    set->callback([&] { result = Set(path, values, force); });

    std::string code;
    bool waitEcho = false;
    uint32_t timeoutMs = 5000;
    auto* post = app.add_subcommand(
        "post", "Store a command code and signal the path server (VEK_SYS_TO_PS_EVENT)");
    post->add_option("CODE", code, "The command code, a 32-bit integer")->required();
    post->add_flag("--wait-echo", waitEcho,
                   "Wait for the echo, then print it and the round-trip time");
    post->add_option("--timeout", timeoutMs, "How long --wait-echo waits, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    post->callback([&] { result = Post(code, waitEcho, timeoutMs); });

    uint32_t intervalMs = 100;
    std::optional<uint32_t> durationMs;
    auto* watch = app.add_subcommand(
        "watch", "Show what changes in both blocks (field, old, new) until Ctrl-C. Only looks.");
    watch->add_option("--interval", intervalMs, "How often to look, in ms")
        ->capture_default_str()
        ->check(InRange(1u, 60000u));
    watch->add_option("--duration", durationMs, "Stop after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    watch->callback([&] { result = Watch(intervalMs, durationMs); });

    auto* hold = app.add_subcommand(
        "hold",
        "Keep the four objects open until Ctrl-C (on Windows they vanish with their "
        "last handle)");
    hold->add_option("--duration", durationMs, "Release them after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    hold->callback([&] { result = Hold(durationMs); });

    std::string scenario;
    auto* run = app.add_subcommand(
        "run",
        "Play a scenario file: lines of post CODE, expect-echo CODE [MS], set FIELD "
        "VALUE..., expect FIELD VALUE..., wait-ready NextDieReady|NextBinReady [MS], "
        "sleep MS and # comments; MS from 0 to 86400000. Exit 1 if an expectation failed.");
    run->add_option("SCENARIO", scenario, "The scenario file")->required();
    run->callback([&] { result = RunScenario(scenario); });

    DemoOptions demoOptions;
    bool noProgress = false;
    auto* demo = app.add_subcommand(
        "demo",
        "Play a die-sorting run against the example path server and check every word "
        "it publishes (see examples/README.md)");
    demo->add_option("--cycles", demoOptions.cycles, "Cycles to play")
        ->capture_default_str()
        ->check(InRange(1u, 100000000u));
    demo->add_option("--timeout", demoOptions.timeoutMs, "How long to wait for each echo, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    demo->add_option("--start-timeout", demoOptions.startTimeoutMs,
                     "How long to wait for the path server to answer at all, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    demo->add_flag("--no-progress", noProgress, "No progress line, even on a terminal");
    demo->callback([&] {
        demoOptions.progress = !noProgress;
        result = Demo(demoOptions);
    });

    RecordOptions recordOptions;
    std::optional<std::string> untilEcho;
    auto* record = app.add_subcommand(
        "record",
        "Record what passes over the link to a trace file (JSON Lines): every command and "
        "echo code and every change of a data-block field, cycle by cycle. Only looks: safe "
        "beside a live machine. Ends on Ctrl-C, --duration, --cycles or --until-echo; the "
        "file is valid up to its last cycle even if the recorder is killed.");
    record
        ->add_option("FILE", recordOptions.path,
                     "The trace file; with --max-size or --max-duration a folder of pieces")
        ->required();
    record
        ->add_option("--interval-us", recordOptions.intervalUs,
                     "How often to look at the blocks between handshakes, in microseconds")
        ->capture_default_str()
        ->check(InRange(50u, 1000000u));
    record->add_option("--duration", recordOptions.durationMs, "End after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    record->add_option("--cycles", recordOptions.cycles, "End after this many answered cycles")
        ->check(InRange(uint64_t{1}, MaxCycle));
    record->add_option("--until-echo", untilEcho,
                       "End after the path server echoes this code (a stop code, say)");
    record
        ->add_option("--max-size", recordOptions.maxSizeBytes,
                     "Begin a new piece when one reaches this size (bytes; k, M, G accepted); "
                     "at least " +
                         std::to_string(SmallestMaxSize()) +
                         ", more than a piece's header and the block's state can take")
        ->transform(CLI::AsSizeValue(false))
        ->check(InRange(uint64_t{1}, uint64_t{1} << 40));
    record
        ->add_option("--max-duration", recordOptions.maxDurationMs,
                     "Begin a new piece after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    record->callback([&] {
        if (untilEcho) {
            recordOptions.untilEcho = ParseWord(*untilEcho);
        }
        result = Record(recordOptions);
    });

    ReplayOptions replayOptions;
    std::string timing = "fast";
    auto* replay = app.add_subcommand(
        "replay",
        "Play the controller's side of a trace against a running path server and check its "
        "answers: for each cycle write the controller's fields as recorded, post the code, "
        "wait for the echo and compare every word the path server may write. Prints the "
        "first divergence and a summary; exit 1 on a divergence or a time-out.");
    replay->add_option("FILE", replayOptions.path, "A trace file, or a folder of pieces")
        ->required();
    replay->add_option("--from", replayOptions.from, "First cycle to replay")
        ->check(InRange(uint64_t{1}, MaxCycle));
    replay->add_option("--to", replayOptions.to, "Last cycle to replay")
        ->check(InRange(uint64_t{1}, MaxCycle));
    replay
        ->add_option("--timing", timing,
                     "fast: as fast as the path server answers; recorded: keep the recorded "
                     "gaps between commands, none longer than --max-gap")
        ->capture_default_str()
        ->check(CLI::IsMember({"fast", "recorded"}));
    replay
        ->add_option("--max-gap", replayOptions.maxGapMs,
                     "With --timing recorded, the longest gap kept between two commands, in ms")
        ->capture_default_str()
        ->check(InRange(0u, MaxTimeoutMs));
    replay
        ->add_option("--timeout", replayOptions.timeoutMs, "How long to wait for each echo, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    replay
        ->add_option("--start-timeout", replayOptions.startTimeoutMs,
                     "How long to wait for the path server to answer the first command, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    replay->callback([&] {
        replayOptions.recordedTiming = timing == "recorded";
        result = Replay(replayOptions);
    });

    auto* traceCommand = app.add_subcommand("trace", "Look into a trace: info, show");
    traceCommand->require_subcommand(1);
    std::string tracePath;
    auto* traceInfo = traceCommand->add_subcommand(
        "info", "Duration, cycles, codes seen, and which fields changed how often");
    traceInfo->add_option("FILE", tracePath, "A trace file, or a folder of pieces")->required();
    traceInfo->add_flag("--json", json, "As JSON");
    traceInfo->callback([&] { result = TraceInfo(tracePath, json); });
    TraceShowOptions showOptions;
    auto* traceShow =
        traceCommand->add_subcommand("show", "The trace cycle by cycle: codes and changes");
    traceShow->add_option("FILE", showOptions.path, "A trace file, or a folder of pieces")
        ->required();
    traceShow->add_option("--field", showOptions.field,
                          "Follow one field: only the cycles and changes that touch it");
    traceShow->add_option("--from", showOptions.from, "First cycle to show")
        ->check(InRange(uint64_t{1}, MaxCycle));
    traceShow->add_option("--to", showOptions.to, "Last cycle to show")
        ->check(InRange(uint64_t{1}, MaxCycle));
    traceShow->callback([&] { result = TraceShow(showOptions); });

    try {
        app.parse(argc, argv);
        status = result.value_or(ExitOk);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "vek-controller: %s (see --help)\n", e.what());
        return ExitUsage;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vek-controller: %s\n", e.what());
        return ExitUsage;
    } catch (const Failure& e) {
        std::fprintf(stderr, "vek-controller: %s\n", e.what());
        return ExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vek-controller: %s\n", e.what());
        return ExitFailure;
    }
    return status;
}
