/*
 * Turns the recorder's lines into trace files on disk, plain or compressed, either as one file or
 * as numbered pieces in a folder. Begin must come first, since it opens the file; after that,
 * lines pass from Append's buffer through Flush, and through the compressor if there is one, to
 * Write. When WantsSplit says so, Split ends the piece, picks old ones to drop and begins the
 * next; End closes the last. The steps share pieceBytes_, the length up to which the file is
 * whole, and the lists pieces_ and pieceSizes_, from which the index and the total limit are
 * worked out.
 */
#include "controller/trace_output.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "controller/error.h"

namespace vekctl::trace {

namespace {

// The text takes 20 characters and its terminator, so it fits the buffer of 32.
std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    char text[UtcTextBytes];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

std::string SystemError(int error) {
    return std::strerror(error);
}

}  // namespace

void TraceOutput::CheckOptions(const RecordOptions& options) {
    // The limits are optionals: being given makes this a folder of pieces, whatever the value. The
    // path then names the folder, so its ending does not choose the compression.
    const bool folder = options.maxSizeBytes || options.maxDurationMs;
    const Compression compression = folder ? PieceCompression() : CompressionOfName(options.path);
    if (!Built(compression)) {
        throw UsageError("" + options.path + " asks for " + Name(compression) +
                         " by its name, but this build compresses with " +
                         Name(PieceCompression()) + " only: name it " +
                         Extension(PieceCompression()) + ", or without an ending for plain text");
    }
    if (options.maxTotalBytes) {
        if (!folder) {
            throw UsageError(
                "--max-total needs --max-size or --max-duration: it keeps the newest "
                "pieces of a recording in pieces");
        }
        // With --max-duration alone no piece size is known in advance, so the smallest allowed
        // --max-size stands in as the lower bound. With --max-size 1000000, a total of 1999999 is
        // refused and 2000000 accepted.
        const uint64_t piece = options.maxSizeBytes ? *options.maxSizeBytes : SmallestMaxSize();
        if (*options.maxTotalBytes < 2 * piece) {
            throw UsageError("--max-total " + std::to_string(*options.maxTotalBytes) +
                             " is too small: it must hold two pieces (the one being written "
                             "and the newest complete one) of up to " +
                             std::to_string(piece) + " bytes, so give at least " +
                             std::to_string(2 * piece));
        }
    }
}

// options_ is a reference, so the caller's options must outlive this object. They are checked
// before the disk is touched, so a refused option leaves no folder behind.
TraceOutput::TraceOutput(const RecordOptions& options, int64_t intervalUs)
    : options_(options), folder_(options.maxSizeBytes || options.maxDurationMs) {
    CheckOptions(options);
    header_.intervalUs = intervalUs;
    header_.answerAfterUs = options.answerAfterUs;
    header_.startedUtc = NowUtc();
    compression_ = folder_ ? PieceCompression() : CompressionOfName(options.path);
    if (compression_ != Compression::None) {
        compressor_ = std::make_unique<Compressor>(compression_);
    }
    std::error_code error;
    if (std::filesystem::exists(options.path, error)) {
        throw Failure("" + options.path + " exists already (remove it, or record to another name)");
    }
    if (folder_ && !std::filesystem::create_directory(options.path, error)) {
        throw Failure("cannot create the folder " + options.path + ": " + error.message());
    }
}

void TraceOutput::Begin(const std::vector<int32_t>& block, int64_t tUs, uint64_t nextCycle) {
    ++header_.piece;
    header_.firstCycle = nextCycle;
    pieceStartUs_ = tUs;
    std::string pieceName;
    path_ = options_.path;
    if (folder_) {
        char piece[32];
        // Piece 7 becomes piece-0007.jsonl plus the compression's ending. Numbers above 9999 just
        // grow wider, and ten digits still fit the buffer.
        std::snprintf(piece, sizeof piece, "piece-%04u.jsonl", header_.piece);
        pieceName = std::string(piece) + Extension(compression_);
        path_ = (std::filesystem::path(options_.path) / pieceName).string();
    }
    std::string start = HeaderLine(header_);
    for (const Place& item : AllItems()) {
        const std::vector<int32_t> words = ItemWords(item, block);
        // An item whose words are all zero gets no line, so one without a state line stood at zero
        // when the file began.
        if (std::any_of(words.begin(), words.end(), [](int32_t w) { return w != 0; })) {
            start += StateLine(item, words);
        }
    }
    // The header and state lines are compressed as a unit of their own, apart from compressor_, so
    // they are whole on disk before any recorded line follows.
    if (compressor_) {
        start = CompressUnit(compression_, start);
    }
    // A piece has no name to wait for: the index is what names it.
    const std::string fresh = folder_ ? path_ : path_ + ".partial";
    WriteNew(fresh, start);
    if (fresh != path_) {
        std::error_code error;
        std::filesystem::rename(fresh, path_, error);
        if (error) {
            std::filesystem::remove(fresh, error);
            throw Failure("cannot write " + path_ + ": " + error.message());
        }
    }
    // Opened to append, because the header and state lines are already in the file.
    file_ = std::fopen(path_.c_str(), "ab");
    if (file_ == nullptr) {
        throw Failure("cannot write " + path_ + ": " + SystemError(errno));
    }
    // Unbuffered: every Flush is one write of whole lines.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    pieceBytes_ = start.size();
    if (folder_) {
        pieces_.push_back(Json{{"file", pieceName},
                               {"first_cycle", nextCycle},
                               {"start_us", tUs},
                               {"complete", false}});
        WriteIndex();
    }
}

// Saves text that the compressor still holds when the recording ends without End. No end line is
// added, and lines never flushed from buffer_ are lost. An exception leaving a destructor would
// end the program, hence the catch.
TraceOutput::~TraceOutput() {
    try {
        if (file_ != nullptr && compressor_ && compressor_->HasText()) {
            WriteUnit();
        }
    } catch (const std::exception&) {
        // Write has cut the file back to its last whole unit.
    }
    Close();
}

void TraceOutput::Flush() {
    if (file_ == nullptr) {
        return;
    }
    if (!compressor_) {
        if (!buffer_.empty()) {
            Write(buffer_);
            buffer_.clear();
        }
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!buffer_.empty()) {
        // A unit's age counts from the first text put into it, so later flushes do not postpone
        // its end.
        if (!compressor_->HasText()) {
            unitBegan_ = now;
        }
        compressor_->Add(buffer_);
        buffer_.clear();
    }
    // Checked even when this flush brought no lines, so a quiet recording still gets its old unit
    // written. The age is looked at only here, so a unit can grow older than UnitInterval if Flush
    // is called rarely.
    if (compressor_->HasText() &&
        (now - unitBegan_ >= UnitInterval || compressor_->Pending() >= UnitMostBytes)) {
        WriteUnit();
    }
}

void TraceOutput::WriteUnit() {
    Write(compressor_->EndUnit());
}

void TraceOutput::Write(const std::string& bytes) {
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_);
    if (written != bytes.size()) {
        // Kept now, because closing and resizing may overwrite errno.
        const int error = errno;
        // What the system took of the last line or unit would leave one cut short behind: the
        // file goes back to its last whole one, and the trace is valid up to there.
        Close();
        std::error_code ignored;
        std::filesystem::resize_file(path_, pieceBytes_, ignored);
        throw Failure("cannot write " + path_ + ": " + SystemError(error) +
                      "; the recording ends here, and the trace holds what came before it");
    }
    // Grows only after a complete write, so it always marks a whole line or unit. If 120 of 300
    // bytes reach a file of 5000, it is cut from 5120 back to 5000.
    pieceBytes_ += bytes.size();
}

bool TraceOutput::WantsSplit(int64_t tUs) const {
    // Text waiting in the compressor counts towards the size, but lines still in buffer_ do not
    // until they are flushed.
    const uint64_t bytes = pieceBytes_ + (compressor_ ? compressor_->Pending() : 0);
    return folder_ && ((options_.maxSizeBytes && bytes >= *options_.maxSizeBytes) ||
                       (options_.maxDurationMs &&
                        tUs - pieceStartUs_ >= int64_t{*options_.maxDurationMs} * 1000));
}

// The order matters: Finish records the size that DropOldest adds up, Begin writes an index
// without the dropped pieces, and only then are their files deleted. The index thus never lists a
// piece that this has already removed.
void TraceOutput::Split(const std::vector<int32_t>& block, int64_t tUs, uint64_t cyclesSoFar) {
    Finish(tUs, cyclesSoFar, "split");
    DropOldest();
    Begin(block, tUs, cyclesSoFar + 1);
    RemoveDropped();
}

void TraceOutput::DropOldest() {
    if (!options_.maxTotalBytes) {
        return;
    }
    // What the next piece will take: --max-size, or as much as the piece just ended.
    const uint64_t next = options_.maxSizeBytes ? *options_.maxSizeBytes : pieceSizes_.back();
    uint64_t total = next;
    for (const uint64_t size : pieceSizes_) {
        total += size;
    }
    // The newest complete piece stays even if the total is still too high. With a total of 250,
    // --max-size 100 and pieces of 90, 95 and 100, the sum is 385; dropping two brings it to 200.
    while (total > *options_.maxTotalBytes && pieces_.size() > 1) {
        const Json& oldest = pieces_.front();
        if (dropped_.is_null()) {
            dropped_ = Json{{"pieces", 0}, {"cycles", 0}, {"through_cycle", 0}, {"end_us", 0}};
        }
        const uint64_t cycles = oldest["cycles"].get<uint64_t>();
        dropped_["pieces"] = dropped_["pieces"].get<uint64_t>() + 1;
        dropped_["cycles"] = dropped_["cycles"].get<uint64_t>() + cycles;
        // The last cycle dropped: a piece that starts at 101 and has 150 cycles ends at 250.
        dropped_["through_cycle"] = oldest["first_cycle"].get<uint64_t>() + cycles - 1;
        dropped_["end_us"] = oldest["end_us"];
        toRemove_.push_back(
            (std::filesystem::path(options_.path) / oldest["file"].get<std::string>()).string());
        total -= pieceSizes_.front();
        pieces_.erase(pieces_.begin());
        pieceSizes_.erase(pieceSizes_.begin());
    }
}

void TraceOutput::RemoveDropped() {
    for (const std::string& path : toRemove_) {
        std::error_code error;
        // Removing a file that is already gone is no error, so a list left over from a failed
        // attempt can be gone through again.
        std::filesystem::remove(path, error);
        if (error) {
            throw Failure("cannot remove the dropped piece " + path + ": " + error.message());
        }
    }
    toRemove_.clear();
}

void TraceOutput::End(int64_t tUs, uint64_t cyclesSoFar, const char* reason) {
    Finish(tUs, cyclesSoFar, reason);
    if (folder_) {
        WriteIndex();
    }
}

std::string TraceOutput::Written() const {
    return folder_ ? options_.path + " (" + std::to_string(pieces_.size()) + " pieces)"
                   : options_.path;
}

void TraceOutput::Finish(int64_t tUs, uint64_t cyclesSoFar, const char* reason) {
    Append(EndLine(tUs, cyclesSoFar, reason));
    Flush();
    // Flush may leave a unit that is neither old nor large enough; the end line must be on disk
    // before the file closes.
    if (compressor_ && compressor_->HasText()) {
        WriteUnit();
    }
    Close();
    if (folder_) {
        Json& piece = pieces_.back();
        // Both ends count: first cycle 101 with 250 so far gives 150 cycles. These changes stay in
        // memory until the next WriteIndex.
        piece["cycles"] = cyclesSoFar + 1 - header_.firstCycle;
        piece["end_us"] = tUs;
        piece["complete"] = true;
        pieceSizes_.push_back(pieceBytes_);
    }
}

void TraceOutput::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void TraceOutput::WriteNew(const std::string& path, const std::string& text) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        throw Failure("cannot create " + path + ": " + SystemError(errno));
    }
    const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const int error = errno;
    // fclose stands first so that the file is closed even after a short write. It can fail itself,
    // since buffered bytes may reach the system only then.
    if (std::fclose(out) != 0 || !whole) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw Failure("cannot write " + path + ": " + SystemError(error));
    }
}

void TraceOutput::WriteIndex() {
    const std::filesystem::path folder(options_.path);
    const std::filesystem::path index = folder / IndexFileName;
    // In the same folder as the index, so the rename stays within one file system. A leftover from
    // an earlier attempt is simply overwritten.
    const std::filesystem::path fresh = folder / (std::string(IndexFileName) + ".new");
    Json listing{{"format", IndexFormatName}, {"version", IndexVersion}};
    if (!dropped_.is_null()) {
        listing["dropped"] = dropped_;
    }
    listing["pieces"] = pieces_;
    const std::string text = listing.dump(2) + "\n";
    WriteNew(fresh.string(), text);
    std::error_code error;
    std::filesystem::rename(fresh, index, error);
    if (error) {
        // Some systems do not replace a file by renaming onto it.
        std::filesystem::remove(index, error);
        std::filesystem::rename(fresh, index, error);
        if (error) {
            throw Failure("cannot write " + index.string() + ": " + error.message());
        }
    }
}

}  // namespace vekctl::trace
