/*
 * Turns the cycles of a trace into answer-time figures for each command code, and compares two
 * recordings code by code. TraceTimes::Add files a cycle under its code and updates the running
 * state that the rate and the longest pause come from, so cycles must be added in recording order.
 * Summarize draws the percentiles from the counts, and Compare pairs the codes of both recordings
 * and judges them by p99.
 */
#include "controller/trace/answer_times.h"

#include <algorithm>
#include <limits>

namespace vekctl::trace {

std::optional<int64_t> AnswerUs(const Cycle& cycle) {
    if (!cycle.echo || cycle.echoSeen == EchoSeen::Missed) {
        return std::nullopt;
    }
    return cycle.echoUs - cycle.commandUs;
}

void TimeCounts::Add(int64_t us) {
    ++counts_[us];
    ++count_;
}

// Walks the distinct times upwards, adding their counts until the rank is reached. For 10, 20 and
// 30 once each, 500 gives rank (1500 + 999) / 1000 = 2, so 20; 990 gives rank 3, so 30.
int64_t TimeCounts::Rank(uint32_t perMille) const {
    if (count_ == 0) {
        return 0;
    }
    // ceil(perMille * n / 1000), at least 1: in integers, so that no rounding of a fraction
    // moves a rank. n stays far below 2^54 for any recording, so the product does not overflow.
    const uint64_t rank = std::max<uint64_t>(1, (uint64_t{perMille} * count_ + 999) / 1000);
    uint64_t seen = 0;
    for (const auto& [us, count] : counts_) {
        seen += count;
        if (seen >= rank) {
            return us;
        }
    }
    return counts_.rbegin()->first;
}

TimeSummary Summarize(const TimeCounts& times) {
    return {times.Count(), times.Rank(500), times.Rank(990), times.Rank(999), times.Rank(1000)};
}

void TraceTimes::Add(const Cycle& cycle) {
    CodeTimes& code = codes_[cycle.command];
    ++code.posted;
    if (const std::optional<int64_t> answer = AnswerUs(cycle)) {
        code.answers.Add(*answer);
    }
    // The first cycle has no pause before it. Later ones measure from the previous cycle's end: an
    // echo at 150 and a command at 400 make a pause of 250. On a tie the earlier pause stays.
    if (cycles_ == 0) {
        firstCommandUs_ = cycle.commandUs;
    } else if (cycle.commandUs - lastEndUs_ > longestPauseUs_) {
        longestPauseUs_ = cycle.commandUs - lastEndUs_;
        longestPauseAfter_ = lastCycle_;
    }
    // Updated last, since the pause above needs the previous cycle's end and number.
    ++cycles_;
    lastCommandUs_ = cycle.commandUs;
    lastEndUs_ = cycle.echo ? cycle.echoUs : cycle.commandUs;
    lastCycle_ = cycle.number;
}

double TraceTimes::CycleRate() const {
    if (cycles_ < 2 || lastCommandUs_ <= firstCommandUs_) {
        return 0;
    }
    // n commands span n - 1 intervals: 21 commands over 1,000,000 us are 20 a second.
    return static_cast<double>(cycles_ - 1) * 1e6 /
           static_cast<double>(lastCommandUs_ - firstCommandUs_);
}

bool Comparable(const TraceTimes& a, const TraceTimes& b) {
    return a.Source() == b.Source();
}

namespace {

double ChangePct(int64_t from, int64_t to) {
    // Tested before the zero case, so that 0 to 0 is no change rather than infinite growth.
    if (from == to) {
        return 0;
    }
    if (from == 0) {
        return std::numeric_limits<double>::infinity();
    }
    return static_cast<double>(to - from) * 100.0 / static_cast<double>(from);
}

CodeComparison CompareCode(int32_t code, const CodeTimes* a, const CodeTimes* b,
                           std::optional<double> limitPct) {
    CodeComparison out;
    out.code = code;
    if (a != nullptr) {
        out.a = Summarize(a->answers);
    }
    if (b != nullptr) {
        out.b = Summarize(b->answers);
    }
    // A code that one recording lacks has a null pointer and so a count of 0; it ends here as
    // TooShort.
    if (out.a.count < MinAnswersCompared || out.b.count < MinAnswersCompared) {
        return out;
    }
    out.medianChangePct = ChangePct(out.a.median, out.b.median);
    out.p99ChangePct = ChangePct(out.a.p99, out.b.p99);
    out.verdict = out.b.p99 > out.a.p99   ? Verdict::Slower
                  : out.b.p99 < out.a.p99 ? Verdict::Faster
                                          : Verdict::Same;
    out.overLimit = limitPct && out.p99ChangePct > *limitPct;
    return out;
}

}  // namespace

std::vector<CodeComparison> Compare(const TraceTimes& a, const TraceTimes& b,
                                    std::optional<double> limitPct) {
    // Merges both code lists in ascending order; a side without the code stays null. The pointers
    // refer into a and b, and are used only during this call.
    std::map<int32_t, std::pair<const CodeTimes*, const CodeTimes*>> codes;
    for (const auto& [code, times] : a.Codes()) {
        codes[code].first = &times;
    }
    for (const auto& [code, times] : b.Codes()) {
        codes[code].second = &times;
    }
    std::vector<CodeComparison> out;
    for (const auto& [code, pair] : codes) {
        out.push_back(CompareCode(code, pair.first, pair.second, limitPct));
    }
    return out;
}

}  // namespace vekctl::trace
