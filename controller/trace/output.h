// trace/output.h: where the recorder's lines go (record.h, trace/format.h).
#ifndef VEKPSLINK_CONTROLLER_TRACE_OUTPUT_H
#define VEKPSLINK_CONTROLLER_TRACE_OUTPUT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "controller/compression.h"
#include "controller/output_file.h"
#include "controller/trace/format.h"
#include "controller/trace/record.h"

namespace vekctl::trace {

// strftime's buffer for the start time, and so the most that the time can take in a header.
inline constexpr std::size_t UtcTextBytes = 32;
// How long a compressed file keeps what it was given before it ends the unit and hands it to
// the system: with a Flush at least every 100 ms, a recorder that is killed loses less than a
// second.
inline constexpr std::chrono::milliseconds UnitInterval{750};
// The most compressed bytes that a unit keeps before it is handed to the system however young it
// is, so that a fast link's unit costs no more memory than this (a piece is split sooner still,
// at the first Flush that finds it at --max-size).
inline constexpr std::size_t UnitMostBytes = std::size_t{1} << 20;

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
//
// No name is trusted (output_file.h): every file, the temporary name of a single trace, the
// pieces and the index, is created new, with --file-mode's mode (owner-only unless asked
// otherwise), and written through the handle of its create. A name that something already
// holds, a symbolic link or a FIFO as much as a file, is refused, and a single trace takes its
// final name only where nothing has it. The index, which is rewritten, replaces only the index
// that the recorder wrote last.
//
// Pieces are compressed (compression.h: zstd, or gzip in a build without it), and so is a
// single file whose name ends in .zst or .gz. A compressed file is written a unit at a time:
// the header and state lines are the first unit, and what Flush is given is compressed as it
// comes and handed to the system as one unit at most UnitInterval after the unit's first line,
// or sooner once it holds UnitMostBytes.
// A full disk cuts the file back to its last whole unit.
//
// With --max-total, each split drops the oldest complete pieces while the pieces kept and the
// one begun would take more than that; the newest complete piece is always kept. The index is
// written without them, and saying what was dropped, before their files are removed: a
// recorder killed in between leaves files that the index no longer lists, never an index that
// lists a file that is gone.
class TraceOutput {
  public:
    // Refuses a compression that this build lacks and a --max-total without a split or too
    // small for two pieces (UsageError), before anything is opened.
    static void CheckOptions(const RecordOptions& options);

    // Refuses what CheckOptions refuses and a path that exists already (a link that names
    // nothing too), and makes the folder of pieces. The header says where the trace comes from
    // (`source`).
    TraceOutput(const RecordOptions& options, int64_t intervalUs,
                TraceSource source = TraceSource::Observer);
    // Hands the system what Flush was given, if it can.
    ~TraceOutput();
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    // Begins the next file with its header and the block as it stands. The two go to a file of
    // their own first, which gets its final name (a single trace) once they are written; only
    // then does the index list it (a piece).
    void Begin(const std::vector<int32_t>& block, int64_t tUs, uint64_t nextCycle);

    // Keeps whole lines until Flush.
    void Append(const std::string& lines) { buffer_ += lines; }

    // Hands the kept lines to the system in one write; in a compressed file, to the compressor,
    // and the unit to the system once it is UnitInterval old.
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

    // Writes bytes to the file in one write, or cuts the file back to its last whole unit and
    // throws Failure.
    void Write(const std::string& bytes);
    // Ends the compressed unit and writes it.
    void WriteUnit();

    // Drops the oldest complete pieces from the list while the pieces kept and the next one
    // would take more than --max-total; their files are removed by RemoveDropped, once the
    // index no longer lists them.
    void DropOldest();
    void RemoveDropped();

    // Creates a file with this text in it, whole or not at all, and tells which file it is.
    OutputFile::Identity WriteNew(const std::string& path, const std::string& text) const;

    // The index is written whole to a new file that then replaces the old one, so that it is
    // never seen half-written; the old one must be the index that this recorder wrote.
    void WriteIndex();

    const RecordOptions& options_;
    const bool folder_;
    HeaderInfo header_{0, 0, 0, ""};
    std::string path_;  // the file being written
    OutputFile file_;
    std::string buffer_;
    uint64_t pieceBytes_ = 0;  // whole lines, or units, in the file being written
    int64_t pieceStartUs_ = 0;
    Json pieces_ = Json::array();
    std::vector<uint64_t> pieceSizes_;  // of each piece listed, once it is complete
    Json dropped_;                      // null until a piece is dropped
    std::vector<std::string> toRemove_;
    std::optional<OutputFile::Identity> index_;  // the index as this recorder wrote it last
    Compression compression_ = Compression::None;
    std::unique_ptr<Compressor> compressor_;
    std::chrono::steady_clock::time_point unitBegan_;
};

}  // namespace vekctl::trace

#endif  // VEKPSLINK_CONTROLLER_TRACE_OUTPUT_H
