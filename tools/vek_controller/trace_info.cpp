// trace info: what a trace holds, in figures.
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
#include "controller/trace/answer_times.h"
#include "controller/trace/format.h"
#include "controller/trace/output.h"
#include "controller/trace/record.h"
#include "controller/trace/replay.h"
#include "trace_text.h"

namespace vekctl {

namespace {

using namespace trace;
using Json = nlohmann::ordered_json;

// Counts what a trace holds in a single pass and prints it as text or JSON. ReadFigures gives each
// cycle both to CountCycle, which fills the Figures, and to TraceTimes, and then takes the
// reader's facts along with the changes that came after the last cycle. TraceInfo passes that one
// result to the printers of the chosen format, so both show the same counts. Changes are counted
// under their field's first word, as setup before a command or as answer before an echo, and the
// word becomes a name again only in print.
struct FieldCounts {
    uint64_t setup = 0;
    uint64_t answer = 0;
};

// What trace info tells of a trace, counted once for either format.
struct Figures {
    uint64_t cycles = 0;
    uint64_t first = 0;  // the first cycle's number; 0 without cycles
    uint64_t last = 0;   // the last cycle's number; 0 without cycles
    // Cycles that have an echo. Each cycle adds at most one, so cycles minus answered, which both
    // formats print, cannot wrap below 0.
    uint64_t answered = 0;
    // Sorted by text, which puts the "command by" entries before the "echo by" ones in print.
    std::map<std::string, uint64_t> seen;  // "command by journal" -> cycles
    trace::CodeCounts codeCounts;
    // In block order: the field table's order, by the first word.
    std::map<uint32_t, FieldCounts> fields;
};

// Must be called once per cycle and in the order of the trace, since first and last are taken from
// the order of the calls.
void CountCycle(Figures& figures, const Cycle& cycle) {
    trace::CountCodes(figures.codeCounts, cycle);
    ++figures.seen["command by " + Name(cycle.commandSeen)];
    if (cycle.echo) {
        ++figures.answered;
        ++figures.seen["echo by " + Name(cycle.echoSeen)];
    }
    for (const Change& change : cycle.setup) {
        // Counts changes, not cycles: three items of one field changed before the same command add
        // 3. A field not met before starts at 0.
        ++figures.fields[change.item.field->firstWord].setup;
    }
    for (const Change& change : cycle.answer) {
        ++figures.fields[change.item.field->firstWord].answer;
    }
    // Has to run before the count goes up, as 0 cycles marks the first call. For cycles 41, 42 and
    // 43, first is set to 41 and kept, last ends at 43 and cycles at 3.
    figures.first = figures.cycles == 0 ? cycle.number : figures.first;
    figures.last = cycle.number;
    ++figures.cycles;
}

// The trace read cycle by cycle: its facts, its figures and its times.
struct Read {
    Trace trace;
    Figures figures;
    // The source here only gives the member a default; ReadFigures puts in times made with the
    // trace's own source.
    TraceTimes times{TraceSource::Observer};
};

// Keeps one cycle at a time, so the cycles of a long trace are counted without being stored here.
Read ReadFigures(const std::string& path) {
    TraceReader reader(path);
    Read read{Trace(), Figures(), TraceTimes(reader.Facts().source)};
    Cycle cycle;
    while (reader.Next(cycle)) {
        CountCycle(read.figures, cycle);
        read.times.Add(cycle);
    }
    // Taken after the last Next, since the loop below needs the changes that follow the last
    // cycle.
    read.trace = reader.Facts();
    for (const Change& change : read.trace.trailing) {
        // No command followed these changes, so they belong to no cycle; they count as setup. A
        // trace without cycles can therefore still show changed fields.
        ++read.figures.fields[change.item.field->firstWord].setup;
    }
    return read;
}

// What the times of a source are.
const char* TimesKind(TraceSource source) {
    return source == TraceSource::Journal
               ? "the path server's own, from taking the command to its echo"
               : "an observer's: they include the observer's wake-ups";
}

// "posted" and "answered" are given side by side for each code, and the median and the other times
// rest on the answers alone.
Json TimesJson(const TraceTimes& times) {
    // An explicit object, so that a trace without codes gives {} and not null.
    Json codes = Json::object();
    for (const auto& [code, each] : times.Codes()) {
        const TimeSummary s = Summarize(each.answers);
        // JSON keys are strings, so the code is written as text.
        codes[std::to_string(code)] = {{"posted", each.posted}, {"answered", s.count},
                                       {"median", s.median},    {"p99", s.p99},
                                       {"p99_9", s.p999},       {"max", s.max}};
    }
    return {{"source", Name(times.Source())},
            {"includes_observer_wakeups", times.Source() == TraceSource::Observer},
            {"codes", codes},
            {"cycle_rate_per_s", times.CycleRate()},
            {"longest_pause_us", times.LongestPauseUs()},
            {"longest_pause_after_cycle", times.LongestPauseAfter()}};
}

void PrintTimes(const TraceTimes& times) {
    std::printf("answer times (us; %s):\n", TimesKind(times.Source()));
    // The code column is as wide as the longest 32-bit number, -2147483648, which has 11
    // characters.
    std::printf("  %-11s %10s %10s %8s %8s %8s %8s\n", "code", "posted", "answered", "median",
                "p99", "p99.9", "max");
    // Summarizes each code's answers just as TimesJson does, so the table and the JSON agree.
    for (const auto& [code, each] : times.Codes()) {
        const TimeSummary s = Summarize(each.answers);
        std::printf("  %-11d %10llu %10llu %8lld %8lld %8lld %8lld\n", code,
                    static_cast<unsigned long long>(each.posted),
                    static_cast<unsigned long long>(s.count), static_cast<long long>(s.median),
                    static_cast<long long>(s.p99), static_cast<long long>(s.p999),
                    static_cast<long long>(s.max));
    }
    if (times.Codes().empty()) {
        std::printf("  none\n");
    }
    // Printed even when the table above says "none".
    std::printf("rate:     %.1f cycles/s; longest pause %lld us, after cycle %llu\n",
                times.CycleRate(), static_cast<long long>(times.LongestPauseUs()),
                static_cast<unsigned long long>(times.LongestPauseAfter()));
}

// The codes of each kind, by code: {"command": {"101": 3}, ...}.
Json CodesJson(const trace::CodeCounts& codeCounts) {
    // All four kinds are set up as empty objects first, so a consumer finds each key even when no
    // code of that kind was counted.
    Json codes = {{"command", Json::object()},
                  {"echo", Json::object()},
                  {"command_inferred", Json::object()},
                  {"echo_inferred", Json::object()}};
    // Pointers, so that the maps are not copied; they stay valid because codeCounts outlives the
    // loop.
    const std::pair<const char*, const std::map<int32_t, uint64_t>*> kinds[] = {
        {"command", &codeCounts.commands},
        {"echo", &codeCounts.echoes},
        {"command_inferred", &codeCounts.commandsInferred},
        {"echo_inferred", &codeCounts.echoesInferred}};
    for (const auto& [kind, counts] : kinds) {
        for (const auto& [code, count] : *counts) {
            // The maps run in number order and ordered_json keeps the order of insertion, so 9
            // comes before 101. Keys sorted as text would come the other way round.
            codes[kind][std::to_string(code)] = count;
        }
    }
    return codes;
}

void PrintJson(const Trace& trace, const Figures& figures, const TraceTimes& times) {
    Json out;
    out["files"] = trace.files;
    out["source"] = Name(trace.source);
    out["duration_us"] = trace.endUs;
    out["interval_us"] = trace.intervalUs;
    // Null when the trace gives no reason for its end, so the key is there either way.
    out["end"] = trace.endReason ? Json(Name(*trace.endReason)) : Json(nullptr);
    // Unlike "end", this key is left out altogether when nothing was dropped.
    if (trace.dropped) {
        out["dropped"] = {{"pieces", trace.dropped->pieces},
                          {"cycles", trace.dropped->cycles},
                          {"through_cycle", trace.dropped->throughCycle},
                          {"end_us", trace.dropped->endUs}};
    }
    out["cycles"] = {{"total", figures.cycles},
                     {"first", figures.first},
                     {"last", figures.last},
                     {"answered", figures.answered},
                     {"unanswered", figures.cycles - figures.answered}};
    out["seen"] = figures.seen;
    out["codes"] = CodesJson(figures.codeCounts);
    Json changed = Json::object();
    for (const auto& [word, counts] : figures.fields) {
        // The result of the lookup is used without a check. This relies on each key being the
        // firstWord of a field, which is how CountCycle and ReadFigures make them.
        changed[vekps::FieldAtWord(word)->name] = {{"setup", counts.setup},
                                                   {"answer", counts.answer}};
    }
    out["fields_changed"] = changed;
    out["answer_us"] = TimesJson(times);
    // A file name that is not UTF-8 is shown with U+FFFD where JSON cannot hold it.
    std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

// "101 x3, 199 x1".
std::string CodeList(const std::map<int32_t, uint64_t>& codes) {
    // The codes come out in ascending order, as the map holds them.
    std::string text;
    for (const auto& [code, count] : codes) {
        text += (text.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(count);
    }
    return text;
}

// The codes that the trace knows, then apart those it inferred: "199 x1, inferred: 101 x3".
std::string CodesText(const std::map<int32_t, uint64_t>& known,
                      const std::map<int32_t, uint64_t>& inferred) {
    std::string text = CodeList(known);
    // Known codes alone need no label. With only 101 inferred three times the text is "inferred:
    // 101 x3", and with neither kind it is "-", so the printed line is never left blank.
    if (!inferred.empty()) {
        text += (text.empty() ? "inferred: " : ", inferred: ") + CodeList(inferred);
    }
    return text.empty() ? std::string("-") : text;
}

// The lines of the file, source, duration and what was dropped.
void PrintWhence(const std::string& path, const Trace& trace) {
    std::printf("trace:    %s (%zu file%s)\n", Printable(path).c_str(), trace.files.size(),
                trace.files.size() == 1 ? "" : "s");
    std::printf("source:   %s\n", Name(trace.source).c_str());
    // The snapshot interval is told for an observer's trace only; the JSON has interval_us for
    // both sources.
    if (trace.source == trace::TraceSource::Journal) {
        std::printf("duration: %s; %s\n", Seconds(trace.endUs).c_str(), EndText(trace).c_str());
    } else {
        std::printf("duration: %s, snapshots every %lld us between handshakes; %s\n",
                    Seconds(trace.endUs).c_str(), static_cast<long long>(trace.intervalUs),
                    EndText(trace).c_str());
    }
    // The counts of the cycles line do not include these dropped cycles, so they are told apart
    // here.
    if (trace.dropped) {
        std::printf(
            "dropped:  the oldest %llu piece%s (%llu cycles, through cycle %llu, until "
            "%s), to stay within --max-total\n",
            static_cast<unsigned long long>(trace.dropped->pieces),
            trace.dropped->pieces == 1 ? "" : "s",
            static_cast<unsigned long long>(trace.dropped->cycles),
            static_cast<unsigned long long>(trace.dropped->throughCycle),
            Seconds(trace.dropped->endUs).c_str());
    }
}

// The lines of the cycles, the codes and the fields changed.
void PrintCounts(const Figures& figures) {
    std::printf("cycles:   %llu (%llu to %llu), %llu answered, %llu without an echo\n",
                static_cast<unsigned long long>(figures.cycles),
                static_cast<unsigned long long>(figures.first),
                static_cast<unsigned long long>(figures.last),
                static_cast<unsigned long long>(figures.answered),
                static_cast<unsigned long long>(figures.cycles - figures.answered));
    std::string seenText;
    // Joins the entries as "command by ... 12, echo by ... 11", each with the number of cycles
    // seen that way.
    for (const auto& [how, count] : figures.seen) {
        seenText += (seenText.empty() ? "" : ", ") + how + " " + std::to_string(count);
    }
    std::printf("seen:     %s\n", seenText.empty() ? "-" : seenText.c_str());
    const trace::CodeCounts& codes = figures.codeCounts;
    std::printf("commands: %s\n", CodesText(codes.commands, codes.commandsInferred).c_str());
    std::printf("echoes:   %s\n", CodesText(codes.echoes, codes.echoesInferred).c_str());
    std::printf("fields changed (changes before the command / before the echo):\n");
    if (figures.fields.empty()) {
        std::printf("  none\n");
    }
    for (const auto& [word, counts] : figures.fields) {
        // A name longer than 24 characters is not cut; it only pushes its counts to the right.
        std::printf("  %-24s %8llu %8llu\n", vekps::FieldAtWord(word)->name,
                    static_cast<unsigned long long>(counts.setup),
                    static_cast<unsigned long long>(counts.answer));
    }
}

int TraceInfo(const std::string& path, bool json) {
    // Reads the whole trace before the report begins, so an exception thrown while reading leaves
    // no half-printed figures.
    const Read read = ReadFigures(path);
    PrintNotes(read.trace);
    if (json) {
        PrintJson(read.trace, read.figures, read.times);
    } else {
        PrintWhence(path, read.trace);
        PrintCounts(read.figures);
        PrintTimes(read.times);
    }
    return ExitOk;
}

}  // namespace

void AddTraceInfoCommand(CLI::App& trace, int& status) {
    struct Options {
        std::string path;
        bool json = false;
    };
    // Shared with the callback, which runs after this function has returned; a plain local would
    // be gone by the time the parser fills it.
    auto options = std::make_shared<Options>();
    auto* info = trace.add_subcommand(
        "info", "Duration, cycles, codes seen, which fields changed how often, and answer times");
    info->add_option("FILE", options->path, "A trace file, or a folder of pieces")->required();
    info->add_flag("--json", options->json, "As JSON");
    info->callback([&status, options] { status = TraceInfo(options->path, options->json); });
}

}  // namespace vekctl
