// trace show: a trace cycle by cycle, its codes and changes.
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
#include "trace_text.h"

namespace vekctl {

namespace {

using namespace trace;

// Prints a trace cycle by cycle, or only what touches one followed field. TraceShow looks the
// field up first, so an unknown name is refused before the trace is read, then loads the whole
// trace and prints a heading, the cycles that Shown lets through and the trailing changes. The
// followed field is passed along as a pointer, with nullptr standing for all fields. The cycle
// limits choose among cycles only: the start values and the trailing changes are printed whatever
// the limits are.
struct TraceShowOptions {
    std::string path;
    std::optional<std::string> field;
    std::optional<uint64_t> from;
    std::optional<uint64_t> to;
};

// The field that --field names, nullptr without it.
const vekps::FieldInfo* FollowedField(const std::optional<std::string>& name) {
    if (!name) {
        return nullptr;
    }
    const vekps::FieldInfo* field = vekps::FindField(*name);
    if (field == nullptr) {
        throw UsageError("unknown field '" + *name + "' (`vek-controller layout` lists them)");
    }
    return field;
}

// Every change is shown without --field, only the followed field's with it.
bool Wanted(const vekps::FieldInfo* only, const Change& change) {
    // Compares addresses, not names, so a change's field must point to the same table entry that
    // FindField returns.
    return only == nullptr || change.item.field == only;
}

void PrintChange(const char* phase, const Change& change) {
    std::printf("  %-7s %-26s %s -> %s\n", phase, change.item.Text().c_str(),
                WordsText(change.oldWords).c_str(), WordsText(change.newWords).c_str());
}

// The followed field's places that were not zero when the trace began.
void PrintStart(const Trace& trace, const vekps::FieldInfo& only) {
    std::printf("at the start: ");
    bool any = false;
    for (const Place& item : AllItems()) {
        // Places of the other fields are skipped by address, as in Wanted.
        if (item.field != &only) {
            continue;
        }
        const std::vector<int32_t> words = ItemWords(item, trace.initial);
        // An item counts as zero only when all its words are: 0, 0, 5 is printed and 0, 0, 0 is
        // left out.
        bool zero = true;
        for (int32_t w : words) {
            zero = zero && w == 0;
        }
        if (!zero) {
            // Until an item has been printed, any is false and no comma is written; if it stays
            // false, the line ends in "all zero".
            std::printf("%s%s = %s", any ? ", " : "", item.Text().c_str(),
                        WordsText(words).c_str());
            any = true;
        }
    }
    std::printf("%s\n", any ? "" : "all zero");
}

// A cycle within --from and --to that, with --field, changes the followed field.
bool Shown(const TraceShowOptions& options, const vekps::FieldInfo* only, const Cycle& cycle) {
    // Both limits are inclusive and each may be missing: from 5 to 7 shows cycles 5, 6 and 7. With
    // from above to, no cycle passes.
    if ((options.from && cycle.number < *options.from) ||
        (options.to && cycle.number > *options.to)) {
        return false;
    }
    // Starts true without a followed field, so that a cycle with no changes is still shown; with
    // one, at least one setup or answer change must match.
    bool any = only == nullptr;
    for (const auto* changes : {&cycle.setup, &cycle.answer}) {
        for (const Change& change : *changes) {
            any = any || Wanted(only, change);
        }
    }
    return any;
}

// The command and echo lines are printed for each shown cycle, even when the followed field
// changed in only one of the two phases.
void PrintCycle(const vekps::FieldInfo* only, const Cycle& cycle) {
    std::printf("cycle %llu  at %s  command %d (%s)\n",
                static_cast<unsigned long long>(cycle.number), Seconds(cycle.commandUs).c_str(),
                cycle.command, Name(cycle.commandSeen).c_str());
    for (const Change& change : cycle.setup) {
        if (Wanted(only, change)) {
            PrintChange("setup", change);
        }
    }
    for (const Change& change : cycle.answer) {
        if (Wanted(only, change)) {
            PrintChange("answer", change);
        }
    }
    if (cycle.echo) {
        // The time is counted from the command, not from the start of the trace: a command at 1500
        // us with its echo at 1850 us gives 350.
        std::printf("  echo %d (%s) after %lld us\n", *cycle.echo, Name(cycle.echoSeen).c_str(),
                    static_cast<long long>(cycle.echoUs - cycle.commandUs));
    } else {
        std::printf("  no echo recorded\n");
    }
}

// The changes after the last cycle, which no command followed.
void PrintTrailing(const vekps::FieldInfo* only, const Trace& trace) {
    bool trailing = false;
    for (const Change& change : trace.trailing) {
        if (Wanted(only, change)) {
            // The heading waits for the first wanted change, so it never stands alone.
            if (!trailing) {
                std::printf("after the last cycle\n");
                trailing = true;
            }
            PrintChange("setup", change);
        }
    }
}

int TraceShow(const TraceShowOptions& options) {
    const vekps::FieldInfo* only = FollowedField(options.field);
    // Loaded whole because the heading, printed before the first cycle, already needs the number
    // of cycles and the end.
    const Trace trace = ReadTrace(options.path);
    PrintNotes(trace);
    // The count is of all cycles in the trace, not of those shown below.
    std::printf("%s: %zu cycles, %s; %s\n", Printable(options.path).c_str(), trace.cycles.size(),
                Seconds(trace.endUs).c_str(), EndText(trace).c_str());
    if (only != nullptr) {
        PrintStart(trace, *only);
    }
    for (const Cycle& cycle : trace.cycles) {
        if (Shown(options, only, cycle)) {
            PrintCycle(only, cycle);
        }
    }
    PrintTrailing(only, trace);
    return ExitOk;
}

}  // namespace

void AddTraceShowCommand(CLI::App& trace, int& status) {
    // Held by the callback too, as the parser fills the options and runs the callback after this
    // function has returned.
    auto options = std::make_shared<TraceShowOptions>();
    auto* show = trace.add_subcommand("show", "The trace cycle by cycle: codes and changes");
    show->add_option("FILE", options->path, "A trace file, or a folder of pieces")->required();
    show->add_option("--field", options->field,
                     "Follow one field: only the cycles and changes that touch it");
    // A number outside 1 to MaxCycle is refused by the parser, so Shown never sees one.
    show->add_option("--from", options->from, "First cycle to show")
        ->check(InRange(uint64_t{1}, MaxCycle));
    show->add_option("--to", options->to, "Last cycle to show")
        ->check(InRange(uint64_t{1}, MaxCycle));
    show->callback([&status, options] { status = TraceShow(*options); });
}

}  // namespace vekctl
