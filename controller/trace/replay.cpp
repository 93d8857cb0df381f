// replay: plays the controller's side of a trace against a running path server and checks
// the path server's answers against the recording, in the cycles where the trace knows what
// the path server's answer must be (trace/judging.h says which).
//
// For each cycle the replay brings the block to what the trace has when the command was
// posted: every word that the controller fills, and every other word that changed in the
// cycle's setup (a ready word that the controller cleared, say). It posts the recorded code
// and waits for the echo (the path server's own words are brought to the trace as well before
// the first cycle replayed and after one that could not be compared or that diverged, so that
// each cycle is judged on its own). Then every word that the path server may write (its own fields,
// the shared ones and the reserved words) must hold what the trace has after the echo where the
// trace saw it change in the cycle, and must be as it was before the post everywhere else:
// a word that the path server should not have touched is checked as well.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/place.h"
#include "controller/stop.h"
#include "controller/trace/journal_replay.h"
#include "controller/trace/replay.h"

namespace vekctl {

namespace {

using namespace trace;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// How often the first cycle's command is posted again until the path server answers it.
constexpr uint32_t RepostMs = 500;

void Apply(const std::vector<Change>& changes, std::vector<int32_t>& block,
           std::vector<bool>* touched) {
    for (const Change& change : changes) {
        const std::vector<uint32_t> words = change.item.Words();
        for (std::size_t k = 0; k < words.size(); ++k) {
            block[words[k]] = change.newWords[k];
            if (touched != nullptr) {
                (*touched)[words[k]] = true;
            }
        }
    }
}

// The words of every item of AllItems(), worked out once.
const std::vector<std::vector<uint32_t>>& AllItemWords() {
    static const std::vector<std::vector<uint32_t>> words = [] {
        std::vector<std::vector<uint32_t>> all;
        for (const Place& item : AllItems()) {
            all.push_back(item.Words());
        }
        return all;
    }();
    return words;
}

// The gap between two recorded commands as the replay keeps it: never less than nothing (the
// clock of a hand-edited trace may go back) and never more than maxGapMs, so that a trace with
// a gap of months, or a clock that jumped, is played in reasonable time.
std::chrono::microseconds KeptGap(int64_t fromUs, int64_t toUs, uint32_t maxGapMs) {
    // Both are at least 0 (the reader sees to it), so the difference cannot overflow.
    const int64_t gap = toUs - fromUs;
    return std::chrono::microseconds(std::clamp<int64_t>(gap, 0, int64_t{maxGapMs} * 1000));
}

// The recorded timing (--timing recorded): each command is due its kept gap after the one before
// was due, so that the time a cycle takes is not added to the gaps. Waits until this one is due;
// false when a stop came first.
class RecordedPace {
  public:
    bool Wait(int64_t commandUs, uint32_t maxGapMs) {
        const auto due =
            last_ ? last_->first + KeptGap(last_->second, commandUs, maxGapMs) : Clock::now();
        if (!SleepUntilUnlessStopped(due)) {
            return false;
        }
        last_ = {due, commandUs};
        return true;
    }

  private:
    std::optional<std::pair<Clock::time_point, int64_t>> last_;  // the last command's due time
};

// Whether the options select a cycle that the replay posts.
bool AnyPosted(const Trace& trace, const ReplayOptions& options) {
    for (const Cycle& cycle : trace.cycles) {
        if (cycle.echo && (!options.from || cycle.number >= *options.from) &&
            (!options.to || cycle.number <= *options.to)) {
            return true;
        }
    }
    return false;
}

// Stops the program if it runs and starts it again, until its Init is done.
// What of the program's group outlived its stop fails the replay: it may still answer.
void StartFresh(PathServerProgram& program, ControllerLink& link, uint32_t timeoutMs) {
    InitWait wait;
    try {
        wait = StartUntilInit(program, link, std::chrono::milliseconds(timeoutMs));
    } catch (const Failure& e) {
        throw Failure(std::string("replay: ") + e.what());
    }
    if (wait.outcome == InitWait::Outcome::Stopped) {
        throw Failure("replay: stopped before the end of the trace");
    }
    if (wait.outcome != InitWait::Outcome::Done) {
        throw Failure("replay: " + wait.why);
    }
}

// Posts a code and waits up to waitMs for its echo. A program that the replay started is
// looked at while it waits, so that one that has ended (say at a stop code that the recorder
// read for a later handshake) costs no time-out; it has done its Init, so the code is posted
// once. Otherwise the first code is posted again every repostMs until the path server answers.
std::optional<int32_t> PostAndWait(ControllerLink& link, int32_t code, uint32_t waitMs,
                                   uint32_t repostMs, PathServerProgram* program) {
    if (program == nullptr) {
        return PostUntilAnswered(link, code, {waitMs, repostMs, false, true});
    }
    constexpr int64_t SliceMs = 20;
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    link.Post(code);
    for (;;) {
        const int64_t left =
            std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        const auto echo =
            link.WaitEcho(static_cast<uint32_t>(std::clamp<int64_t>(left, 0, SliceMs)));
        if (echo || Clock::now() >= until || StopRequested() || program->Ended()) {
            return echo;
        }
    }
}

// How many divergences after the first the text names, one line each; --json has every one.
constexpr std::size_t NamedDivergences = 100;

std::string WordList(const std::vector<uint32_t>& words) {
    std::string text = words.size() == 1 ? "word " : "words ";
    for (std::size_t k = 0; k < words.size(); ++k) {
        text += (k == 0 ? "" : ", ") + std::to_string(words[k]);
    }
    return text;
}

std::string ItemText(const Divergence& divergence) {
    return divergence.words.empty() ? divergence.item
                                    : divergence.item + " (" + WordList(divergence.words) + ")";
}

// What one side of a journal's divergence has: its words, or that it stored nothing there.
std::string SideText(const std::vector<int32_t>& words, bool stored) {
    return stored ? WordsText(words) : "not stored";
}

Json DivergenceJson(const Divergence& divergence) {
    return Json{{"cycle", divergence.cycle},
                {"command", divergence.command},
                {"where", divergence.where},
                {"item", divergence.item},
                {"field", divergence.field.empty() ? Json(nullptr) : Json(divergence.field)},
                {"entry", divergence.entry ? Json(*divergence.entry) : Json(nullptr)},
                {"words", divergence.words},
                {"recorded", divergence.recorded},
                {"actual", divergence.actual},
                {"other_items", divergence.otherItems},
                {"store", divergence.store ? Json(*divergence.store) : Json(nullptr)},
                {"actual_item",
                 divergence.actualItem.empty() ? Json(nullptr) : Json(divergence.actualItem)}};
}

template <typename T>
Json OrNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The reasons of counts not judged, "2003 after a gap at cycle 21, 1 unanswered".
std::string ReasonsText(const JudgingCounts& counts) {
    std::string text;
    for (const NotJudgedCount& count : counts.notJudged) {
        text += (text.empty() ? "" : ", ") + std::to_string(count.cycles) + " " + ReasonText(count);
    }
    return text;
}

}  // namespace

uint64_t MinJudged::Of(uint64_t selected) const {
    switch (kind) {
        case Kind::All:
            break;
        case Kind::Cycles:
            return std::min(value, selected);
        case Kind::Percent: {
            // In two steps, so that no selection can overflow: the whole hundreds, then the
            // rest, rounded up.
            const uint64_t share = std::min(value, MaxMinJudgedHundredths);
            const uint64_t whole = selected / MaxMinJudgedHundredths * share;
            const uint64_t rest = selected % MaxMinJudgedHundredths * share;
            return whole + (rest + MaxMinJudgedHundredths - 1) / MaxMinJudgedHundredths;
        }
    }
    return selected;
}

MinJudged ParseMinJudged(std::string_view text) {
    const auto refused = [&] {
        return UsageError("replay: --min-judged '" + std::string(text) +
                          "' is neither a count of cycles nor a share from 0% to 100% (with at "
                          "most two decimals)");
    };
    const bool percent = !text.empty() && text.back() == '%';
    std::string_view number = percent ? text.substr(0, text.size() - 1) : text;
    std::string_view decimals;
    if (const std::size_t dot = number.find('.'); percent && dot != std::string_view::npos) {
        decimals = number.substr(dot + 1);
        number = number.substr(0, dot);
        if (decimals.empty() || decimals.size() > 2) {
            throw refused();
        }
    }
    const auto digits = [](std::string_view part) {
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    uint64_t value = 0;
    if (!digits(number) || (!decimals.empty() && !digits(decimals)) ||
        std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc{}) {
        throw refused();
    }
    if (!percent) {
        return {MinJudged::Kind::Cycles, value};
    }
    if (value > 100) {
        throw refused();
    }
    uint64_t hundredths = value * 100;
    for (std::size_t k = 0; k < 2; ++k) {
        hundredths +=
            k < decimals.size() ? static_cast<uint64_t>(decimals[k] - '0') * (k == 0 ? 10 : 1) : 0;
    }
    if (hundredths > MaxMinJudgedHundredths) {
        throw refused();
    }
    return {MinJudged::Kind::Percent, hundredths};
}

JudgingOptions JudgingOptionsOf(const ReplayOptions& options) {
    JudgingOptions judging;
    judging.from = options.from;
    judging.to = options.to;
    judging.acrossGaps = options.acrossGaps;
    judging.fromStart = options.fromStart;
    judging.restarts = !options.pathServer.empty();
    return judging;
}

namespace {

// How long the records of a cycle may take to come after its echo: the library commits the
// echo's record before it posts the echo, so they are there at once, unless the drain's
// process had no processor.
constexpr uint32_t RecordsAfterEchoMs = 2000;

// A journal's trace: for each cycle played, the controller's words as the recorded path server
// read them, the recorded code, and then the journal of the path server under test compared
// with the recording's (journal_replay.h). The journal is laid out before the path server
// under test is started, or, when it is started by hand, before the first command: its Init
// must come after, so that the journal has it from its first call on.
void ReplayJournal(const Trace& trace, const ReplayOptions& options, ControllerLink& link,
                   PathServerProgram* program, const JudgingPlan& plan, ReplayReport& report) {
    JournalCycles journal;
    if (options.opened) {
        options.opened();
    }
    LastStores stores = NoStores();
    RecordedPace pace;
    bool started = program != nullptr;  // a program's Init is awaited where it is started
    bool silent = false;
    const auto awaitInit = [&](uint32_t waitMs) {
        if (!journal.AwaitInit(waitMs)) {
            throw Failure(
                "replay: the path server under test did not Init with the replay's journal "
                "within " +
                std::to_string(waitMs) +
                " ms (start it after the replay has begun, in the same RTAPI_NAMESPACE, or give "
                "--path-server; a path server on another library writes no journal)");
        }
        stores = NoStores();
    };
    std::size_t next = 0;
    for (const Cycle& cycle : trace.cycles) {
        const JudgingStep* step = next < plan.steps.size() && plan.steps[next].cycle == &cycle
                                      ? &plan.steps[next++]
                                      : nullptr;
        if (step == nullptr) {
            continue;
        }
        if (!step->play) {
            report.counts.Add(*step);
            continue;
        }
        if (StopRequested()) {
            report.stopped = true;
            return;
        }
        if (step->startServer) {
            StartFresh(*program, link, options.startTimeoutMs);
            awaitInit(options.startTimeoutMs);
            silent = false;
        } else if (!started) {
            awaitInit(options.startTimeoutMs);
        }
        started = true;
        const bool judged = step->verdict != Verdict::NotJudged;
        if (!judged && (silent || (program != nullptr && program->Ended()))) {
            report.counts.Add(*step);
            continue;
        }
        if (options.recordedTiming && !pace.Wait(cycle.commandUs, options.maxGapMs)) {
            report.stopped = true;
            return;
        }
        for (const auto& [word, value] : JournalInput(cycle, stores)) {
            if (link.DataWord(word) != value) {
                link.StoreDataWord(word, value);
            }
        }
        const std::optional<int32_t> echo =
            PostAndWait(link, cycle.command, options.timeoutMs, 0, program);
        ++report.replayed;
        if (!echo && StopRequested()) {
            report.stopped = true;
            return;
        }
        if (!echo && !judged) {
            silent = true;
            report.silentAt = cycle.number;
            report.counts.Add(*step);
            continue;
        }
        if (!echo) {
            report.timedOut = cycle.number;
            report.waitedMs = options.timeoutMs;
            if (program != nullptr) {
                report.serverEnded = program->Ended();
            }
            return;
        }
        const std::optional<JournalCycle> actual = journal.Next(RecordsAfterEchoMs);
        if (!actual || actual->lost || actual->attached) {
            throw Failure("replay: cycle " + std::to_string(cycle.number) +
                          ": the journal of the path server under test " +
                          (!actual ? "has no record of it"
                           : actual->lost
                               ? "lost records of it (its ring was full: the replay fell behind)"
                               : "joined it late") +
                          ", so its answer cannot be compared");
        }
        NoteStores(*actual, stores);
        report.counts.Add(*step);
        if (!judged) {
            continue;
        }
        for (const Place& place : UnrecordedReads(cycle, *actual)) {
            report.unrecordedReads.push_back({cycle.number, place.Text()});
        }
        if (std::optional<Divergence> found = CompareJournalCycle(cycle, *actual)) {
            if (!report.first) {
                report.first = found;
            }
            report.divergences.push_back(std::move(*found));
        } else {
            ++report.matched;
        }
    }
}

}  // namespace

ReplayReport ReplayTrace(const Trace& trace, const ReplayOptions& options, ControllerLink& link,
                         PathServerProgram* program) {
    ReplayReport report;
    JudgingOptions judging = JudgingOptionsOf(options);
    judging.restarts = program != nullptr;
    const JudgingPlan plan = PlanJudging(trace, judging);
    report.selected = plan.steps.size();
    report.beganAgain = plan.beganAgain;
    if (trace.source == TraceSource::Journal) {
        ReplayJournal(trace, options, link, program, plan, report);
        return report;
    }
    if (options.opened) {
        options.opened();
    }
    std::vector<int32_t> block = trace.initial;
    std::vector<int32_t> before(vekps::DataBlockWords, 0);
    // When the last cycle posted was due, and its recorded time.
    RecordedPace pace;
    bool resync = true;
    // A version 1 trace cannot say whether an echo's snapshot read the words that the
    // controller writes too (the ready words it clears) before the controller did; where it
    // marks the echo late, those words are not judged. They are the path server's words that
    // changed between an echo and the next command, both of which the recorder saw as they
    // happened.
    std::vector<bool> controllerTouched(vekps::DataBlockWords, false);
    for (std::size_t i = 1; i < trace.cycles.size() && trace.version == 1; ++i) {
        const Cycle& cycle = trace.cycles[i];
        if (cycle.commandSeen != CommandSeen::Event ||
            trace.cycles[i - 1].echoSeen != EchoSeen::Event) {
            continue;
        }
        for (const Change& change : cycle.setup) {
            for (uint32_t w : change.item.Words()) {
                controllerTouched[w] = true;
            }
        }
    }

    std::vector<bool> controllers(vekps::DataBlockWords, false);
    for (uint32_t w = 0; w < vekps::DataBlockWords; ++w) {
        controllers[w] = !vekps::FieldAtWord(w)->PathServerWrites();
    }
    bool firstPost = true;
    // The path server under test did not answer a cycle that was not judged: nothing is posted
    // until it is started again.
    bool silent = false;
    std::size_t next = 0;  // the next step of the plan
    for (const Cycle& cycle : trace.cycles) {
        std::vector<bool> setupWords(vekps::DataBlockWords, false);
        Apply(cycle.setup, block, &setupWords);
        const JudgingStep* step = next < plan.steps.size() && plan.steps[next].cycle == &cycle
                                      ? &plan.steps[next++]
                                      : nullptr;
        if (step == nullptr || !step->play) {
            if (step != nullptr) {
                report.counts.Add(*step);
            }
            Apply(cycle.answer, block, nullptr);
            continue;
        }
        if (StopRequested()) {
            report.stopped = true;
            break;
        }
        if (step->startServer) {
            StartFresh(*program, link, options.startTimeoutMs);
            resync = true;
            firstPost = true;
            silent = false;
        }
        // A cycle that is not judged is posted only while the path server under test answers:
        // in a gap the recorded command may not be what the controller posted (a stop code
        // read for a later handshake, say), and a path server that it ended is no fault.
        const bool judged = step->verdict != Verdict::NotJudged;
        if (!judged && (silent || (program != nullptr && program->Ended()))) {
            report.counts.Add(*step);
            Apply(cycle.answer, block, nullptr);
            continue;
        }
        if (options.recordedTiming && !pace.Wait(cycle.commandUs, options.maxGapMs)) {
            report.stopped = true;
            break;
        }
        // The path server's words are brought to the trace too where the path server cannot
        // have left them so: before the first cycle replayed, and after a cycle that was not
        // compared or that diverged.
        for (uint32_t w = 0; w < vekps::DataBlockWords; ++w) {
            if ((controllers[w] || setupWords[w] || resync) && link.DataWord(w) != block[w]) {
                link.StoreDataWord(w, block[w]);
            }
        }
        for (uint32_t w = 0; w < vekps::DataBlockWords; ++w) {
            before[w] = link.DataWord(w);
        }

        const uint32_t waitMs = firstPost ? options.startTimeoutMs : options.timeoutMs;
        const std::optional<int32_t> echo =
            PostAndWait(link, cycle.command, waitMs, firstPost ? RepostMs : 0, program);
        firstPost = false;
        ++report.replayed;
        if (!echo && StopRequested()) {
            report.stopped = true;
            break;
        }
        if (!echo && !judged) {
            silent = true;
            report.silentAt = cycle.number;
            report.counts.Add(*step);
            Apply(cycle.answer, block, nullptr);
            resync = true;
            continue;
        }
        if (!echo) {
            report.timedOut = cycle.number;
            report.waitedMs = waitMs;
            if (program != nullptr) {
                report.serverEnded = program->Ended();
            }
            break;
        }
        report.counts.Add(*step);

        std::vector<bool> answerWords(vekps::DataBlockWords, false);
        Apply(cycle.answer, block, &answerWords);
        if (step->verdict == Verdict::NotJudged) {
            resync = true;
            continue;
        }
        // Where the trace does not know the answer only the echo code is compared, and the
        // next cycle's setup brings the block back to the trace.
        const bool byWords = step->verdict == Verdict::Words;
        std::optional<Divergence> found;
        auto note = [&](Divergence divergence) {
            divergence.cycle = cycle.number;
            divergence.command = cycle.command;
            divergence.where = cycle.where;
            if (found) {
                ++found->otherItems;
            } else {
                found = std::move(divergence);
            }
        };
        if (*echo != *cycle.echo && cycle.echoSeen != EchoSeen::Missed) {
            Divergence divergence;
            divergence.item = "echo code";
            divergence.recorded = {*cycle.echo};
            divergence.actual = {*echo};
            note(divergence);
        }
        const std::vector<Place>& items = AllItems();
        const std::vector<std::vector<uint32_t>>& itemWords = AllItemWords();
        for (std::size_t i = 0; i < items.size() && byWords; ++i) {
            const Place& item = items[i];
            if (!item.field->PathServerWrites()) {
                continue;
            }
            std::vector<uint32_t> differing;
            for (uint32_t w : itemWords[i]) {
                const int32_t want = answerWords[w] ? block[w] : before[w];
                const bool wordJudged = !(cycle.echoLate && controllerTouched[w]);
                if (wordJudged && want != link.DataWord(w)) {
                    differing.push_back(w);
                }
            }
            if (!differing.empty()) {
                std::vector<int32_t> expected;
                std::vector<int32_t> actual;
                for (uint32_t w : itemWords[i]) {
                    expected.push_back(answerWords[w] ? block[w] : before[w]);
                    actual.push_back(link.DataWord(w));
                }
                Divergence divergence;
                divergence.item = item.Text();
                divergence.field = item.field->name;
                divergence.entry = item.index;
                divergence.words = std::move(differing);
                divergence.recorded = std::move(expected);
                divergence.actual = std::move(actual);
                note(divergence);
            }
        }
        resync = !byWords || found.has_value();
        if (!found) {
            ++report.matched;
        } else {
            if (!report.first) {
                report.first = found;
            }
            report.divergences.push_back(std::move(*found));
        }
    }
    return report;
}

std::string DivergenceText(const Divergence& divergence) {
    std::string text = "cycle " + std::to_string(divergence.cycle) + " (command " +
                       std::to_string(divergence.command) + ", " + divergence.where + "): ";
    if (divergence.store) {
        // A journal's store: both sides' places and words, in the order of the cycle.
        const bool recorded = !divergence.recorded.empty();
        const bool actual = !divergence.actual.empty();
        text += "store " + std::to_string(*divergence.store) + ", " + ItemText(divergence) +
                ": recorded " + SideText(divergence.recorded, recorded) + ", actual " +
                (divergence.actualItem.empty() || !recorded ? "" : divergence.actualItem + " ") +
                SideText(divergence.actual, actual);
    } else {
        text += ItemText(divergence) + ": recorded " + WordsText(divergence.recorded) +
                ", actual " + WordsText(divergence.actual);
    }
    if (divergence.otherItems != 0) {
        text += " (and " + std::to_string(divergence.otherItems) + " more item(s) in this cycle)";
    }
    return text;
}

std::string SummaryText(const ReplayReport& report) {
    const JudgingCounts& counts = report.counts;
    std::string text = "replay: " + std::to_string(counts.Judged()) + " cycles judged, " +
                       std::to_string(report.divergences.size()) + " diverged (" +
                       std::to_string(counts.words) + " word by word, " +
                       std::to_string(counts.echoOnly) + " by their echo code alone)";
    if (!counts.notJudged.empty()) {
        text += "; " + std::to_string(counts.NotJudgedTotal()) + " not judged: ";
        for (std::size_t k = 0; k < counts.notJudged.size(); ++k) {
            text += (k == 0 ? "" : ", ") + std::to_string(counts.notJudged[k].cycles) + " " +
                    ReasonText(counts.notJudged[k]);
        }
    }
    return text;
}

std::string SummaryJson(const ReplayReport& report) {
    Json reasons = Json::array();
    for (const NotJudgedCount& count : report.counts.notJudged) {
        Json reason{{"reason", ReasonWord(count.why)}, {"cycles", count.cycles}};
        if (count.at != 0) {
            reason["at"] = count.at;
        }
        reasons.push_back(std::move(reason));
    }
    Json divergences = Json::array();
    for (const Divergence& divergence : report.divergences) {
        divergences.push_back(DivergenceJson(divergence));
    }
    Json unrecorded = Json::array();
    for (const UnrecordedRead& read : report.unrecordedReads) {
        unrecorded.push_back(Json{{"cycle", read.cycle}, {"item", read.item}});
    }
    const Json summary{
        {"selected", report.selected},
        {"replayed", report.replayed},
        {"judged",
         {{"total", report.counts.Judged()},
          {"words", report.counts.words},
          {"echo_only", report.counts.echoOnly}}},
        {"matched", report.matched},
        {"diverged", report.divergences.size()},
        {"not_judged", {{"total", report.counts.NotJudgedTotal()}, {"reasons", reasons}}},
        {"first_divergence", report.first ? DivergenceJson(*report.first) : Json(nullptr)},
        {"divergences", divergences},
        {"unrecorded_reads", unrecorded},
        {"began_again", OrNull(report.beganAgain)},
        {"silent_at", OrNull(report.silentAt)},
        {"timed_out", OrNull(report.timedOut)},
        {"stopped", report.stopped}};
    // A file name that is not UTF-8 is shown with U+FFFD where JSON cannot hold it.
    return summary.dump(-1, ' ', false, Json::error_handler_t::replace);
}

trace::Trace ReadReplayTrace(const ReplayOptions& options) {
    if (options.from && options.to && *options.from > *options.to) {
        throw UsageError("replay: --from " + std::to_string(*options.from) + " is after --to " +
                         std::to_string(*options.to));
    }
    Trace trace = ReadTrace(options.path);
    if (!AnyPosted(trace, options)) {
        throw Failure("replay: no cycle of the trace was selected");
    }
    JudgingCounts planned;
    const JudgingPlan plan = PlanJudging(trace, JudgingOptionsOf(options));
    for (const JudgingStep& step : plan.steps) {
        planned.Add(step);
    }
    if (planned.Judged() == 0 && options.minJudged.Of(plan.steps.size()) != 0) {
        // A trace with a fresh point is of a path server whose state the trace follows from
        // there: judging it past a gap or from before its Init would raise false alarms, so
        // the options that do that are offered only for a trace that shows no fresh link.
        throw NotJudgedError(
            "replay: no cycle of the selection can be judged: judged 0 of " +
            std::to_string(plan.steps.size()) + " cycles; not judged: " + ReasonsText(planned) +
            (trace.freshBefore.empty() ? "; the trace shows no fresh link to start from, and for a "
                                         "path server that keeps no state --from-start and "
                                         "--across-gaps judge anyway"
                                       : ""));
    }
    return trace;
}

std::string ReplayFailureText(const ReplayReport& report) {
    if (report.timedOut) {
        return "replay: cycle " + std::to_string(*report.timedOut) + ": no echo within " +
               std::to_string(report.waitedMs) + " ms" +
               (report.serverEnded ? " (the path server " + *report.serverEnded + ")"
                                   : std::string(" (is the path server running, with the same "
                                                 "RTAPI_NAMESPACE?)"));
    }
    if (report.stopped) {
        return "replay: stopped before the end of the trace";
    }
    return "";
}

std::string JudgedOfText(const ReplayReport& report) {
    return "judged " + std::to_string(report.counts.Judged()) + " of " +
           std::to_string(report.selected) + " cycles";
}

std::string NotJudgedText(const ReplayReport& report, const MinJudged& minJudged) {
    const uint64_t required = minJudged.Of(report.selected);
    if (report.counts.Judged() >= required) {
        return "";
    }
    std::string text = "replay: " + JudgedOfText(report) + ", fewer than the " +
                       std::to_string(required) + " required";
    if (const std::string reasons = ReasonsText(report.counts); !reasons.empty()) {
        text += "; not judged: " + reasons;
    }
    return text;
}

int Replay(const ReplayOptions& options) {
    if (options.from && options.to && *options.from > *options.to) {
        throw UsageError("replay: --from " + std::to_string(*options.from) + " is after --to " +
                         std::to_string(*options.to));
    }
    std::optional<PathServerProgram> program;
    if (!options.pathServer.empty()) {
        program.emplace(options.pathServer);
    }
    // Everything that can be told from the trace is told before the link is opened, which
    // creates the objects that do not exist yet.
    const Trace trace = ReadReplayTrace(options);
    ControllerLink link(OpenMode::Control);
    InstallStopHandlers();
    const ReplayReport report = ReplayTrace(trace, options, link, program ? &*program : nullptr);
    // A path server whose group outlived its stop is told after the summary, and fails the
    // replay.
    std::string outlived;
    if (program) {
        outlived = program->Stop().outlived;
    }

    if (report.first) {
        std::fprintf(stderr, "vek-controller: replay: first divergence: %s\n",
                     DivergenceText(*report.first).c_str());
        for (std::size_t k = 1; k < report.divergences.size() && k <= NamedDivergences; ++k) {
            const Divergence& divergence = report.divergences[k];
            std::fprintf(stderr, "replay: divergence: cycle %llu (command %d): %s\n",
                         static_cast<unsigned long long>(divergence.cycle), divergence.command,
                         ItemText(divergence).c_str());
        }
        if (report.divergences.size() > NamedDivergences + 1) {
            std::fprintf(stderr, "replay: and %zu more divergences (--json lists every one)\n",
                         report.divergences.size() - NamedDivergences - 1);
        }
    }
    for (std::size_t k = 0; k < report.unrecordedReads.size() && k < NamedDivergences; ++k) {
        const UnrecordedRead& read = report.unrecordedReads[k];
        std::fprintf(stderr,
                     "replay: cycle %llu: the path server under test read %s, for which the "
                     "recording has no value\n",
                     static_cast<unsigned long long>(read.cycle), read.item.c_str());
    }
    if (options.json) {
        std::printf("%s\n", SummaryJson(report).c_str());
    } else {
        std::printf("%s\n", SummaryText(report).c_str());
        if (report.beganAgain) {
            std::printf(
                "replay: the recorded path server began again at cycle %llu; to judge from "
                "there, replay --from %llu against a fresh path server, or give --path-server\n",
                static_cast<unsigned long long>(*report.beganAgain),
                static_cast<unsigned long long>(*report.beganAgain));
        }
    }
    if (report.silentAt && !options.json) {
        std::printf(
            "replay: the path server under test did not answer cycle %llu, which is not judged "
            "(its recorded command may not be what the controller posted); nothing was posted "
            "after it%s\n",
            static_cast<unsigned long long>(*report.silentAt),
            program ? " until the path server was started again" : "");
    }
    if (!options.json) {
        std::printf("replay: %s\n", JudgedOfText(report).c_str());
    }
    std::fflush(stdout);
    if (!outlived.empty()) {
        std::fprintf(stderr, "vek-controller: replay: the path server %s: %s\n",
                     program->Name().c_str(), outlived.c_str());
    }
    if (const std::string failure = ReplayFailureText(report); !failure.empty()) {
        throw Failure(failure);
    }
    if (!report.divergences.empty() || !outlived.empty()) {
        return ExitFailure;
    }
    // Silence is not success: a replay that judged too little has shown nothing.
    if (const std::string why = NotJudgedText(report, options.minJudged); !why.empty()) {
        throw NotJudgedError(why + "; --min-judged N or P% accepts fewer");
    }
    return ExitOk;
}

}  // namespace vekctl
