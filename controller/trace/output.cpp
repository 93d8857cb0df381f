#include "controller/trace/output.h"

#include <ctime>
#include <filesystem>

#include "controller/error.h"
#include "controller/printable.h"
#include "controller/wording.h"

namespace vekctl::trace {

namespace {

std::string NowUtc() {
    const std::time_t now = std::time(nullptr);
    char text[UtcTextBytes];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

}  // namespace

void TraceOutput::CheckOptions(const RecordOptions& options) {
    const bool folder = options.maxSizeBytes || options.maxDurationMs;
    const Compression compression = folder ? PieceCompression() : CompressionOfName(options.path);
    if (!Built(compression)) {
        throw UsageError(ShownPath(options.path) + " asks for " + Name(compression) +
                         " by its name, but this build compresses with " +
                         Name(PieceCompression()) + " only: name it " +
                         Extension(PieceCompression()) + ", or without an ending for plain text");
    }
    if (options.maxTotalBytes) {
        if (!folder) {
            throw UsageError(Option("max_total") + " needs " + Option("max_size") + " or " +
                             Option("max_duration") +
                             ": it keeps the newest pieces of a recording in pieces");
        }
        const uint64_t piece = options.maxSizeBytes ? *options.maxSizeBytes : SmallestMaxSize();
        if (*options.maxTotalBytes < 2 * piece) {
            throw UsageError(Option("max_total") + " " + std::to_string(*options.maxTotalBytes) +
                             " is too small: it must hold two pieces (the one being written "
                             "and the newest complete one) of up to " +
                             std::to_string(piece) + " bytes, so give at least " +
                             std::to_string(2 * piece));
        }
    }
}

TraceOutput::TraceOutput(const RecordOptions& options, int64_t intervalUs, TraceSource source)
    : options_(options), folder_(options.maxSizeBytes || options.maxDurationMs) {
    CheckOptions(options);
    header_.intervalUs = intervalUs;
    header_.source = source;
    header_.answerAfterUs = options.answerAfterUs;
    header_.startedUtc = NowUtc();
    compression_ = folder_ ? PieceCompression() : CompressionOfName(options.path);
    if (compression_ != Compression::None) {
        compressor_ = std::make_unique<Compressor>(compression_);
    }
    // What is there is told without following a link: a link, even one that names nothing,
    // is in the way as much as a file is.
    if (const std::string kind = InTheWay(options.path); !kind.empty()) {
        throw Failure(ShownPath(options.path) + " exists already (" + kind +
                      "; remove it, or record to another name)");
    }
    if (folder_) {
        MakeFolder(options.path, options.fileMode);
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
        std::snprintf(piece, sizeof piece, "piece-%04u.jsonl", header_.piece);
        pieceName = std::string(piece) + Extension(compression_);
        path_ = (std::filesystem::path(options_.path) / pieceName).string();
    }
    std::string start = HeaderLine(header_);
    for (const Place& item : AllItems()) {
        const std::vector<int32_t> words = ItemWords(item, block);
        if (std::any_of(words.begin(), words.end(), [](int32_t w) { return w != 0; })) {
            start += StateLine(item, words);
        }
    }
    if (compressor_) {
        start = CompressUnit(compression_, start);
    }
    // A piece has no name to wait for: the index is what names it. The file is created new
    // under the name that it is written under first, and written through that handle only,
    // across the rename too, so that no name is ever opened twice (output_file.h).
    const std::string fresh = folder_ ? path_ : path_ + ".partial";
    OutputFile file = OutputFile::Create(fresh, options_.fileMode);
    std::string why;
    const bool written = file.Write(start, why);
    if (!written || fresh != path_) {
        try {
            if (!written) {
                throw Failure("cannot write " + ShownPath(fresh) + ": " + why);
            }
            GiveName(fresh, path_);
        } catch (...) {
            file.Close();
            std::error_code ignored;
            std::filesystem::remove(fresh, ignored);
            throw;
        }
    }
    file_ = std::move(file);
    pieceBytes_ = start.size();
    if (folder_) {
        pieces_.push_back(Json{{"file", pieceName},
                               {"first_cycle", nextCycle},
                               {"start_us", tUs},
                               {"complete", false}});
        WriteIndex();
    }
}

TraceOutput::~TraceOutput() {
    try {
        if (file_.IsOpen() && compressor_ && compressor_->HasText()) {
            WriteUnit();
        }
    } catch (const std::exception&) {
        // Write has cut the file back to its last whole unit.
    }
    Close();
}

void TraceOutput::Flush() {
    if (!file_.IsOpen()) {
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
        if (!compressor_->HasText()) {
            unitBegan_ = now;
        }
        compressor_->Add(buffer_);
        buffer_.clear();
    }
    if (compressor_->HasText() &&
        (now - unitBegan_ >= UnitInterval || compressor_->Pending() >= UnitMostBytes)) {
        WriteUnit();
    }
}

void TraceOutput::WriteUnit() {
    Write(compressor_->EndUnit());
}

void TraceOutput::Write(const std::string& bytes) {
    if (std::string why; !file_.Write(bytes, why)) {
        // What the system took of the last line or unit would leave one cut short behind: the
        // file goes back to its last whole one, and the trace is valid up to there.
        file_.Truncate(pieceBytes_);
        Close();
        throw Failure("cannot write " + ShownPath(path_) + ": " + why +
                      "; the recording ends here, and the trace holds what came before it");
    }
    pieceBytes_ += bytes.size();
}

bool TraceOutput::WantsSplit(int64_t tUs) const {
    const uint64_t bytes = pieceBytes_ + (compressor_ ? compressor_->Pending() : 0);
    return folder_ && ((options_.maxSizeBytes && bytes >= *options_.maxSizeBytes) ||
                       (options_.maxDurationMs &&
                        tUs - pieceStartUs_ >= int64_t{*options_.maxDurationMs} * 1000));
}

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
    while (total > *options_.maxTotalBytes && pieces_.size() > 1) {
        const Json& oldest = pieces_.front();
        if (dropped_.is_null()) {
            dropped_ = Json{{"pieces", 0}, {"cycles", 0}, {"through_cycle", 0}, {"end_us", 0}};
        }
        const uint64_t cycles = oldest["cycles"].get<uint64_t>();
        dropped_["pieces"] = dropped_["pieces"].get<uint64_t>() + 1;
        dropped_["cycles"] = dropped_["cycles"].get<uint64_t>() + cycles;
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
        std::filesystem::remove(path, error);
        if (error) {
            throw Failure("cannot remove the dropped piece " + ShownPath(path) + ": " +
                          error.message());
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
    if (compressor_ && compressor_->HasText()) {
        WriteUnit();
    }
    Close();
    if (folder_) {
        Json& piece = pieces_.back();
        piece["cycles"] = cyclesSoFar + 1 - header_.firstCycle;
        piece["end_us"] = tUs;
        piece["complete"] = true;
        pieceSizes_.push_back(pieceBytes_);
    }
}

void TraceOutput::Close() {
    file_.Close();
}

OutputFile::Identity TraceOutput::WriteNew(const std::string& path, const std::string& text) const {
    OutputFile out = OutputFile::Create(path, options_.fileMode);
    if (std::string why; !out.Write(text, why)) {
        out.Close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw Failure("cannot write " + ShownPath(path) + ": " + why);
    }
    return out.Id();
}

void TraceOutput::WriteIndex() {
    const std::filesystem::path folder(options_.path);
    const std::filesystem::path index = folder / IndexFileName;
    const std::filesystem::path fresh = folder / (std::string(IndexFileName) + ".new");
    Json listing{{"format", IndexFormatName}, {"version", IndexVersion}};
    if (!dropped_.is_null()) {
        listing["dropped"] = dropped_;
    }
    listing["pieces"] = pieces_;
    const std::string text = listing.dump(2) + "\n";
    // The new index replaces the one that this recorder wrote last, and nothing else: a name
    // that holds something else by now is refused (output_file.h).
    const OutputFile::Identity written = WriteNew(fresh.string(), text);
    if (index_) {
        ReplaceOwn(fresh.string(), index.string(), *index_);
    } else {
        GiveName(fresh.string(), index.string());
    }
    index_ = written;
}

}  // namespace vekctl::trace
