// replay: plays the controller's side of a trace against a running path server and checks
// the path server's answers against the recording.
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
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "controller/error.h"
#include "controller/place.h"
#include "controller/stop.h"
#include "controller/trace_replay.h"

namespace vekctl {

namespace {

using namespace trace;
using Clock = std::chrono::steady_clock;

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

}  // namespace

ReplayReport ReplayTrace(const Trace& trace, const ReplayOptions& options, ControllerLink& link) {
    ReplayReport report;
    std::vector<int32_t> block = trace.initial;
    std::vector<int32_t> before(vekps::DataBlockWords, 0);
    // When the last cycle posted was due, and its recorded time.
    std::optional<std::pair<Clock::time_point, int64_t>> lastDue;
    bool resync = true;
    // The path server's words that the controller writes too: those that changed between an
    // echo and the next command, both of which the recorder saw as they happened.
    std::vector<bool> controllerTouched(vekps::DataBlockWords, false);
    for (std::size_t i = 1; i < trace.cycles.size(); ++i) {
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
    for (const Cycle& cycle : trace.cycles) {
        std::vector<bool> setupWords(vekps::DataBlockWords, false);
        Apply(cycle.setup, block, &setupWords);
        const bool selected = (!options.from || cycle.number >= *options.from) &&
                              (!options.to || cycle.number <= *options.to);
        if (!selected || !cycle.echo) {
            if (selected) {
                ++report.unanswered;
            }
            Apply(cycle.answer, block, nullptr);
            continue;
        }
        if (StopRequested()) {
            report.stopped = true;
            break;
        }
        if (options.recordedTiming) {
            // Each command is due its kept gap after the one before was due, so that the time a
            // cycle takes is not added to the gaps.
            const auto due = lastDue ? lastDue->first + KeptGap(lastDue->second, cycle.commandUs,
                                                                options.maxGapMs)
                                     : Clock::now();
            if (!SleepUntilUnlessStopped(due)) {
                report.stopped = true;
                break;
            }
            lastDue = {due, cycle.commandUs};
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

        const bool first = report.replayed == 0;
        const std::optional<int32_t> echo =
            PostUntilAnswered(link, cycle.command,
                              {first ? options.startTimeoutMs : options.timeoutMs,
                               first ? RepostMs : 0, false, true});
        ++report.replayed;
        if (!echo && StopRequested()) {
            report.stopped = true;
            break;
        }
        if (!echo) {
            report.timedOut = cycle.number;
            break;
        }

        std::vector<bool> answerWords(vekps::DataBlockWords, false);
        Apply(cycle.answer, block, &answerWords);
        // Where the trace does not know the answer only the echo code is compared, and the
        // next cycle's setup brings the block back to the trace.
        const bool answerKnown = AnswerKnown(cycle);
        if (!answerKnown) {
            ++report.echoOnly;
        }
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
        for (std::size_t i = 0; i < items.size() && answerKnown; ++i) {
            const Place& item = items[i];
            if (!item.field->PathServerWrites()) {
                continue;
            }
            bool differs = false;
            for (uint32_t w : itemWords[i]) {
                const int32_t want = answerWords[w] ? block[w] : before[w];
                const bool judged = !(cycle.echoLate && controllerTouched[w]);
                differs = differs || (judged && want != link.DataWord(w));
            }
            if (differs) {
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
                divergence.recorded = std::move(expected);
                divergence.actual = std::move(actual);
                note(divergence);
            }
        }
        resync = !answerKnown || found.has_value();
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
                       std::to_string(divergence.command) + ", " + divergence.where +
                       "): " + divergence.item + ": recorded " + WordsText(divergence.recorded) +
                       ", actual " + WordsText(divergence.actual);
    if (divergence.otherItems != 0) {
        text += " (and " + std::to_string(divergence.otherItems) + " more item(s) in this cycle)";
    }
    return text;
}

int Replay(const ReplayOptions& options) {
    if (options.from && options.to && *options.from > *options.to) {
        throw UsageError("replay: --from " + std::to_string(*options.from) + " is after --to " +
                         std::to_string(*options.to));
    }
    const Trace trace = ReadTrace(options.path);
    // Everything that can be told from the trace is told before the link is opened, which
    // creates the objects that do not exist yet.
    if (!AnyPosted(trace, options)) {
        throw Failure("replay: no cycle of the trace was selected");
    }
    ControllerLink link(OpenMode::Control);
    InstallStopHandlers();
    const ReplayReport report = ReplayTrace(trace, options, link);

    if (report.first) {
        std::fprintf(stderr, "vek-controller: replay: first divergence: %s\n",
                     DivergenceText(*report.first).c_str());
    }
    std::printf("replay: %llu cycles replayed, %llu matched",
                static_cast<unsigned long long>(report.replayed),
                static_cast<unsigned long long>(report.matched));
    if (report.echoOnly != 0) {
        std::printf(" (%llu of them on their echo code alone: the recorder missed a handshake)",
                    static_cast<unsigned long long>(report.echoOnly));
    }
    if (report.unanswered != 0) {
        std::printf(", %llu recorded without an echo and not posted",
                    static_cast<unsigned long long>(report.unanswered));
    }
    std::printf("\n");
    if (report.timedOut) {
        throw Failure(
            "replay: cycle " + std::to_string(*report.timedOut) + ": no echo within " +
            std::to_string(report.replayed == 1 ? options.startTimeoutMs : options.timeoutMs) +
            " ms (is the path server running, with the same RTAPI_NAMESPACE?)");
    }
    if (report.stopped) {
        throw Failure("replay: stopped before the end of the trace");
    }
    if (report.replayed == 0) {
        throw Failure("replay: no cycle of the trace was selected");
    }
    return report.matched == report.replayed ? ExitOk : ExitFailure;
}

}  // namespace vekctl
