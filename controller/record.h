// record.h: `vek-controller record`, the observer that writes a trace of the link
// (trace_format.h).
#ifndef VEKPSLINK_CONTROLLER_RECORD_H
#define VEKPSLINK_CONTROLLER_RECORD_H

#include <cstdint>
#include <optional>
#include <string>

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
};
// Records until the options or a stop end the recording; the exit status, or UsageError or
// Failure (error.h).
int Record(const RecordOptions& options);
// The smallest --max-size that record takes: one byte more than the most that a piece's
// header and state lines can take, from the field table.
uint64_t SmallestMaxSize();

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_RECORD_H
