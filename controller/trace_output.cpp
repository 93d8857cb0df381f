#include "controller/trace_output.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "controller/error.h"

namespace vekctl::trace {

namespace {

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

TraceOutput::TraceOutput(const RecordOptions& options, int64_t intervalUs)
    : options_(options), folder_(options.maxSizeBytes || options.maxDurationMs) {
    header_.intervalUs = intervalUs;
    header_.startedUtc = NowUtc();
    std::error_code error;
    if (std::filesystem::exists(options.path, error)) {
        throw Failure("record: " + options.path +
                      " exists already (remove it, or record to another name)");
    }
    if (folder_ && !std::filesystem::create_directory(options.path, error)) {
        throw Failure("record: cannot create the folder " + options.path + ": " + error.message());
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
        pieceName = piece;
        path_ = (std::filesystem::path(options_.path) / pieceName).string();
    }
    std::string start = HeaderLine(header_);
    for (const Place& item : AllItems()) {
        const std::vector<int32_t> words = ItemWords(item, block);
        if (std::any_of(words.begin(), words.end(), [](int32_t w) { return w != 0; })) {
            start += StateLine(item, words);
        }
    }
    // A piece has no name to wait for: the index is what names it.
    const std::string fresh = folder_ ? path_ : path_ + ".partial";
    WriteNew(fresh, start);
    if (fresh != path_) {
        std::error_code error;
        std::filesystem::rename(fresh, path_, error);
        if (error) {
            std::filesystem::remove(fresh, error);
            throw Failure("record: cannot write " + path_ + ": " + error.message());
        }
    }
    file_ = std::fopen(path_.c_str(), "ab");
    if (file_ == nullptr) {
        throw Failure("record: cannot write " + path_ + ": " + SystemError(errno));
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

void TraceOutput::Flush() {
    if (buffer_.empty() || file_ == nullptr) {
        return;
    }
    const std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    if (written != buffer_.size()) {
        const int error = errno;
        // What the system took of the last line would leave a line cut short behind: the
        // file goes back to its last whole line, and the trace is valid up to there.
        Close();
        std::error_code ignored;
        std::filesystem::resize_file(path_, pieceBytes_, ignored);
        throw Failure("record: cannot write " + path_ + ": " + SystemError(error) +
                      "; the recording ends here, and the trace holds what came before it");
    }
    pieceBytes_ += buffer_.size();
    buffer_.clear();
}

bool TraceOutput::WantsSplit(int64_t tUs) const {
    return folder_ && ((options_.maxSizeBytes && pieceBytes_ >= *options_.maxSizeBytes) ||
                       (options_.maxDurationMs &&
                        tUs - pieceStartUs_ >= int64_t{*options_.maxDurationMs} * 1000));
}

void TraceOutput::Split(const std::vector<int32_t>& block, int64_t tUs, uint64_t cyclesSoFar) {
    Finish(tUs, cyclesSoFar, "split");
    Begin(block, tUs, cyclesSoFar + 1);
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
    Close();
    if (folder_) {
        Json& piece = pieces_.back();
        piece["cycles"] = cyclesSoFar + 1 - header_.firstCycle;
        piece["end_us"] = tUs;
        piece["complete"] = true;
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
        throw Failure("record: cannot create " + path + ": " + SystemError(errno));
    }
    const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const int error = errno;
    if (std::fclose(out) != 0 || !whole) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw Failure("record: cannot write " + path + ": " + SystemError(error));
    }
}

void TraceOutput::WriteIndex() {
    const std::filesystem::path folder(options_.path);
    const std::filesystem::path index = folder / IndexFileName;
    const std::filesystem::path fresh = folder / (std::string(IndexFileName) + ".new");
    const std::string text =
        Json{{"format", IndexFormatName}, {"version", FormatVersion}, {"pieces", pieces_}}.dump(2) +
        "\n";
    WriteNew(fresh.string(), text);
    std::error_code error;
    std::filesystem::rename(fresh, index, error);
    if (error) {
        // Some systems do not replace a file by renaming onto it.
        std::filesystem::remove(index, error);
        std::filesystem::rename(fresh, index, error);
        if (error) {
            throw Failure("record: cannot write " + index.string() + ": " + error.message());
        }
    }
}

}  // namespace vekctl::trace
