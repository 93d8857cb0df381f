// demo: the controller's side of the demo run against examples/path_server.c.
//
// Each cycle fills the vision address results, the sort status and the alignment results
// with values made from the cycle number, clears both ready words, posts the cycle code and
// waits for the echo; then it checks every word that the path server published against the
// rule in examples/README.md. The command codes are the demo's own.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "controller/controller_link.h"
#include "controller/demo.h"
#include "controller/error.h"
#include "controller/place.h"

namespace vekctl {

namespace {

// The demo's command codes; the path server echoes each one back.
constexpr int32_t HelloCode = 100;
constexpr int32_t CycleCode = 101;
constexpr int32_t StopCode = 199;
// How long one hello waits before it is posted again: a hello posted before the path
// server's Init is wiped by its zero fill and event reset.
constexpr uint32_t HelloRetryMs = 500;
constexpr uint32_t ProgressEvery = 100;

// The fields are found by name at compile time (vekps::Field): a misspelt name does not
// compile.
using vekps::Field;

// What the controller leaves in the block for cycle k, and what the path server must publish
// from it (examples/README.md).
struct CycleWords {
    std::vector<std::pair<uint32_t, int32_t>> inputs;
    std::vector<std::pair<uint32_t, int32_t>> outputs;
};

CycleWords RuleFor(uint32_t cycle) {
    const int32_t k = static_cast<int32_t>(cycle % 100000u);
    CycleWords words;
    auto in = [&words](uint32_t word, int32_t value) { words.inputs.emplace_back(word, value); };
    auto out = [&words](uint32_t word, int32_t value) { words.outputs.emplace_back(word, value); };

    int32_t info[4];
    for (uint32_t j = 0; j < 4; ++j) {
        info[j] = 10 * k + static_cast<int32_t>(j);
        in(Field("VisionAddressInfo").Word(j), info[j]);
    }
    const int32_t n = 1 + k % 16;
    in(Field("VisionAddressCount").firstWord, n);
    int32_t status[14];
    for (uint32_t j = 0; j < 14; ++j) {
        status[j] = k + 7 * static_cast<int32_t>(j);
        in(Field("SortStatus").Word(j), status[j]);
    }
    const int32_t m = k % 5;
    in(Field("BTAlignResultCount").firstWord, m);

    for (uint32_t j = 0; j < 4; ++j) {
        out(Field("NextDie").Word(j), info[j] + status[0]);
    }
    for (uint32_t j = 0; j < 8; ++j) {
        out(Field("NextDieParam").Word(j), 100 * static_cast<int32_t>(j) + status[0]);
    }
    out(Field("NextDieTableACount").firstWord, n);
    for (int32_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < 4; ++c) {
            const int32_t vision = 1000 * k + 4 * i + static_cast<int32_t>(c);
            const uint32_t e = static_cast<uint32_t>(i);
            in(Field("VisionAddressTable").Word(e, c), vision);
            out(Field("NextDieTableA").Word(e, c), vision + 1);
        }
    }
    out(Field("NextDieTableBCount").firstWord, m);
    for (int32_t i = 0; i < m; ++i) {
        const uint32_t e = static_cast<uint32_t>(i);
        int32_t sum = 0;
        for (uint32_t c = 0; c < 3; ++c) {
            const int32_t result = -(1000 * k + 3 * i + static_cast<int32_t>(c));
            in(Field("BTAlignResultTable").Word(e, c), result);
            out(Field("NextDieTableB").Word(e, c), result);
            sum += result;
        }
        out(Field("NextDieTableB").Word(e, 3), sum);
    }
    const int32_t bin[8] = {status[4], status[5], status[6], status[7], status[12], n + m, 0, 0};
    for (uint32_t j = 0; j < 8; ++j) {
        out(Field("NextBin").Word(j), bin[j]);
    }
    out(Field("NextDieReady").firstWord, 1);
    out(Field("NextBinReady").firstWord, 1);
    return words;
}

double Percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// Plays one cycle: the controller's words, the post and the echo, then the path server's words
// against the rule. Returns the round trip in microseconds.
double PlayCycle(ControllerLink& link, uint32_t cycle, const DemoOptions& options,
                 const DemoEvents& events, DemoResult& result) {
    const CycleWords words = RuleFor(cycle);
    for (const auto& [word, value] : words.inputs) {
        link.StoreDataWord(word, value);
    }
    link.StoreDataWord(Field("NextDieReady").firstWord, 0);
    link.StoreDataWord(Field("NextBinReady").firstWord, 0);

    const auto posted = std::chrono::steady_clock::now();
    if (!PostUntilAnswered(link, CycleCode, {options.timeoutMs, 0, true})) {
        throw Failure("cycle " + std::to_string(cycle) + ": no echo within " +
                      std::to_string(options.timeoutMs) + " ms");
    }
    const double roundTripUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - posted)
            .count();
    for (const auto& [word, value] : words.outputs) {
        const int32_t actual = link.DataWord(word);
        if (actual == value) {
            continue;
        }
        ++result.mismatches;
        if (result.first.size() < DemoMismatchesKept) {
            result.first.push_back({cycle, word, actual, value});
            if (events.mismatch) {
                events.mismatch(result.first.back());
            }
        }
    }
    return roundTripUs;
}

}  // namespace

DemoResult Demo(const DemoOptions& options, const DemoEvents& events) {
    ControllerLink link(OpenMode::Control);

    // The hello is posted again until the path server answers it; an echo of an earlier
    // hello is passed over.
    if (!PostUntilAnswered(link, HelloCode, {options.startTimeoutMs, HelloRetryMs, true})) {
        throw Failure("the path server did not answer within " +
                      std::to_string(options.startTimeoutMs) + " ms" + link.NamespaceHint());
    }
    if (events.answered) {
        events.answered();
    }

    DemoResult result;
    std::vector<double> roundTripsUs;
    roundTripsUs.reserve(options.cycles);
    for (uint32_t cycle = 1; cycle <= options.cycles; ++cycle) {
        roundTripsUs.push_back(PlayCycle(link, cycle, options, events, result));
        result.cycles = cycle;
        if (events.progress && (cycle % ProgressEvery == 0 || cycle == options.cycles)) {
            events.progress(cycle, result.mismatches);
        }
    }
    result.stopped = PostUntilAnswered(link, StopCode, {options.timeoutMs, 0, true}).has_value();

    std::sort(roundTripsUs.begin(), roundTripsUs.end());
    result.medianUs = Percentile(roundTripsUs, 0.5);
    result.p99Us = Percentile(roundTripsUs, 0.99);
    result.maxUs = roundTripsUs.empty() ? 0.0 : roundTripsUs.back();
    return result;
}

}  // namespace vekctl
