// trace compare: two recordings' answer times side by side, per command code, for CI.
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "controller/error.h"
#include "controller/trace/answer_times.h"
#include "controller/trace/format.h"
#include "trace_text.h"

namespace vekctl {

namespace {

using namespace trace;
using Json = nlohmann::ordered_json;

// Reads two recordings into answer times, compares them per command code, prints the result and
// then judges it. Both readers are opened and their sources checked before a cycle of either is
// read; ReadTimes then drains each one, and Compare makes one CodeComparison per code, which the
// printers and the checks share. Printing comes before judging, so the figures are out even when
// the command then throws. A code over the limit ends in Failure, a run where each code was too
// short in NotJudgedError, and the rest in ExitOk.
struct CompareOptions {
    std::string a;
    std::string b;
    std::optional<double> failIfSlower;
    bool json = false;
};

// Adds one cycle at a time, reusing the same Cycle, so the recording is not kept as a list here.
// The source is needed before the loop, while the notes are printed after the last Next.
TraceTimes ReadTimes(TraceReader& reader) {
    TraceTimes times(reader.Facts().source);
    Cycle cycle;
    while (reader.Next(cycle)) {
        times.Add(cycle);
    }
    PrintNotes(reader.Facts());
    return times;
}

// "a journal trace", "an observer trace".
std::string Kind(TraceSource source) {
    return source == TraceSource::Journal ? "a journal trace" : "an observer trace";
}

// TooShort leaves the switch by break, so every path returns a word. Without a default case a
// compiler can still warn when an enumerator is added and not handled.
const char* VerdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::Faster:
            return "faster";
        case Verdict::Same:
            return "same";
        case Verdict::Slower:
            return "slower";
        case Verdict::TooShort:
            break;
    }
    return "too-short";
}

// A change in percent, "+12.5%"; "+inf%" for a growth from 0.
std::string PctText(double pct) {
    // The C standard lets printf spell infinity as "inf" or "infinity"; this branch fixes the
    // spelling.
    if (std::isinf(pct)) {
        return "+inf%";
    }
    // The sign is always written: 12.46 gives "+12.5%", 0 gives "+0.0%" and -3 gives "-3.0%". A
    // longer text would be cut to 31 characters, not written past the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f%%", pct);
    return text;
}

// JSON has no number for infinity, so a growth from 0 becomes null here where the table shows
// "+inf%".
Json PctJson(double pct) {
    return std::isinf(pct) ? Json(nullptr) : Json(pct);
}

Json SummaryJson(const TimeSummary& s) {
    return {{"answered", s.count},
            {"median", s.median},
            {"p99", s.p99},
            {"p99_9", s.p999},
            {"max", s.max}};
}

// The source is taken from A alone, as TraceCompare has already held both sources against each
// other with Comparable.
void PrintJson(const CompareOptions& options, const TraceTimes& a,
               const std::vector<CodeComparison>& codes) {
    Json out;
    out["a"] = Printable(options.a);
    out["b"] = Printable(options.b);
    out["source"] = Name(a.Source());
    out["fail_if_slower_pct"] = options.failIfSlower ? Json(*options.failIfSlower) : Json(nullptr);
    out["min_answers"] = MinAnswersCompared;
    Json list = Json::array();
    Json tooShort = Json::array();
    for (const CodeComparison& code : codes) {
        Json each = {{"code", code.code},
                     {"verdict", VerdictWord(code.verdict)},
                     {"answer_us", {{"a", SummaryJson(code.a)}, {"b", SummaryJson(code.b)}}}};
        // A code that was too short keeps its counts and summaries but gets no change or
        // over_limit keys, so a consumer has to look at the verdict first. Its number also goes
        // into the too_short list.
        if (code.verdict != Verdict::TooShort) {
            each["median_change_pct"] = PctJson(code.medianChangePct);
            each["p99_change_pct"] = PctJson(code.p99ChangePct);
            each["over_limit"] = code.overLimit;
        } else {
            tooShort.push_back(code.code);
        }
        list.push_back(each);
    }
    out["codes"] = list;
    out["too_short"] = tooShort;
    // The default error handler throws on a string that is not UTF-8; replace writes a substitute
    // character, so an odd path cannot cost the whole output.
    std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

void PrintText(const TraceTimes& a, const std::vector<CodeComparison>& codes) {
    std::printf("answer times (us; %s traces), A -> B:\n", Name(a.Source()).c_str());
    // Eleven places hold the longest 32-bit code, -2147483648. The last "median" and "p99" columns
    // are changes in percent, not times.
    std::printf("  %-11s %9s %9s %8s %8s %8s %8s %9s %9s  %s\n", "code", "answers A", "answers B",
                "median A", "median B", "p99 A", "p99 B", "median", "p99", "verdict");
    std::string tooShort;
    for (const CodeComparison& c : codes) {
        if (c.verdict == Verdict::TooShort) {
            // Gathered for one line below the table: code 7 with 3 answers in A and 40 in B reads
            // "7 (3 and 40)".
            tooShort += (tooShort.empty() ? "" : ", ") + std::to_string(c.code) + " (" +
                        std::to_string(c.a.count) + " and " + std::to_string(c.b.count) + ")";
            continue;
        }
        std::printf("  %-11d %9llu %9llu %8lld %8lld %8lld %8lld %9s %9s  %s\n", c.code,
                    static_cast<unsigned long long>(c.a.count),
                    static_cast<unsigned long long>(c.b.count), static_cast<long long>(c.a.median),
                    static_cast<long long>(c.b.median), static_cast<long long>(c.a.p99),
                    static_cast<long long>(c.b.p99), PctText(c.medianChangePct).c_str(),
                    PctText(c.p99ChangePct).c_str(), VerdictWord(c.verdict));
    }
    if (!tooShort.empty()) {
        std::printf("not compared, fewer than %llu answers in A or B: %s\n",
                    static_cast<unsigned long long>(MinAnswersCompared), tooShort.c_str());
    }
}

int TraceCompare(const CompareOptions& options) {
    // Written as a negated >= so that NaN is refused too: it compares false with everything, and a
    // plain "< 0" would let it pass. 0 is accepted.
    if (options.failIfSlower && !(*options.failIfSlower >= 0)) {
        throw UsageError("--fail-if-slower: a percentage of 0 or more");
    }
    // The headers say what kind of times each holds, before either is read.
    TraceReader readerA(options.a);
    TraceReader readerB(options.b);
    const TraceSource sourceA = readerA.Facts().source;
    const TraceSource sourceB = readerB.Facts().source;
    if (!Comparable(sourceA, sourceB)) {
        throw UsageError("cannot compare " + Kind(sourceA) + " with " + Kind(sourceB) +
                         ": an observer's times include its wake-ups, a journal's do not");
    }
    // A is read to its end before B, so the notes on A are printed first.
    const TraceTimes a = ReadTimes(readerA);
    const TraceTimes b = ReadTimes(readerB);
    const std::vector<CodeComparison> codes = Compare(a, b, options.failIfSlower);
    if (options.json) {
        PrintJson(options, a, codes);
    } else {
        PrintText(a, codes);
    }
    std::string slower;
    for (const CodeComparison& c : codes) {
        if (c.overLimit) {
            // Gives "code 101: p99 200 us -> 260 us (+30.0%)", with "; " between codes. One
            // operand must be a std::string, since two character pointers cannot be added.
            slower += (slower.empty() ? "" : "; ") + std::string("code ") + std::to_string(c.code) +
                      ": p99 " + std::to_string(c.a.p99) + " us -> " + std::to_string(c.b.p99) +
                      " us (" + PctText(c.p99ChangePct) + ")";
        }
    }
    if (!slower.empty()) {
        char limit[32];
        // The dereference relies on overLimit being set only when a limit was given.
        std::snprintf(limit, sizeof limit, "%g", *options.failIfSlower);
        throw Failure("slower by more than " + std::string(limit) + "%: " + slower);
    }
    // A comparison of no code has shown nothing, however it would have come out.
    bool anyCompared = false;
    for (const CodeComparison& c : codes) {
        anyCompared = anyCompared || c.verdict != Verdict::TooShort;
    }
    // Also reached when the two recordings yield no codes at all, since the loop then never runs.
    if (!anyCompared) {
        throw NotJudgedError("no command code has " + std::to_string(MinAnswersCompared) +
                             " answers in both recordings: nothing was compared");
    }
    return ExitOk;
}

}  // namespace

void AddTraceCompareCommand(CLI::App& trace, int& status) {
    // The parser writes into these fields, and the callback reads them, after this function has
    // returned; the callback's copy of the shared_ptr keeps them alive. The status must outlive
    // the parse as well, being held by reference.
    auto options = std::make_shared<CompareOptions>();
    auto* compare = trace.add_subcommand(
        "compare", "Answer times of two recordings side by side, per command code");
    compare->add_option("A", options->a, "The recording to compare with (a file or a folder)")
        ->required();
    compare->add_option("B", options->b, "The recording compared (a file or a folder)")->required();
    compare
        ->add_option("--fail-if-slower", options->failIfSlower,
                     "Exit 1 when any code's p99 grew by more than PCT percent from A to B")
        ->type_name("PCT");
    compare->add_flag("--json", options->json, "As JSON");
    compare->callback([&status, options] { status = TraceCompare(*options); });
}

}  // namespace vekctl
