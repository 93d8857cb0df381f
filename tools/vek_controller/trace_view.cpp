// trace info and trace show: what a trace holds, in figures and cycle by cycle.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "cli_error.h"
#include "commands.h"
#include "input_file.h"
#include "place.h"
#include "trace_format.h"

namespace vekctl {

namespace {

using namespace trace;
using Json = nlohmann::ordered_json;

// Six decimals show single microseconds: 1500250 becomes 1.500250 s.
std::string Seconds(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(us) / 1e6);
    return text;
}

// A missing end reason stands for a recording without a clean end, so the text vouches only for
// the whole lines.
std::string EndText(const Trace& trace) {
    return !trace.endReason
               ? "did not end cleanly: the recorder was stopped abruptly or failed; valid up "
                 "to its last whole line"
               : "ended cleanly (" + Name(*trace.endReason) + ")";
}

// Both counts start at zero, which the increments in TraceInfo need when the map creates an entry
// on first use.
struct FieldCounts {
    uint64_t setup = 0;
    uint64_t answer = 0;
};

}  // namespace

// Tallies the whole trace in one pass, then prints the same figures either as JSON or as text.
// ReadTrace throws on a trace it cannot accept, so no partial figures are printed.
int TraceInfo(const std::string& path, bool json) {
    const Trace trace = ReadTrace(path);
    uint64_t answered = 0;
    std::map<std::string, uint64_t> seen;
    std::map<int32_t, uint64_t> commands;
    std::map<int32_t, uint64_t> echoes;
    // In block order: the field table's order, by the first word.
    std::map<uint32_t, FieldCounts> fields;
    for (const Cycle& cycle : trace.cycles) {
        ++commands[cycle.command];
        ++seen["command by " + Name(cycle.commandSeen)];
        if (cycle.echo) {
            ++answered;
            ++echoes[*cycle.echo];
            ++seen["echo by " + Name(cycle.echoSeen)];
        }
        // Counts change lines, not words: three changed entries of one table add 3, while one
        // entry with several changed columns adds 1.
        for (const Change& change : cycle.setup) {
            ++fields[change.item.field->firstWord].setup;
        }
        for (const Change& change : cycle.answer) {
            ++fields[change.item.field->firstWord].answer;
        }
    }
    // These changes were made before a command that was never recorded, so they count as setup
    // although no cycle holds them.
    for (const Change& change : trace.trailing) {
        ++fields[change.item.field->firstWord].setup;
    }
    // The reader accepts cycle numbers from 1 up, so 0 as first and last can only mean a trace
    // without cycles. The total can be lower than the last number, as a trace may begin above
    // cycle 1.
    const uint64_t cycles = trace.cycles.size();
    const uint64_t first = trace.cycles.empty() ? 0 : trace.cycles.front().number;
    const uint64_t last = trace.cycles.empty() ? 0 : trace.cycles.back().number;

    if (json) {
        Json out;
        out["files"] = trace.files;
        out["duration_us"] = trace.endUs;
        out["interval_us"] = trace.intervalUs;
        // An unclean end is given as null, so a consumer can tell it from any named reason.
        out["end"] = trace.endReason ? Json(Name(*trace.endReason)) : Json(nullptr);
        out["cycles"] = {{"total", cycles},
                         {"first", first},
                         {"last", last},
                         {"answered", answered},
                         {"unanswered", cycles - answered}};
        out["seen"] = seen;
        // JSON keys are strings, so the codes are converted. The maps sort them as numbers first
        // and ordered_json keeps that order: -1, 2, 10 and not -1, 10, 2. Starting with empty
        // objects keeps both keys present when there are no codes.
        Json codes = {{"command", Json::object()}, {"echo", Json::object()}};
        for (const auto& [code, count] : commands) {
            codes["command"][std::to_string(code)] = count;
        }
        for (const auto& [code, count] : echoes) {
            codes["echo"][std::to_string(code)] = count;
        }
        out["codes"] = codes;
        Json changed = Json::object();
        for (const auto& [word, counts] : fields) {
            // The map key is the first word of a field, so the lookup by word leads back to that
            // field and its name.
            changed[vekps::FieldAtWord(word)->name] = {{"setup", counts.setup},
                                                       {"answer", counts.answer}};
        }
        out["fields_changed"] = changed;
        // A file name that is not UTF-8 is shown with U+FFFD where JSON cannot hold it.
        std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
        return ExitOk;
    }
    std::printf("trace:    %s (%zu file%s)\n", Printable(path).c_str(), trace.files.size(),
                trace.files.size() == 1 ? "" : "s");
    std::printf("duration: %s, snapshots every %lld us between handshakes; %s\n",
                Seconds(trace.endUs).c_str(), static_cast<long long>(trace.intervalUs),
                EndText(trace).c_str());
    std::printf("cycles:   %llu (%llu to %llu), %llu answered, %llu without an echo\n",
                static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(last), static_cast<unsigned long long>(answered),
                static_cast<unsigned long long>(cycles - answered));
    // The map sorts by text, which puts the "command by" entries before the "echo by" entries.
    std::string seenText;
    for (const auto& [how, count] : seen) {
        seenText += (seenText.empty() ? "" : ", ") + how + " " + std::to_string(count);
    }
    std::printf("seen:     %s\n", seenText.empty() ? "-" : seenText.c_str());
    // Gives each code with its count, so code 3 seen twelve times reads "3 x12", and a dash stands
    // for an empty list.
    auto codesText = [](const std::map<int32_t, uint64_t>& codes) {
        std::string text;
        for (const auto& [code, count] : codes) {
            text +=
                (text.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(count);
        }
        return text.empty() ? std::string("-") : text;
    };
    std::printf("commands: %s\n", codesText(commands).c_str());
    std::printf("echoes:   %s\n", codesText(echoes).c_str());
    std::printf("fields changed (changes before the command / before the echo):\n");
    if (fields.empty()) {
        std::printf("  none\n");
    }
    for (const auto& [word, counts] : fields) {
        std::printf("  %-24s %8llu %8llu\n", vekps::FieldAtWord(word)->name,
                    static_cast<unsigned long long>(counts.setup),
                    static_cast<unsigned long long>(counts.answer));
    }
    return ExitOk;
}

int TraceShow(const TraceShowOptions& options) {
    const vekps::FieldInfo* only = nullptr;
    // The name is resolved before the trace is read, so a mistyped field fails at once as a usage
    // error.
    if (options.field) {
        only = vekps::FindField(*options.field);
        if (only == nullptr) {
            throw UsageError("trace show: unknown field '" + *options.field +
                             "' (`vek-controller layout` lists them)");
        }
    }
    const Trace trace = ReadTrace(options.path);
    // Fields are compared by address. This works because the reader got the field of each change
    // from the same FindField lookup.
    auto wanted = [only](const Change& change) {
        return only == nullptr || change.item.field == only;
    };
    auto changeLine = [](const char* phase, const Change& change) {
        std::printf("  %-7s %-26s %s -> %s\n", phase, change.item.Text().c_str(),
                    WordsText(change.oldWords).c_str(), WordsText(change.newWords).c_str());
    };
    std::printf("%s: %zu cycles, %s; %s\n", Printable(options.path).c_str(), trace.cycles.size(),
                Seconds(trace.endUs).c_str(), EndText(trace).c_str());
    // The changes below show only differences, so with one field chosen its starting words are
    // printed first. Entries that are all zero are left out, and if none remains the line says so.
    if (only != nullptr) {
        std::printf("at the start: ");
        bool any = false;
        for (const Place& item : AllItems()) {
            if (item.field != only) {
                continue;
            }
            const std::vector<int32_t> words = ItemWords(item, trace.initial);
            // An entry counts as zero only when all its words are; one non-zero column is enough
            // to print the whole entry.
            bool zero = true;
            for (int32_t w : words) {
                zero = zero && w == 0;
            }
            if (!zero) {
                std::printf("%s%s = %s", any ? ", " : "", item.Text().c_str(),
                            WordsText(words).c_str());
                any = true;
            }
        }
        std::printf("%s\n", any ? "" : "all zero");
    }
    for (const Cycle& cycle : trace.cycles) {
        // Both limits are included: from 5 to 7 shows cycles 5, 6 and 7. An absent limit leaves
        // that side open.
        if ((options.from && cycle.number < *options.from) ||
            (options.to && cycle.number > *options.to)) {
            continue;
        }
        // Without a chosen field every cycle in the range is shown, even one without changes. With
        // a field, only cycles that changed it in either phase are.
        bool any = only == nullptr;
        for (const auto* changes : {&cycle.setup, &cycle.answer}) {
            for (const Change& change : *changes) {
                any = any || wanted(change);
            }
        }
        if (!any) {
            continue;
        }
        std::printf("cycle %llu  at %s  command %d (%s)\n",
                    static_cast<unsigned long long>(cycle.number), Seconds(cycle.commandUs).c_str(),
                    cycle.command, Name(cycle.commandSeen).c_str());
        for (const Change& change : cycle.setup) {
            if (wanted(change)) {
                changeLine("setup", change);
            }
        }
        for (const Change& change : cycle.answer) {
            if (wanted(change)) {
                changeLine("answer", change);
            }
        }
        // The delay runs from the command to the echo: a command at 1500 us and an echo at 1740 us
        // give 240 us.
        if (cycle.echo) {
            std::printf("  echo %d (%s) after %lld us\n", *cycle.echo, Name(cycle.echoSeen).c_str(),
                        static_cast<long long>(cycle.echoUs - cycle.commandUs));
        } else {
            std::printf("  no echo recorded\n");
        }
    }
    // The flag prints the heading once, before the first wanted change, and not at all when there
    // is none.
    bool trailing = false;
    for (const Change& change : trace.trailing) {
        if (wanted(change)) {
            if (!trailing) {
                std::printf("after the last cycle\n");
                trailing = true;
            }
            changeLine("setup", change);
        }
    }
    return ExitOk;
}

}  // namespace vekctl
