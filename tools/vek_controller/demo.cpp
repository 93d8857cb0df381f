// demo: plays a die-sorting run against the example path server and checks every word.
#include <cstdio>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "commands.h"
#include "controller/demo.h"
#include "controller/error.h"
#include "controller/place.h"

namespace vekctl {

namespace {

// A progress line belongs on a terminal only: a log or a pipe would keep every \r of it.
bool StandardErrorIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// The run, its first mismatches on standard error as they are found, a progress line there on
// a terminal, and the summary on standard output.
int PlayDemo(const DemoOptions& options, bool progress) {
    bool cycling = false;
    DemoEvents events;
    events.answered = [&cycling] { cycling = true; };
    events.mismatch = [](const DemoMismatch& mismatch) {
        std::fprintf(stderr, "vek-controller: demo: cycle %u: %s is %d, want %d\n", mismatch.cycle,
                     WordName(mismatch.word).c_str(), mismatch.actual, mismatch.want);
    };
    if (progress) {
        events.progress = [&options](uint32_t cycle, uint64_t mismatches) {
            std::fprintf(stderr, "\rcycle %u/%u, %llu mismatches", cycle, options.cycles,
                         static_cast<unsigned long long>(mismatches));
        };
    }
    DemoResult result;
    try {
        result = Demo(options, events);
    } catch (const Failure&) {
        // The error goes on a line of its own, below the progress line.
        if (progress && cycling) {
            std::fputc('\n', stderr);
        }
        throw;
    }
    if (progress) {
        std::fputc('\n', stderr);
    }
    std::printf("demo: %u cycles, %llu mismatches\n", result.cycles,
                static_cast<unsigned long long>(result.mismatches));
    std::printf("round trip: median %.1f us, p99 %.1f us, max %.1f us\n", result.medianUs,
                result.p99Us, result.maxUs);
    if (!result.stopped) {
        throw Failure("the path server did not echo the stop code");
    }
    return result.mismatches == 0 ? ExitOk : ExitFailure;
}

}  // namespace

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
        status = PlayDemo(options->demo, !options->noProgress && StandardErrorIsTerminal());
    });
}

}  // namespace vekctl
