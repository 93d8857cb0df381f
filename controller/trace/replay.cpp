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
#include "controller/wording.h"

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
    const InitWait wait = StartUntilInit(program, link, std::chrono::milliseconds(timeoutMs));
    if (wait.outcome == InitWait::Outcome::Stopped) {
        throw Failure("stopped before the end of the trace");
    }
    if (wait.outcome != InitWait::Outcome::Done) {
        throw Failure(wait.why);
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

std::string WordList(const std::vector<uint32_t>& words) {
    std::string text = words.size() == 1 ? "word " : "words ";
    for (std::size_t k = 0; k < words.size(); ++k) {
        text += (k == 0 ? "" : ", ") + std::to_string(words[k]);
    }
    return text;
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
        return UsageError(Option("min_judged") + " '" + std::string(text) +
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

// What came of posting a cycle's command.
enum class Posted {
    Answered,  // its echo came
    Silent,    // a cycle not judged without an echo: nothing more is posted until a start
    TimedOut,  // a judged cycle without an echo: the replay ends
    Stopped,   // a stop came: the replay ends
};

// The steps that both replays take for each cycle of the plan (judging.h): whether it is
// played, the recorded pace, the post and what came of it. Each replay brings the block to the
// trace before it posts and judges after, in its own way.
class CyclePlayer {
  public:
    CyclePlayer(const ReplayOptions& options, ControllerLink& link, PathServerProgram* program,
                const JudgingPlan& plan, ReplayReport& report)
        : options_(options), link_(link), program_(program), report_(report), plan_(plan) {}

  protected:
    // The plan's step for this cycle, or nullptr for a cycle outside the selection. The cycles
    // are asked for in order.
    const JudgingStep* StepOf(const trace::Cycle& cycle) {
        if (next_ < plan_.steps.size() && plan_.steps[next_].cycle == &cycle) {
            return &plan_.steps[next_++];
        }
        return nullptr;
    }

    // Whether a stop came: the report says so.
    bool Stopped() {
        if (!StopRequested()) {
            return false;
        }
        report_.stopped = true;
        return true;
    }

    // A cycle that is not judged is posted only while the path server under test answers: in a
    // gap the recorded command may not be what the controller posted (a stop code read for a
    // later handshake, say), and a path server that it ended is no fault. Counted if left out.
    bool LeftOut(const JudgingStep& step) {
        if (step.verdict == Verdict::NotJudged &&
            (silent_ || (program_ != nullptr && program_->Ended()))) {
            report_.counts.Add(step);
            return true;
        }
        return false;
    }

    // Waits until the cycle is due, with the recorded timing; false when a stop came first.
    bool Paced(const trace::Cycle& cycle) {
        if (options_.recordedTiming && !pace_.Wait(cycle.commandUs, options_.maxGapMs)) {
            report_.stopped = true;
            return false;
        }
        return true;
    }

    // Posts the cycle's command and waits up to waitMs for its echo (echo_ once answered).
    Posted Post(const trace::Cycle& cycle, const JudgingStep& step, uint32_t waitMs,
                uint32_t repostMs) {
        const std::optional<int32_t> echo =
            PostAndWait(link_, cycle.command, waitMs, repostMs, program_);
        ++report_.replayed;
        if (!echo && StopRequested()) {
            report_.stopped = true;
            return Posted::Stopped;
        }
        if (!echo && step.verdict == Verdict::NotJudged) {
            silent_ = true;
            report_.silentAt = cycle.number;
            report_.counts.Add(step);
            return Posted::Silent;
        }
        if (!echo) {
            report_.timedOut = cycle.number;
            report_.waitedMs = waitMs;
            if (program_ != nullptr) {
                report_.serverEnded = program_->Ended();
            }
            return Posted::TimedOut;
        }
        echo_ = *echo;
        return Posted::Answered;
    }

    // The cycle diverged, in `found`, or it matched.
    void Note(std::optional<Divergence> found) {
        if (!found) {
            ++report_.matched;
            return;
        }
        if (!report_.first) {
            report_.first = found;
        }
        report_.divergences.push_back(std::move(*found));
    }

    const ReplayOptions& options_;
    ControllerLink& link_;
    PathServerProgram* const program_;
    ReplayReport& report_;
    // The path server under test did not answer a cycle that was not judged: nothing is posted
    // until it is started again.
    bool silent_ = false;
    int32_t echo_ = 0;  // of the cycle posted last

  private:
    const JudgingPlan& plan_;
    std::size_t next_ = 0;  // the next step of the plan
    RecordedPace pace_;
};

// A journal's trace: for each cycle played, the controller's words as the recorded path server
// read them, the recorded code, and then the journal of the path server under test compared
// with the recording's (journal_replay.h). The journal is laid out before the path server
// under test is started, or, when it is started by hand, before the first command: its Init
// must come after, so that the journal has it from its first call on.
class JournalReplay : CyclePlayer {
  public:
    using CyclePlayer::CyclePlayer;

    void Run(const Trace& trace) {
        if (options_.opened) {
            options_.opened();
        }
        started_ = program_ != nullptr;  // a program's Init is awaited where it is started
        for (const Cycle& cycle : trace.cycles) {
            if (!Play(cycle)) {
                return;
            }
        }
    }

  private:
    // Plays one cycle; false when the replay ends.
    bool Play(const Cycle& cycle) {
        const JudgingStep* step = StepOf(cycle);
        if (step == nullptr) {
            return true;
        }
        if (!step->play) {
            report_.counts.Add(*step);
            return true;
        }
        if (Stopped()) {
            return false;
        }
        Start(*step);
        if (LeftOut(*step)) {
            return true;
        }
        if (!Paced(cycle)) {
            return false;
        }
        for (const auto& [word, value] : JournalInput(cycle, stores_)) {
            if (link_.DataWord(word) != value) {
                link_.StoreDataWord(word, value);
            }
        }
        switch (Post(cycle, *step, options_.timeoutMs, 0)) {
            case Posted::Answered:
                break;
            case Posted::Silent:
                return true;
            case Posted::TimedOut:
            case Posted::Stopped:
                return false;
        }
        Judge(cycle, *step);
        return true;
    }

    // The path server under test is started where the plan says, and its Init awaited in the
    // replay's journal; one started by hand is awaited before the first post.
    void Start(const JudgingStep& step) {
        if (step.startServer) {
            StartFresh(*program_, link_, options_.startTimeoutMs);
            AwaitInit(options_.startTimeoutMs);
            silent_ = false;
        } else if (!started_) {
            AwaitInit(options_.startTimeoutMs);
        }
        started_ = true;
    }

    void AwaitInit(uint32_t waitMs) {
        if (!journal_.AwaitInit(waitMs)) {
            throw Failure(
                "the path server under test did not Init with the replay's journal "
                "within " +
                std::to_string(waitMs) +
                " ms (start it after the replay has begun, in the same RTAPI_NAMESPACE, or give " +
                Option("path_server") + "; a path server on another library writes no journal)");
        }
        stores_ = NoStores();
    }

    // The cycle as the journal of the path server under test tells it, against the recording.
    void Judge(const Cycle& cycle, const JudgingStep& step) {
        const std::optional<JournalCycle> actual = journal_.Next(RecordsAfterEchoMs);
        if (!actual || actual->lost || actual->attached) {
            throw Failure("cycle " + std::to_string(cycle.number) +
                          ": the journal of the path server under test " +
                          (!actual ? "has no record of it"
                           : actual->lost
                               ? "lost records of it (its ring was full: the replay fell behind)"
                               : "joined it late") +
                          ", so its answer cannot be compared");
        }
        NoteStores(*actual, stores_);
        report_.counts.Add(step);
        if (step.verdict == Verdict::NotJudged) {
            return;
        }
        for (const Place& place : UnrecordedReads(cycle, *actual)) {
            report_.unrecordedReads.push_back({cycle.number, place.Text()});
        }
        Note(CompareJournalCycle(cycle, *actual));
    }

    JournalCycles journal_;
    LastStores stores_ = NoStores();
    bool started_ = false;  // the path server under test has done its Init, or will be started
};

// An observer's trace: for each cycle played, the block brought to the trace as it stood when
// the command was posted (Resync), the recorded code posted and its echo awaited (Post), and
// the path server's words and echo code compared with the trace after the echo (Judge).
class ObserverReplay : CyclePlayer {
  public:
    ObserverReplay(const Trace& trace, const ReplayOptions& options, ControllerLink& link,
                   PathServerProgram* program, const JudgingPlan& plan, ReplayReport& report)
        : CyclePlayer(options, link, program, plan, report),
          trace_(trace),
          block_(trace.initial),
          lateUnjudged_(trace.lateEchoUnjudged) {
        lateUnjudged_.resize(vekps::DataBlockWords, false);
        for (uint32_t w = 0; w < vekps::DataBlockWords; ++w) {
            controllers_[w] = !vekps::FieldAtWord(w)->PathServerWrites();
        }
    }

    void Run() {
        if (options_.opened) {
            options_.opened();
        }
        for (const Cycle& cycle : trace_.cycles) {
            if (!Play(cycle)) {
                return;
            }
        }
    }

  private:
    // Plays one cycle, or only follows it in the block; false when the replay ends.
    bool Play(const Cycle& cycle) {
        std::fill(setupWords_.begin(), setupWords_.end(), false);
        Apply(cycle.setup, block_, &setupWords_);
        const JudgingStep* step = StepOf(cycle);
        if (step == nullptr || !step->play) {
            if (step != nullptr) {
                report_.counts.Add(*step);
            }
            Apply(cycle.answer, block_, nullptr);
            return true;
        }
        if (Stopped()) {
            return false;
        }
        if (step->startServer) {
            StartFresh(*program_, link_, options_.startTimeoutMs);
            resync_ = true;
            firstPost_ = true;
            silent_ = false;
        }
        if (LeftOut(*step)) {
            Apply(cycle.answer, block_, nullptr);
            return true;
        }
        if (!Paced(cycle)) {
            return false;
        }
        Resync();
        const uint32_t waitMs = firstPost_ ? options_.startTimeoutMs : options_.timeoutMs;
        const Posted posted = Post(cycle, *step, waitMs, firstPost_ ? RepostMs : 0);
        firstPost_ = false;
        if (posted == Posted::Silent) {
            Apply(cycle.answer, block_, nullptr);
            resync_ = true;
            return true;
        }
        if (posted != Posted::Answered) {
            return false;
        }
        report_.counts.Add(*step);
        std::fill(answerWords_.begin(), answerWords_.end(), false);
        Apply(cycle.answer, block_, &answerWords_);
        if (step->verdict == Verdict::NotJudged) {
            resync_ = true;
            return true;
        }
        Judge(cycle, *step);
        return true;
    }

    // Brings the block to the trace as it stood when the command was posted: every word that
    // the controller fills and every word that changed in the cycle's setup, and the path
    // server's words too where the path server cannot have left them so (resync_): before the
    // first cycle replayed, and after a cycle that was not compared or that diverged. Then
    // takes the block as it stands before the post.
    void Resync() {
        for (uint32_t w = 0; w < vekps::DataBlockWords; ++w) {
            if ((controllers_[w] || setupWords_[w] || resync_) && link_.DataWord(w) != block_[w]) {
                link_.StoreDataWord(w, block_[w]);
            }
        }
        for (uint32_t w = 0; w < vekps::DataBlockWords; ++w) {
            before_[w] = link_.DataWord(w);
        }
    }

    // Compares the path server's answer with the trace: its echo code, and, where the trace
    // knows the answer, every word that the path server may write: what the trace has after
    // the echo where the trace saw it change in the cycle, and as it was before the post
    // everywhere else. Where the trace does not know the answer only the echo code is
    // compared, and the next cycle's setup brings the block back to the trace.
    void Judge(const Cycle& cycle, const JudgingStep& step) {
        const bool byWords = step.verdict == Verdict::Words;
        std::optional<Divergence> found;
        const auto note = [&](Divergence divergence) {
            divergence.cycle = cycle.number;
            divergence.command = cycle.command;
            divergence.where = cycle.where;
            if (found) {
                ++found->otherItems;
            } else {
                found = std::move(divergence);
            }
        };
        if (echo_ != *cycle.echo && cycle.echoSeen != EchoSeen::Missed) {
            Divergence divergence;
            divergence.item = "echo code";
            divergence.recorded = {*cycle.echo};
            divergence.actual = {echo_};
            note(divergence);
        }
        const std::vector<Place>& items = AllItems();
        for (std::size_t i = 0; i < items.size() && byWords; ++i) {
            if (items[i].field->PathServerWrites()) {
                if (std::optional<Divergence> item = ItemDivergence(cycle, i)) {
                    note(std::move(*item));
                }
            }
        }
        resync_ = !byWords || found.has_value();
        Note(std::move(found));
    }

    // How item i of AllItems() differs from what the trace has after the echo, if it does.
    std::optional<Divergence> ItemDivergence(const Cycle& cycle, std::size_t i) const {
        const std::vector<uint32_t>& words = AllItemWords()[i];
        std::vector<uint32_t> differing;
        for (uint32_t w : words) {
            const bool wordJudged = !(cycle.echoLate && lateUnjudged_[w]);
            if (wordJudged && Expected(w) != link_.DataWord(w)) {
                differing.push_back(w);
            }
        }
        if (differing.empty()) {
            return std::nullopt;
        }
        const Place& item = AllItems()[i];
        Divergence divergence;
        divergence.item = item.Text();
        divergence.field = item.field->name;
        divergence.entry = item.index;
        divergence.words = std::move(differing);
        for (uint32_t w : words) {
            divergence.recorded.push_back(Expected(w));
            divergence.actual.push_back(link_.DataWord(w));
        }
        return divergence;
    }

    // What word w must hold after the echo.
    int32_t Expected(uint32_t w) const { return answerWords_[w] ? block_[w] : before_[w]; }

    const Trace& trace_;
    std::vector<int32_t> block_;  // the block as the trace has it
    std::vector<int32_t> before_ = std::vector<int32_t>(vekps::DataBlockWords, 0);
    std::vector<bool> lateUnjudged_;  // Trace::lateEchoUnjudged, a word each
    std::vector<bool> controllers_ = std::vector<bool>(vekps::DataBlockWords, false);
    std::vector<bool> setupWords_ = std::vector<bool>(vekps::DataBlockWords, false);
    std::vector<bool> answerWords_ = std::vector<bool>(vekps::DataBlockWords, false);
    bool resync_ = true;     // the path server's words are brought to the trace too
    bool firstPost_ = true;  // posted again until answered, within startTimeoutMs
};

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
        JournalReplay(options, link, program, plan, report).Run(trace);
    } else {
        ObserverReplay(trace, options, link, program, plan, report).Run();
    }
    return report;
}

std::string DivergenceItemText(const Divergence& divergence) {
    return divergence.words.empty() ? divergence.item
                                    : divergence.item + " (" + WordList(divergence.words) + ")";
}

std::string DivergenceText(const Divergence& divergence) {
    std::string text = "cycle " + std::to_string(divergence.cycle) + " (command " +
                       std::to_string(divergence.command) + ", " + divergence.where + "): ";
    if (divergence.store) {
        // A journal's store: both sides' places and words, in the order of the cycle.
        const bool recorded = !divergence.recorded.empty();
        const bool actual = !divergence.actual.empty();
        text += "store " + std::to_string(*divergence.store) + ", " +
                DivergenceItemText(divergence) + ": recorded " +
                SideText(divergence.recorded, recorded) + ", actual " +
                (divergence.actualItem.empty() || !recorded ? "" : divergence.actualItem + " ") +
                SideText(divergence.actual, actual);
    } else {
        text += DivergenceItemText(divergence) + ": recorded " + WordsText(divergence.recorded) +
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

void CheckReplayRange(const ReplayOptions& options) {
    if (options.from && options.to && *options.from > *options.to) {
        throw UsageError(Option("from") + " " + std::to_string(*options.from) + " is after " +
                         Option("to") + " " + std::to_string(*options.to));
    }
}

trace::Trace ReadReplayTrace(const ReplayOptions& options) {
    CheckReplayRange(options);
    Trace trace = ReadTrace(options.path);
    CheckReplaySelection(trace, options);
    return trace;
}

void CheckReplaySelection(const trace::Trace& trace, const ReplayOptions& options) {
    if (!AnyPosted(trace, options)) {
        throw Failure("no cycle of the trace was selected");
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
            "no cycle of the selection can be judged: judged 0 of " +
            std::to_string(plan.steps.size()) + " cycles; not judged: " + ReasonsText(planned) +
            (trace.freshBefore.empty()
                 ? "; the trace shows no fresh link to start from, and for a path server that "
                   "keeps no state " +
                       Option("from_start") + " and " + Option("across_gaps") + " judge anyway"
                 : std::string()));
    }
}

std::string ReplayFailureText(const ReplayReport& report) {
    if (report.timedOut) {
        return "cycle " + std::to_string(*report.timedOut) + ": no echo within " +
               std::to_string(report.waitedMs) + " ms" +
               (report.serverEnded ? " (the path server " + *report.serverEnded + ")"
                                   : std::string(" (is the path server running, with the same "
                                                 "RTAPI_NAMESPACE?)"));
    }
    if (report.stopped) {
        return "stopped before the end of the trace";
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
    std::string text =
        JudgedOfText(report) + ", fewer than the " + std::to_string(required) + " required";
    if (const std::string reasons = ReasonsText(report.counts); !reasons.empty()) {
        text += "; not judged: " + reasons;
    }
    return text;
}

}  // namespace vekctl
