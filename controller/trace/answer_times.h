// trace/answer_times.h: how long the path server took to answer, per command code, from the
// cycles of a trace as TraceReader gives them, and the comparison of two recordings' times.
// The faces (trace info, trace compare) print what these compute.
//
// An answer time is the time from a cycle's command line to its echo line (t_us to t_us). In a
// journal's trace both are the path server's own library's times, from taking the command to
// its echo; in an observer's trace they are the observer's looks, so its times include the
// observer's wake-ups. Percentiles are nearest-rank: the value of rank ceil(p * n) of the n
// times in ascending order, always one of the times, so that a fixture's figures are exact.
#ifndef VEKPSLINK_CONTROLLER_TRACE_ANSWER_TIMES_H
#define VEKPSLINK_CONTROLLER_TRACE_ANSWER_TIMES_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "controller/trace/format.h"

namespace vekctl::trace {

// The answer time of a cycle, when the trace has one: its echo was recorded, and at a time of
// its own (an echo that the recorder only inferred from what followed has none).
std::optional<int64_t> AnswerUs(const Cycle& cycle);

// A set of times, kept as a count of each distinct time: exact percentiles in memory bounded by
// the spread of the times in microseconds, whatever their number.
class TimeCounts {
  public:
    void Add(int64_t us);
    uint64_t Count() const { return count_; }
    // The time of nearest rank for the fraction perMille / 1000 (500: the median, 990: p99,
    // 999: p99.9, 1000: the largest); 0 without times.
    int64_t Rank(uint32_t perMille) const;

  private:
    std::map<int64_t, uint64_t> counts_;
    uint64_t count_ = 0;
};

// The figures of a set of times that the faces show.
struct TimeSummary {
    uint64_t count = 0;
    int64_t median = 0;
    int64_t p99 = 0;
    int64_t p999 = 0;
    int64_t max = 0;
};
TimeSummary Summarize(const TimeCounts& times);

// One command code of a trace: how often it was posted, and its answer times.
struct CodeTimes {
    uint64_t posted = 0;
    TimeCounts answers;
};

// What a trace tells of times, gathered cycle by cycle.
class TraceTimes {
  public:
    explicit TraceTimes(TraceSource source) : source_(source) {}
    void Add(const Cycle& cycle);

    TraceSource Source() const { return source_; }
    const std::map<int32_t, CodeTimes>& Codes() const { return codes_; }
    uint64_t Cycles() const { return cycles_; }
    // Commands a second, from the first command to the last; 0 with fewer than two.
    double CycleRate() const;
    // The longest time from a cycle's echo (its command, without an echo) to the next
    // command, and the cycle after which it came (0 with fewer than two cycles).
    int64_t LongestPauseUs() const { return longestPauseUs_; }
    uint64_t LongestPauseAfter() const { return longestPauseAfter_; }

  private:
    TraceSource source_;
    std::map<int32_t, CodeTimes> codes_;
    uint64_t cycles_ = 0;
    int64_t firstCommandUs_ = 0;
    int64_t lastCommandUs_ = 0;
    int64_t lastEndUs_ = 0;  // the last cycle's echo, or its command without one
    uint64_t lastCycle_ = 0;
    int64_t longestPauseUs_ = 0;
    uint64_t longestPauseAfter_ = 0;
};

// The fewest answers to a code that each recording must have for a comparison of that code.
inline constexpr uint64_t MinAnswersCompared = 100;

// How a code's answer times changed from a recording A to a recording B, by p99.
enum class Verdict { TooShort, Faster, Same, Slower };

struct CodeComparison {
    int32_t code = 0;
    TimeSummary a;
    TimeSummary b;
    Verdict verdict = Verdict::TooShort;
    // The change from A to B in percent of A's figure (compared codes only); a growth from 0
    // is +infinity.
    double medianChangePct = 0;
    double p99ChangePct = 0;
    // Whether B's p99 grew by more than the limit given (compared codes only).
    bool overLimit = false;
};

// Every code that either recording posted, in order of code. Compared are the codes with at
// least MinAnswersCompared answers in each. The two must be of one source (Comparable).
std::vector<CodeComparison> Compare(const TraceTimes& a, const TraceTimes& b,
                                    std::optional<double> limitPct);
// Whether two recordings' times are of one kind: a journal's are the path server's own, an
// observer's include the observer's wake-ups.
bool Comparable(const TraceTimes& a, const TraceTimes& b);

}  // namespace vekctl::trace

#endif
