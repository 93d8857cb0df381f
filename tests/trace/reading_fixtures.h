// reading_fixtures.h: small traces with known answer times, written from a table through the
// format's writer, for the tests of what a recording says (trace info, compare, export, the C
// API's reader). Copies of them lie in tests/trace/fixtures/, for readers in other languages; a
// test checks that those copies are what this table writes.
#ifndef VEKPSLINK_TESTS_TRACE_READING_FIXTURES_H
#define VEKPSLINK_TESTS_TRACE_READING_FIXTURES_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controller/compression.h"
#include "controller/place.h"
#include "controller/trace/format.h"

namespace vekps::test {

// `count` cycles of one command code whose echo came `answerUs` after the command.
struct AnswerRun {
    int32_t code;
    int64_t answerUs;
    uint32_t count;
};

// A trace of whole cycles, the runs dealt out in turn (one cycle of each run that has cycles
// left, round after round), so that the times of one code come unsorted and mixed with the
// other codes'. Each command comes 100 us after the echo before it; the first at 1000 us.
struct TimedFixture {
    const char* name;
    vekctl::trace::TraceSource source;
    std::vector<AnswerRun> runs;
};

// The fixtures and what each yields (trace_reading_test.cpp has the figures):
//   journal_base    101: 100 x 10, 98 x 20, 1 x 50, 1 x 90 (median 10, p99 20, p99.9 90);
//                   102: 50 x 30 (too few answers to compare)
//   journal_slower  101: 100 x 10, 90 x 20, 10 x 40 (median 10, p99 40); 102: 150 x 30
//   journal_faster  101: 100 x 8, 100 x 15 (median 8, p99 15); 102: 150 x 30
//   observer_base   101: 200 x 100, an observer's trace
inline const std::vector<TimedFixture>& TimedFixtures() {
    using vekctl::trace::TraceSource;
    static const std::vector<TimedFixture> fixtures = {
        {"journal_base",
         TraceSource::Journal,
         {{101, 10, 100}, {101, 20, 98}, {102, 30, 50}, {101, 50, 1}, {101, 90, 1}}},
        {"journal_slower",
         TraceSource::Journal,
         {{101, 20, 90}, {101, 10, 100}, {102, 30, 150}, {101, 40, 10}}},
        {"journal_faster", TraceSource::Journal, {{101, 15, 100}, {101, 8, 100}, {102, 30, 150}}},
        {"observer_base", TraceSource::Observer, {{101, 100, 200}}},
    };
    return fixtures;
}

// The lines of a piece's header.
inline std::string FixtureHeader(vekctl::trace::TraceSource source, uint32_t piece,
                                 uint64_t firstCycle) {
    vekctl::trace::HeaderInfo header;
    header.intervalUs = source == vekctl::trace::TraceSource::Journal ? 0 : 1000;
    header.piece = piece;
    header.firstCycle = firstCycle;
    header.startedUtc = "2026-01-01T00:00:00Z";
    header.source = source;
    return vekctl::trace::HeaderLine(header);
}

// The cycles' lines, one string per cycle (its command and its echo), in order.
inline std::vector<std::string> FixtureCycles(const TimedFixture& fixture) {
    const bool journal = fixture.source == vekctl::trace::TraceSource::Journal;
    const char* seen = journal ? "journal" : "event";
    std::vector<uint32_t> left;
    for (const AnswerRun& run : fixture.runs) {
        left.push_back(run.count);
    }
    std::vector<std::string> cycles;
    int64_t t = 1000;
    for (bool any = true; any;) {
        any = false;
        for (std::size_t r = 0; r < fixture.runs.size(); ++r) {
            if (left[r] == 0) {
                continue;
            }
            --left[r];
            any = true;
            const AnswerRun& run = fixture.runs[r];
            const uint64_t cycle = cycles.size() + 1;
            cycles.push_back(
                vekctl::trace::CommandLine(t, cycle, run.code, seen, true, nullptr) +
                vekctl::trace::EchoLine(t + run.answerUs, cycle, run.code, seen, true, nullptr));
            t += run.answerUs + 100;
        }
    }
    return cycles;
}

// The t_us of the end line of a trace whose last echo came at lastUs.
inline int64_t FixtureEndUs(int64_t lastUs) {
    return lastUs + 50;
}

// The whole trace as one file.
inline std::string FixtureText(const TimedFixture& fixture) {
    std::string text = FixtureHeader(fixture.source, 1, 1);
    const std::vector<std::string> cycles = FixtureCycles(fixture);
    for (const std::string& cycle : cycles) {
        text += cycle;
    }
    // The last echo's time is the largest: every line comes after the one before.
    int64_t last = 1000;
    for (const AnswerRun& run : fixture.runs) {
        last += static_cast<int64_t>(run.count) * (run.answerUs + 100);
    }
    text += vekctl::trace::EndLine(FixtureEndUs(last - 100), cycles.size(), "stopped");
    return text;
}

// A small observer's trace whose CSV rows trace_reading_test.cpp knows: a setup change and an
// answer change in cycle 1; cycle 2 whose command is not whole; cycle 3 without an echo; and a
// field whose words need quoting nowhere (the quoting has a table of its own).
inline std::string CsvFixtureText() {
    namespace t = vekctl::trace;
    const vekctl::Place item = vekctl::Place::Entry(*vekps::FindField("AbortBinID"), 0);
    return FixtureHeader(t::TraceSource::Observer, 1, 1) +
           t::ChangeLine(t::Change{item, {0}, {5}, 100}, 1, t::Phase::Setup) +
           t::CommandLine(200, 1, 101, "event", true, nullptr) +
           t::ChangeLine(t::Change{item, {5}, {-6}, 250}, 1, t::Phase::Answer) +
           t::EchoLine(260, 1, 101, "event", true, nullptr) +
           t::CommandLine(1000, 2, 102, "event", false, "missed") +
           t::EchoLine(1030, 2, 102, "event", true, nullptr) +
           t::CommandLine(2000, 3, 101, "event", true, nullptr) + t::EndLine(2100, 3, "stopped");
}

}  // namespace vekps::test

#endif
