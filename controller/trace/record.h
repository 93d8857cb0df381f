// record.h: `vek-controller record`, which writes a trace of the link (trace/format.h): from the
// journal that the path server's own library writes (journal_drain.h), or, where no library
// journals or on request, by observing the two blocks.
#ifndef VEKPSLINK_CONTROLLER_TRACE_RECORD_H
#define VEKPSLINK_CONTROLLER_TRACE_RECORD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "controller/output_file.h"

namespace vekctl {

struct RecordOptions {
    std::string path;                       // a file, or with a split a folder of pieces
    uint32_t intervalUs = 1000;             // snapshots between handshakes
    std::optional<uint32_t> durationMs;     // end after this long
    std::optional<uint64_t> cycles;         // end after this many answered cycles
    std::optional<int32_t> untilEcho;       // end after the echo of this code
    std::optional<uint64_t> maxSizeBytes;   // begin a new piece at this size
    std::optional<uint32_t> maxDurationMs;  // begin a new piece after this long
    std::optional<uint64_t> maxTotalBytes;  // keep the newest pieces within this size
    // The path server's promise to write nothing of its answer sooner than this after it has
    // taken the command (0: no promise); see docs/trace.md.
    uint32_t answerAfterUs = 0;
    // The mode of every file of the trace, whatever the umask (output_file.h).
    uint32_t fileMode = DefaultFileMode;
    // Ends the recording, as a Ctrl-C does, once it reads true; may be null.
    const std::atomic<bool>* stop = nullptr;
    // Whether Record installs the Ctrl-C and SIGTERM handlers (stop.h); a library leaves the
    // process's signals alone.
    bool stopHandlers = true;
    // Called once the link and its events are open, before any file is created; may be empty.
    // A caller that holds a lock while the link opens (the C API's namespace lock) releases it
    // here, so that it is never held while the recorder waits on the file system.
    std::function<void()> opened;
    // Called once the recorder is ready, before Record waits for the end: the journal exists
    // and is laid out (so that a path server started now journals from its Init), or, for an
    // observer, the link is open and the recorder follows it. May be empty.
    std::function<void()> started;
    // Observe the two blocks even where the path server's library would journal.
    bool observer = false;
    // Told what the recorder decided on its own while it records (that it observes the link,
    // since no library attached to the journal), for standard error; may be empty.
    std::function<void(const std::string&)> notice;
};
// What a recording saw, for its summary line and its warning.
struct RecordSummary {
    uint64_t cycles = 0;       // cycles opened
    uint64_t answered = 0;     // of them, answered by an echo
    uint64_t whole = 0;        // seen whole
    uint64_t notWhole = 0;     // marked, with a reason
    double seconds = 0;        // from the start to the end
    std::string source;        // "journal" or "observer"
    std::string reason;        // why it ended: "stopped", "duration", "cycles", "until-echo"
    std::string written;       // the file, or the folder of pieces
    std::string counts;        // "N cycles (A answered, W whole)"
    std::string notWholeText;  // "N of M cycles are not whole (...)"; empty when all are whole
};
// Records until the options or a stop end the recording and tells what it saw; prints
// nothing. UsageError or Failure (error.h).
RecordSummary Record(const RecordOptions& options);
// The lines that `vek-controller record` ends with: the summary for standard output, and the
// warning for standard error (empty when every cycle is whole).
std::string RecordSummaryLine(const RecordSummary& summary);
std::string RecordWarningLine(const RecordSummary& summary);
// The smallest --max-size that record takes: one byte more than the most that a piece's
// header and state lines can take, from the field table.
uint64_t SmallestMaxSize();
// Why a recording ends now, as its end line says it ("stopped", "duration", "cycles",
// "until-echo"), or nullptr while it goes on: the rule of both recorders, the observer and the
// journal's. elapsedUs: since the recording began.
const char* RecordingEnded(const RecordOptions& options, int64_t elapsedUs, uint64_t answered,
                           bool untilEchoSeen);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_TRACE_RECORD_H
