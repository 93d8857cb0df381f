// vek-controller: the system controller's side of the link, for a path-server developer's
// desk. It inspects the two blocks, feeds a path server by hand, posts commands, plays
// scenarios and the demo run, all through the nine operations of the real-time extension, so
// the same program also runs against the real platform.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli_error.h"
#include "commands.h"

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
        ->capture_default_str();
    post->callback([&] { result = Post(code, waitEcho, timeoutMs); });

    uint32_t intervalMs = 100;
    std::optional<uint32_t> durationMs;
    auto* watch = app.add_subcommand(
        "watch", "Show what changes in both blocks (field, old, new) until Ctrl-C. Only looks.");
    watch->add_option("--interval", intervalMs, "How often to look, in ms")
        ->capture_default_str()
        ->check(CLI::Range(1u, 60000u));
    watch->add_option("--duration", durationMs, "Stop after this many ms");
    watch->callback([&] { result = Watch(intervalMs, durationMs); });

    auto* hold = app.add_subcommand(
        "hold",
        "Keep the four objects open until Ctrl-C (on Windows they vanish with their "
        "last handle)");
    hold->add_option("--duration", durationMs, "Release them after this many ms");
    hold->callback([&] { result = Hold(durationMs); });

    std::string scenario;
    auto* run = app.add_subcommand(
        "run",
        "Play a scenario file: lines of post CODE, expect-echo CODE [MS], set FIELD "
        "VALUE..., expect FIELD VALUE..., wait-ready NextDieReady|NextBinReady [MS], "
        "sleep MS and # comments. Exit 1 if an expectation failed.");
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
        ->check(CLI::Range(1u, 100000000u));
    demo->add_option("--timeout", demoOptions.timeoutMs, "How long to wait for each echo, in ms")
        ->capture_default_str();
    demo->add_option("--start-timeout", demoOptions.startTimeoutMs,
                     "How long to wait for the path server to answer at all, in ms")
        ->capture_default_str();
    demo->add_flag("--no-progress", noProgress, "No progress line, even on a terminal");
    demo->callback([&] {
        demoOptions.progress = !noProgress;
        result = Demo(demoOptions);
    });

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
