// The subcommands that act as the system controller: set, post, hold, run and demo. They open
// or create the four objects and never zero-fill them.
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

// Said on standard error, once the link is open, when nothing but this tool holds it.
constexpr const char* BeforeInit = "no path server holds the link: its Init will zero this";

// Goes to standard error so that standard output holds only results, such as the JSON of post. A
// warning changes neither the control flow nor the exit status.
void Warn(const char* subcommand, const std::string& why) {
    std::fprintf(stderr, "vek-controller: %s: %s\n", subcommand, why.c_str());
}

// Both the field and its values are parsed before the link is opened, so a usage error throws
// without creating any of the four objects.
int Set(const std::string& text, const std::vector<std::string>& values, bool force) {
    const Place path = ParsePlace(text);
    // A table named without an index is refused, since one call writes a single entry; the message
    // gives the valid indices and the count field that goes with the table.
    if (path.field->IsTable() && !path.index) {
        throw UsageError(std::string(path.field->name) + " is a table: set one entry, " +
                         path.field->name + "[0.." + std::to_string(vekps::TableCapacity - 1) +
                         "], and its count " + path.field->countField);
    }
    const Assignment assignment = ParseAssignment(path, values, !force);
    ControllerLink link(OpenMode::Control);
    if (ControllerLink::NoPathServerHolds()) {
        Warn("set", BeforeInit);
    }
    // The two vectors run in parallel: values[k] goes to the data block word at index words[k].
    // The words are stored one after another and no event is set, so a path server is not woken by
    // a set.
    for (std::size_t k = 0; k < assignment.words.size(); ++k) {
        link.StoreDataWord(assignment.words[k], assignment.values[k]);
    }
    return ExitOk;
}

// A repostMs of 0 means a single post. The option's range starts at 1, so 0 stands only when
// --repost was not given, and Post relies on that.
struct PostOptions {
    std::string code;
    bool waitEcho = false;
    uint32_t timeoutMs = 5000;
    uint32_t repostMs = 0;
    bool json = false;
};

int Post(const PostOptions& options) {
    const int32_t code = ParseWord(options.code);
    // Only an echo is printed as JSON, so the flag is refused when nothing will be waited for.
    // This comes before the link is opened, so the refusal leaves no objects behind.
    if (options.json && !options.waitEcho && options.repostMs == 0) {
        throw UsageError("--json goes with --wait-echo or --repost");
    }
    ControllerLink link(OpenMode::Control);
    // This only warns; the 0 is still posted below.
    if (code == 0) {
        Warn("post",
             "0 is no command: Check_Command returns 0 while the link is closed, which a "
             "path server cannot tell from a posted 0");
    }
    // A repost outlives the Init that zeroes a first post; a single post does not.
    if (options.repostMs == 0 && ControllerLink::NoPathServerHolds()) {
        Warn("post", BeforeInit);
    }
    // Without a wait, success means that the code was stored and the event set, not that a path
    // server has seen it.
    if (!options.waitEcho && options.repostMs == 0) {
        link.Post(code);
        return ExitOk;
    }
    // Started before the first post, so with --repost the round trip also covers the earlier posts
    // that got no answer. The steady clock keeps a change of the system time out of the result.
    const auto start = std::chrono::steady_clock::now();
    // A repost waits for the echo of its own code: an echo of another is a late answer to an
    // earlier post.
    const auto echo =
        PostUntilAnswered(link, code, {options.timeoutMs, options.repostMs, options.repostMs != 0});
    const auto roundTrip = std::chrono::steady_clock::now() - start;
    // No echo within the time-out ends in a Failure, so neither output form below is printed.
    if (!echo) {
        throw Failure(link.NoEcho(code, options.timeoutMs));
    }
    const double us = std::chrono::duration<double, std::micro>(roundTrip).count();
    if (options.json) {
        // The ordered JSON type keeps the keys in the order written here. The echo is reported
        // beside the posted code and not compared with it at this point.
        const nlohmann::ordered_json answer = {
            {"code", code}, {"echo", *echo}, {"roundTripUs", us}};
        std::printf("%s\n", answer.dump().c_str());
    } else {
        std::printf("echo %d after %.1f us\n", *echo, us);
    }
    return ExitOk;
}

// The link is never used after it is opened: its lifetime is the purpose. Its destructor closes
// the handles when this function returns, so both waits below must end by returning normally.
int Hold(std::optional<uint32_t> durationMs) {
    const ControllerLink link(OpenMode::Control);
    std::printf("holding the link in namespace '%s'; Ctrl-C to release it\n",
                ControllerLink::NamespaceName().c_str());
    // Standard output to a pipe or file is usually buffered in full; without the flush a script
    // waiting for this line would not see it until the hold ends.
    std::fflush(stdout);
    InstallStopHandlers();
    if (durationMs) {
        SleepUnlessStopped(*durationMs);
    } else {
        // With no duration, it sleeps in slices of one second until the sleep reports a stop by
        // returning false.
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
    // Shared because CLI11 keeps references to these fields and fills them while parsing, after
    // this function has returned. The copy held by the callback keeps them alive until then.
    auto options = std::make_shared<Options>();
    auto* set = app.add_subcommand(
        "set",
        "Write a field that the controller fills (vision results, sort status, abort bin, "
        "index die result, alignment results, change, preload and target bin data, "
        "clear-bin count, a table's count or entry), so a path server can be fed by hand, "
        "or clear a ready word (0). Values are 32-bit integers, 0x hex accepted. On Linux "
        "it warns when no path server holds the link, whose Init would zero the value. "
        "Example: set VisionAddressTable[0] 1 2 3 4");
    set->add_option("FIELD", options->path, "FIELD or FIELD[INDEX]")->required();
    set->add_option("VALUE", options->values, "One value per word (a table entry: one per column)")
        ->required();
    set->add_flag("--force", options->force,
                  "Also write a field that only the path server writes (before the field or "
                  "after the values); a ready word takes 0 without it");
    // Runs during parsing, and only if this subcommand was given. status is captured by reference,
    // so the caller's variable must outlive the parse.
    set->callback(
        [&status, options] { status = Set(options->path, options->values, options->force); });
}

void AddPostCommand(CLI::App& app, int& status) {
    auto options = std::make_shared<PostOptions>();
    auto* post = app.add_subcommand(
        "post",
        "Store a command code and signal the path server (VEK_SYS_TO_PS_EVENT). Without "
        "--repost, a post before the path server's Init is lost: on Linux it warns when no "
        "path server holds the link. Never post 0.");
    // Kept as text here; Post turns it into a number with ParseWord.
    post->add_option("CODE", options->code, "The command code, a 32-bit integer")->required();
    post->add_flag("--wait-echo", options->waitEcho,
                   "Wait for the echo, then print it and the round-trip time");
    post->add_option("--repost", options->repostMs,
                     "Post again after this many ms without an echo, until the path server "
                     "echoes the code or --timeout ends (the start-up against a path server "
                     "that may start later); implies --wait-echo")
        ->check(InRange(1u, MaxTimeoutMs));
    post->add_option("--timeout", options->timeoutMs,
                     "How long --wait-echo or --repost waits, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    post->add_flag("--json", options->json,
                   "The echo as JSON: {\"code\", \"echo\", \"roundTripUs\"}");
    post->callback([&status, options] { status = Post(*options); });
}

void AddHoldCommand(CLI::App& app, int& status) {
    // Two layers: the shared pointer keeps the value alive until the callback runs, and the
    // optional stays empty when --duration is not given, which Hold takes as no time limit.
    auto durationMs = std::make_shared<std::optional<uint32_t>>();
    auto* hold = app.add_subcommand(
        "hold",
        "Keep the four objects open until Ctrl-C (on Windows they vanish with their "
        "last handle)");
    // The range check refuses 0, so a hold cannot be asked to end at once, and it accepts at most
    // 4000000000.
    hold->add_option("--duration", *durationMs, "Release them after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    hold->callback([&status, durationMs] { status = Hold(*durationMs); });
}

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
        "Times are ms from 0 to 86400000. Exit 1 if an expectation failed.");
    run->add_option("SCENARIO", *scenario, "The scenario file")->required();
    run->callback([&status, scenario] { status = RunScenario(*scenario); });
}

void AddDemoCommand(CLI::App& app, int& status) {
    // The flag is negative on the command line while DemoOptions holds the positive form, so it
    // needs a variable of its own.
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
    // This limit applies to each echo, while --start-timeout below covers the wait for a path
    // server that has not answered yet.
    demo->add_option("--timeout", options->demo.timeoutMs, "How long to wait for each echo, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    demo->add_option("--start-timeout", options->demo.startTimeoutMs,
                     "How long to wait for the path server to answer at all, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    demo->add_flag("--no-progress", options->noProgress, "No progress line, even on a terminal");
    demo->callback([&status, options] {
        // Inverted here and not at registration, because the flag has its final value only once
        // parsing is done.
        options->demo.progress = !options->noProgress;
        status = Demo(options->demo);
    });
}

}  // namespace vekctl
