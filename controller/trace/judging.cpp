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

JudgingPlan PlanJudging(const trace::Trace& trace, const JudgingOptions& options) {
    const std::set<uint64_t> fresh(trace.freshBefore.begin(), trace.freshBefore.end());
    // A journal's joined line: the library attached to a path server that ran before, whose
    // state is not known; it is a gap.
    const std::set<uint64_t> joined(trace.joinedBefore.begin(), trace.joinedBefore.end());
    const bool journal = trace.source == trace::TraceSource::Journal;
    JudgingPlan plan;
    bool started = false;
    // The path server under test is to be (re)started before the next cycle played.
    bool startPending = false;
    // The gap that judging is paused at: the path server's state is not known from there on.
    std::optional<uint64_t> gap;
    for (const Cycle& cycle : trace.cycles) {
        if ((options.from && cycle.number < *options.from) ||
            (options.to && cycle.number > *options.to)) {
            continue;
        }
        JudgingStep step;
        step.cycle = &cycle;
        const bool freshHere = fresh.count(cycle.number) != 0;
        if (!started) {
            if (!options.fromStart && !freshHere) {
                // Played, it would give the path server under test a state that the recorded
                // one lost at its Init.
                step.why = NotJudgedWhy::BeforeFresh;
                plan.steps.push_back(step);
                continue;
            }
            started = true;
            startPending = options.restarts;
        } else if (freshHere && !plan.beganAgain) {
            // The recorded path server began again here. Judging resumes only where the one
            // under test begins again too: started anew, or taken to keep no state.
            if (options.restarts || options.fromStart) {
                gap.reset();
                startPending = options.restarts;
            } else {
                plan.beganAgain = cycle.number;
            }
        }
        if (plan.beganAgain) {
            step.why = NotJudgedWhy::BeganAgain;
            step.at = *plan.beganAgain;
            plan.steps.push_back(step);
            continue;
        }
        if (!cycle.echo) {
            // Whether the recorded path server took the command is not known, so neither is its
            // state from here on.
            step.why = NotJudgedWhy::Unanswered;
            if (!options.acrossGaps && !gap) {
                gap = cycle.number;
            }
            plan.steps.push_back(step);
            continue;
        }
        // A journal's gaps: a cycle with a loss, a joined line before it. Either leaves what
        // the path server was given unknown.
        const bool journalGap =
            journal && (Lost(cycle) || (joined.count(cycle.number) != 0 && !freshHere));
        if ((!cycle.commandWhole || journalGap) && options.acrossGaps) {
            // What the controller posted there is not known for certain, the code included (a
            // recorder that fell behind may have read it for a later handshake).
            step.why = NotJudgedWhy::Gap;
            plan.steps.push_back(step);
            continue;
        }
        step.play = true;
        step.startServer = startPending;
        startPending = false;
        if ((!cycle.commandWhole || journalGap) && !gap) {
            gap = cycle.number;
        }
        if (gap) {
            step.why = NotJudgedWhy::AfterGap;
            step.at = *gap;
        } else if (journal && NotReproducibleAt(cycle)) {
            // Played, so that the path server under test goes on as the recorded one did as
            // far as it can; what it knows after is not known, so judging pauses here.
            step.why = NotJudgedWhy::NotReproducible;
            if (!options.acrossGaps) {
                gap = cycle.number;
            }
        } else if (cycle.commandWhole && cycle.echoWhole) {
            step.verdict = Verdict::Words;
        } else if (trace::EchoCodeOwn(cycle)) {
            step.verdict = Verdict::EchoOnly;
        } else {
            // Its input was known, so judging goes on after it.
            step.why = NotJudgedWhy::EchoUnknown;
        }
        plan.steps.push_back(step);
    }
    return plan;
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
