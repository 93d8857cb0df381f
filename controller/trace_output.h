// trace_output.h: where the recorder's lines go (record.h, trace_format.h).
#ifndef VEKPSLINK_CONTROLLER_TRACE_OUTPUT_H
#define VEKPSLINK_CONTROLLER_TRACE_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "controller/record.h"
#include "controller/trace_format.h"

namespace vekctl::trace {

// strftime's buffer for the start time, and so the most that the time can take in a header.
inline constexpr std::size_t UtcTextBytes = 32;

// Where the lines go: one file, or numbered pieces in a folder with an index. Lines are kept
// until Flush, which hands them to the system in one write, so that a recorder that is killed
// leaves whole lines behind; a write that the system takes only in part (a full disk) is cut
// back to the last whole line.
//
// What stays readable whatever moment the recorder dies at: a file gets its name, and a piece
// its place in the index, only once its header and state lines have been written, and the
// index calls a piece complete only once its end line has been. A killed single file thus is
// missing or valid up to its last whole line, and a killed folder lists whole pieces with a
// last one that is not complete. This holds against the recorder's death, which leaves what
// it wrote to the system; it does not wait for the disk (no fsync), so a machine that loses
// power can lose more.
class TraceOutput {
  public:
    // Refuses a path that exists already, and makes the folder of pieces.
    TraceOutput(const RecordOptions& options, int64_t intervalUs);
    ~TraceOutput() { Close(); }
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    // Begins the next file with its header and the block as it stands. The two go to a file of
    // their own first, which gets its final name (a single trace) once they are written; only
    // then does the index list it (a piece).
    void Begin(const std::vector<int32_t>& block, int64_t tUs, uint64_t nextCycle);

    // Keeps whole lines until Flush.
    void Append(const std::string& lines) { buffer_ += lines; }

    // Hands the kept lines to the system in one write.
    void Flush();

    // A piece has reached --max-size or --max-duration.
    bool WantsSplit(int64_t tUs) const;

    // Ends this piece and begins the next; only between cycles. The index is written once,
    // when the next piece has begun, and then calls this one complete: an index that called it
    // complete before would, if the recorder died in between, end the recording with a piece
    // that says it was split, as a recording whose later pieces are lost does.
    void Split(const std::vector<int32_t>& block, int64_t tUs, uint64_t cyclesSoFar);

    // Writes the end line, and in a folder the index that calls the last piece complete.
    void End(int64_t tUs, uint64_t cyclesSoFar, const char* reason);

    // What was written, for the recorder's summary.
    std::string Written() const;

  private:
    using Json = nlohmann::ordered_json;

    // Writes the end line and closes the file; the piece is complete once the index says so.
    void Finish(int64_t tUs, uint64_t cyclesSoFar, const char* reason);

    void Close();

    // Creates a file with this text in it, whole or not at all.
    static void WriteNew(const std::string& path, const std::string& text);

    // The index is written whole to a new file that then replaces the old one, so that it is
    // never seen half-written.
    void WriteIndex();

    const RecordOptions& options_;
    const bool folder_;
    HeaderInfo header_{0, 0, 0, ""};
    std::string path_;  // the file being written
    std::FILE* file_ = nullptr;
    std::string buffer_;
    uint64_t pieceBytes_ = 0;  // whole lines in the file being written
    int64_t pieceStartUs_ = 0;
    Json pieces_ = Json::array();
};

}  // namespace vekctl::trace

#endif  // VEKPSLINK_CONTROLLER_TRACE_OUTPUT_H
