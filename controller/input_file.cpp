/*
 * Turns a path into text that a caller takes line by line or as one string. The constructor reads
 * the first chunk of the file, which decides how the rest is read: a plain file's chunks go
 * straight into buffer_, a compressed file's go into raw_ and reach buffer_ through the decoder.
 * NextLine and ReadAll both take from buffer_ beginning at at_, and call Fill when they need more.
 * Two ends are kept apart: rawEof_ for the file's bytes and eof_ for its text, since a decoder may
 * still hold text after the last byte is read.
 */
#include "controller/input_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "controller/regular_file.h"

namespace vekctl {

namespace {

constexpr std::size_t ChunkBytes = 64 * 1024;

const char* KindOf(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::directory:
            return "a directory";
        case std::filesystem::file_type::fifo:
            return "a FIFO";
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::block:
            return "a device";
        case std::filesystem::file_type::socket:
            return "a socket";
        default:
            break;
    }
    return "not a regular file";
}

// Opens a regular file for reading, or gives null with why. The type is asked first, so that
// nothing but a regular file is ever opened; the system's open (regular_file.h) then makes sure
// that nothing else was put in its place meanwhile.
std::FILE* OpenRegular(const std::string& path, std::string& why, InputFile::Links links) {
    const bool follow = links == InputFile::Links::Follow;
    std::error_code error;
    const std::filesystem::file_status status = follow
                                                    ? std::filesystem::status(path, error)
                                                    : std::filesystem::symlink_status(path, error);
    if (error) {
        why = error.message();
        return nullptr;
    }
    // Seen with Links::Refuse alone: status() looks through a link to its target, symlink_status()
    // reports the link itself.
    if (status.type() == std::filesystem::file_type::symlink) {
        why =
            "a symbolic link, which a file of a folder of pieces may not be (it could name a "
            "file outside the folder)";
        return nullptr;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        why = std::string(KindOf(status.type())) + ", not a regular file";
        return nullptr;
    }
    return OpenRegularFile(path, follow, why);
}

}  // namespace

InputFile::InputFile(const std::string& path, const std::string& cannotOpen, Links links)
    : shown_(ShownPath(path)) {
    std::string why;
    file_ = OpenRegular(path, why, links);
    if (file_ == nullptr) {
        throw InputError(shown_ + ": " + cannotOpen + ": " + why);
    }
    // The first chunk tells the compression; a plain file's is its first text.
    ReadRaw(raw_);
    compression_ = CompressionOfContent(raw_);
    if (compression_ == Compression::None) {
        // The bytes read for the look at the compression are text here, so they move to buffer_
        // instead of being read again. A file shorter than one chunk is already at its end, which
        // eof_ must take over.
        buffer_.swap(raw_);
        eof_ = rawEof_;
        return;
    }
    if (!Built(compression_)) {
        // A constructor that throws gets no destructor call, so the file is closed by hand.
        std::fclose(file_);
        file_ = nullptr;
        throw InputError(shown_ + ": " + cannotOpen + ": compressed with " + Name(compression_) +
                         ", which this build does not read (it reads plain files and " +
                         Name(PieceCompression()) + ")");
    }
    decoder_ = std::make_unique<Decompressor>(compression_);
}

InputFile::~InputFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void InputFile::FailRead() const {
    // line_ counts the lines already given out, so the one being read is line_ + 1.
    throw InputError(shown_ + ":" + std::to_string(line_ + 1) +
                     ": cannot read: " + std::strerror(errno));
}

bool InputFile::ReadRaw(std::string& into) {
    if (rawEof_) {
        return false;
    }
    const std::size_t had = into.size();
    into.resize(had + ChunkBytes);
    const std::size_t got = std::fread(into.data() + had, 1, ChunkBytes, file_);
    into.resize(had + got);
    rawRead_ += got;
    // A short count means the end or an error, and ferror tells which. A file of exactly 65536
    // bytes fills the first read, and its end shows at the next one, which gets 0 bytes.
    if (got < ChunkBytes) {
        if (std::ferror(file_)) {
            FailRead();
        }
        rawEof_ = true;
    }
    return got > 0;
}

// Appends the next chunk of the file's text to the buffer, at most ChunkBytes of it; false at
// the end of the file.
bool InputFile::Fill() {
    if (eof_) {
        return false;
    }
    if (!decoder_) {
        const bool got = ReadRaw(buffer_);
        eof_ = rawEof_;
        return got;
    }
    const std::size_t had = buffer_.size();
    for (;;) {
        if (rawAt_ == raw_.size()) {
            raw_.clear();
            rawAt_ = 0;
            ReadRaw(raw_);
        }
        std::string_view in(raw_.data() + rawAt_, raw_.size() - rawAt_);
        const std::size_t offered = in.size();
        try {
            decoder_->Decode(in, buffer_, ChunkBytes);
        } catch (const DamagedData& error) {
            // The file offset of the first byte offered to this call: with 131072 bytes read,
            // 65536 in raw_ and rawAt_ at 1000, it is 131072 - 64536 = 66536.
            const uint64_t near = rawRead_ - (raw_.size() - rawAt_);
            throw InputError(shown_ + ":" + std::to_string(line_ + 1) + ": damaged " +
                             Name(compression_) + " data near byte " + std::to_string(near) +
                             " of the file: " + Excerpt(error.what(), 2 * ExcerptBytes));
        }
        // With neither input taken nor text given, the next round would be the same and the loop
        // would never end.
        if (offered > 0 && in.size() == offered && buffer_.size() == had) {
            throw InputError(shown_ + ":" + std::to_string(line_ + 1) + ": damaged " +
                             Name(compression_) + " data: the decoder takes none of it");
        }
        rawAt_ += offered - in.size();
        if (buffer_.size() > had) {
            return true;
        }
        // Tested after the check for new text, so that what the decoder still held is handed out
        // before the end is declared.
        if (rawAt_ == raw_.size() && rawEof_) {
            eof_ = true;
            endsInsideUnit_ = !decoder_->AtUnitEnd();
            return false;
        }
    }
}

bool InputFile::NextLine(std::string& line, bool& whole) {
    std::size_t searched = at_;
    for (;;) {
        const std::size_t end = buffer_.find('\n', searched);
        if (end != std::string::npos && end - at_ <= MaxLineBytes) {
            line.assign(buffer_, at_, end - at_);
            at_ = end + 1;
            whole = true;
            break;
        }
        // Also reached when a newline was found but too far on. line_ moves first so that Where()
        // names the offending line.
        if (buffer_.size() - at_ > MaxLineBytes) {
            ++line_;
            throw InputError(Where() + ": line longer than " + std::to_string(MaxLineBytes >> 20) +
                             " MiB");
        }
        // Whatever has been given out is dropped before the buffer grows.
        buffer_.erase(0, at_);
        at_ = 0;
        // What is left holds no newline, so the next search starts at the bytes that Fill appends.
        searched = buffer_.size();
        if (!Fill()) {
            if (buffer_.empty()) {
                return false;
            }
            line = std::move(buffer_);
            buffer_.clear();
            whole = false;
            break;
        }
    }
    ++line_;
    // One carriage return goes, also from a last line without a newline: "a\r\r\n" gives "a\r". It
    // has counted towards MaxLineBytes.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

std::string InputFile::ReadAll(std::size_t maxBytes) {
    std::string text = buffer_.substr(at_);
    buffer_.clear();
    at_ = 0;
    // Text of exactly maxBytes asks Fill once more, to learn whether the file goes on. Reading
    // stops at the first chunk that passes the limit, so this loop overshoots by at most
    // ChunkBytes.
    while (text.size() <= maxBytes && Fill()) {
        text += buffer_;
        buffer_.clear();
    }
    if (text.size() > maxBytes) {
        throw InputError(shown_ + ": larger than " + std::to_string(maxBytes >> 20) + " MiB");
    }
    return text;
}

}  // namespace vekctl
