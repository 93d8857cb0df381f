// commands.h: the subcommands of vek-controller, one function each. Each returns the exit
// status or throws UsageError or Failure (cli_error.h).
#ifndef VEKPSLINK_TOOLS_VEK_CONTROLLER_COMMANDS_H
#define VEKPSLINK_TOOLS_VEK_CONTROLLER_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vekctl {

enum class LayoutFormat { Text, Json, Markdown, CHeader };

int Layout(LayoutFormat format);
int Dump(bool json, bool all, const std::optional<std::string>& field);
int Get(const std::string& path, bool json);
int Watch(uint32_t intervalMs, std::optional<uint32_t> durationMs);
int Status(bool json);

int Set(const std::string& path, const std::vector<std::string>& values, bool force);
int Post(const std::string& code, bool waitEcho, uint32_t timeoutMs);
int Hold(std::optional<uint32_t> durationMs);

int RunScenario(const std::string& file);

struct DemoOptions {
    uint32_t cycles = 1000;
    uint32_t timeoutMs = 5000;        // for each echo
    uint32_t startTimeoutMs = 20000;  // for the path server to answer the first time
    bool progress = true;             // a progress line, when standard error is a terminal
};
int Demo(const DemoOptions& options);

// record, replay, trace info and trace show: a trace of the link (trace_format.h).
struct RecordOptions {
    std::string path;                       // a file, or with a split a folder of pieces
    uint32_t intervalUs = 1000;             // snapshots between handshakes
    std::optional<uint32_t> durationMs;     // end after this long
    std::optional<uint64_t> cycles;         // end after this many answered cycles
    std::optional<int32_t> untilEcho;       // end after the echo of this code
    std::optional<uint64_t> maxSizeBytes;   // begin a new piece at this size
    std::optional<uint32_t> maxDurationMs;  // begin a new piece after this long
};
int Record(const RecordOptions& options);
// The smallest --max-size that record takes: one byte more than the most that a piece's
// header and state lines can take, from the field table.
uint64_t SmallestMaxSize();

struct ReplayOptions {
    std::string path;  // a trace file, or a folder of pieces
    std::optional<uint64_t> from;
    std::optional<uint64_t> to;
    bool recordedTiming = false;      // keep the recorded gaps between commands
    uint32_t maxGapMs = 10000;        // but none longer than this
    uint32_t timeoutMs = 5000;        // for each echo
    uint32_t startTimeoutMs = 20000;  // for the path server to answer the first time
};
int Replay(const ReplayOptions& options);

int TraceInfo(const std::string& path, bool json);
struct TraceShowOptions {
    std::string path;
    std::optional<std::string> field;
    std::optional<uint64_t> from;
    std::optional<uint64_t> to;
};
int TraceShow(const TraceShowOptions& options);

// Ctrl-C (and SIGTERM where there is one) ends watch, hold and the like cleanly.
void InstallStopHandlers();
bool StopRequested();
// Sleeps up to ms, returning early when a stop is requested. False when it was.
bool SleepUnlessStopped(uint32_t ms);

}  // namespace vekctl

#endif  // VEKPSLINK_TOOLS_VEK_CONTROLLER_COMMANDS_H
