#include "controller/trace/judging.h"

#include <map>
#include <set>

namespace vekctl {

using trace::Cycle;

namespace {

// A journal's cycle whose records the library dropped in part: what the path server was given
// is not known whole, so neither is its state from there on.
bool Lost(const Cycle& cycle) {
    const std::string lost = trace::Name(trace::NotWhole::Lost);
    return cycle.commandWhy == lost || cycle.echoWhy == lost;
}

}  // namespace

std::optional<Place> NotReproducibleAt(const Cycle& cycle) {
    // Per word, what the path server last had of it in this cycle: the value that it read, or
    // the one that it stored. A later read that gives another value tells of a change by the
    // controller while the path server worked.
    std::map<uint32_t, int32_t> known;
    for (const trace::JournalItem& item : cycle.journal) {
        const std::vector<uint32_t> words = item.item.Words();
        for (std::size_t k = 0; k < words.size() && k < item.words.size(); ++k) {
            const auto [at, first] = known.try_emplace(words[k], item.words[k]);
            if (item.access == trace::JournalAccess::Write) {
                at->second = item.words[k];
            } else if (!first && at->second != item.words[k]) {
                return item.item;
            }
        }
    }
    return std::nullopt;
}

namespace {

// The plan made a cycle at a time, in the order of the trace.
class Planner {
  public:
    Planner(const trace::Trace& trace, const JudgingOptions& options)
        : options_(options),
          fresh_(trace.freshBefore.begin(), trace.freshBefore.end()),
          joined_(trace.joinedBefore.begin(), trace.joinedBefore.end()),
          journal_(trace.source == trace::TraceSource::Journal) {}

    // The step of a cycle of the selection.
    void Take(const Cycle& cycle) {
        JudgingStep step;
        step.cycle = &cycle;
        const bool freshHere = fresh_.count(cycle.number) != 0;
        if (!Started(step, freshHere)) {
            plan_.steps.push_back(step);
            return;
        }
        if (plan_.beganAgain) {
            step.why = NotJudgedWhy::BeganAgain;
            step.at = *plan_.beganAgain;
        } else if (!cycle.echo) {
            // Whether the recorded path server took the command is not known, so neither is
            // its state from here on.
            step.why = NotJudgedWhy::Unanswered;
            if (!options_.acrossGaps && !gap_) {
                gap_ = cycle.number;
            }
        } else {
            Played(step, freshHere);
        }
        plan_.steps.push_back(step);
    }

    JudgingPlan Plan() { return std::move(plan_); }

  private:
    // Whether judging has started by this cycle: at the first fresh point, or at the first
    // cycle from the start. A later fresh point is where the recorded path server began
    // again; judging resumes only where the one under test begins again too: started anew, or
    // taken to keep no state.
    bool Started(JudgingStep& step, bool freshHere) {
        if (!started_) {
            if (!options_.fromStart && !freshHere) {
                // Played, it would give the path server under test a state that the recorded
                // one lost at its Init.
                step.why = NotJudgedWhy::BeforeFresh;
                return false;
            }
            started_ = true;
            startPending_ = options_.restarts;
        } else if (freshHere && !plan_.beganAgain) {
            if (options_.restarts || options_.fromStart) {
                gap_.reset();
                startPending_ = options_.restarts;
            } else {
                plan_.beganAgain = step.cycle->number;
            }
        }
        return true;
    }

    // An answered cycle after judging started: played, unless it is a gap that is passed over.
    void Played(JudgingStep& step, bool freshHere) {
        const Cycle& cycle = *step.cycle;
        // A journal's gaps: a cycle with a loss, a joined line before it. Either leaves what
        // the path server was given unknown.
        const bool journalGap =
            journal_ && (Lost(cycle) || (joined_.count(cycle.number) != 0 && !freshHere));
        if ((!cycle.commandWhole || journalGap) && options_.acrossGaps) {
            // What the controller posted there is not known for certain, the code included (a
            // recorder that fell behind may have read it for a later handshake).
            step.why = NotJudgedWhy::Gap;
            return;
        }
        step.play = true;
        step.startServer = startPending_;
        startPending_ = false;
        if ((!cycle.commandWhole || journalGap) && !gap_) {
            gap_ = cycle.number;
        }
        if (gap_) {
            step.why = NotJudgedWhy::AfterGap;
            step.at = *gap_;
        } else if (journal_ && NotReproducibleAt(cycle)) {
            // Played, so that the path server under test goes on as the recorded one did as
            // far as it can; what it knows after is not known, so judging pauses here.
            step.why = NotJudgedWhy::NotReproducible;
            if (!options_.acrossGaps) {
                gap_ = cycle.number;
            }
        } else if (cycle.commandWhole && cycle.echoWhole) {
            step.verdict = Verdict::Words;
        } else if (trace::EchoCodeOwn(cycle)) {
            step.verdict = Verdict::EchoOnly;
        } else {
            // Its input was known, so judging goes on after it.
            step.why = NotJudgedWhy::EchoUnknown;
        }
    }

    const JudgingOptions& options_;
    const std::set<uint64_t> fresh_;
    // A journal's joined lines: the library attached to a path server that ran before, whose
    // state is not known; each is a gap.
    const std::set<uint64_t> joined_;
    const bool journal_;
    JudgingPlan plan_;
    bool started_ = false;
    // The path server under test is to be (re)started before the next cycle played.
    bool startPending_ = false;
    // The gap that judging is paused at: the path server's state is not known from there on.
    std::optional<uint64_t> gap_;
};

}  // namespace

JudgingPlan PlanJudging(const trace::Trace& trace, const JudgingOptions& options) {
    Planner planner(trace, options);
    for (const Cycle& cycle : trace.cycles) {
        if ((options.from && cycle.number < *options.from) ||
            (options.to && cycle.number > *options.to)) {
            continue;
        }
        planner.Take(cycle);
    }
    return planner.Plan();
}

void JudgingCounts::Add(const JudgingStep& step) {
    switch (step.verdict) {
        case Verdict::Words:
            ++words;
            return;
        case Verdict::EchoOnly:
            ++echoOnly;
            return;
        case Verdict::NotJudged:
            break;
    }
    for (NotJudgedCount& count : notJudged) {
        if (count.why == step.why && count.at == step.at) {
            ++count.cycles;
            return;
        }
    }
    notJudged.push_back({step.why, step.at, 1});
}

uint64_t JudgingCounts::NotJudgedTotal() const {
    uint64_t total = 0;
    for (const NotJudgedCount& count : notJudged) {
        total += count.cycles;
    }
    return total;
}

std::string ReasonWord(NotJudgedWhy why) {
    switch (why) {
        case NotJudgedWhy::BeforeFresh:
            return "before-fresh";
        case NotJudgedWhy::AfterGap:
            return "after-gap";
        case NotJudgedWhy::Gap:
            return "gap";
        case NotJudgedWhy::BeganAgain:
            return "began-again";
        case NotJudgedWhy::EchoUnknown:
            return "echo-unknown";
        case NotJudgedWhy::NotReproducible:
            return "not-reproducible";
        case NotJudgedWhy::Unanswered:
            break;
    }
    return "unanswered";
}

std::string ReasonText(const NotJudgedCount& count) {
    const std::string at = std::to_string(count.at);
    switch (count.why) {
        case NotJudgedWhy::BeforeFresh:
            return "before the first fresh point";
        case NotJudgedWhy::AfterGap:
            return "after a gap at cycle " + at;
        case NotJudgedWhy::Gap:
            return "in gaps (the command not whole)";
        case NotJudgedWhy::BeganAgain:
            return "after the path server began again at cycle " + at;
        case NotJudgedWhy::EchoUnknown:
            return "with their echo code unknown (read after the next command could be answered)";
        case NotJudgedWhy::NotReproducible:
            return "not reproducible (a place read twice with two values in one cycle)";
        case NotJudgedWhy::Unanswered:
            break;
    }
    return "unanswered";
}

}  // namespace vekctl
