// input_file.h: the files that vek-controller reads (traces, their pieces and index, scenarios),
// read as input from anyone.
//
// Only a regular file is opened: a FIFO, a directory or a device is refused before anything
// reads from it, since a read from a FIFO with no writer blocks for ever and a device may do
// anything. A file is read a line at a time and no line may be longer than MaxLineBytes, so
// that what a reader holds stays bounded whatever the file's size. Whatever text of a file
// reaches a message or the terminal goes through Printable or Excerpt first, so that a file
// cannot send escape sequences to the terminal nor fill the screen with one token.
//
// A file compressed with zstd or gzip (compression.h), told by its first bytes, is read as the
// text it holds, under the same bounds: it is decoded a chunk at a time as lines are asked for,
// so that a file that expands without bound meets the line limit, not the memory.
#ifndef VEKPSLINK_CONTROLLER_INPUT_FILE_H
#define VEKPSLINK_CONTROLLER_INPUT_FILE_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "controller/compression.h"
#include "controller/printable.h"

namespace vekctl {

// The longest line a file may have, its newline not counted.
inline constexpr std::size_t MaxLineBytes = std::size_t{16} << 20;
// What went wrong while reading a file, as "FILE: why" or "FILE:LINE: why", with FILE already
// printable. Each reader passes it on as its own kind of error (cli_error.h).
struct InputError : std::runtime_error {
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

class InputFile {
  public:
    // Whether a symbolic link at the path is followed: a file named on the command line may be
    // one, a file of a folder of pieces, which the folder's index names, may not, so that the
    // folder cannot be made to read a file outside it.
    enum class Links { Follow, Refuse };

    // Opens path if it is a regular file. Throws InputError "FILE: <cannotOpen>: <why>" for
    // anything else, for a file that cannot be opened, and for one compressed in a way that
    // this build does not read.
    InputFile(const std::string& path, const std::string& cannotOpen, Links links = Links::Follow);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The next line, without its newline (nor a carriage return before it). whole tells
    // whether a newline ended it: false only for a last line that the file ends inside. False
    // at the end of the file. Throws InputError for a line longer than MaxLineBytes, for a
    // failed read and, in a compressed file, for data that does not decode ("FILE:LINE: damaged
    // zstd data near byte N of the file: why"; LINE is the line being read).
    bool NextLine(std::string& line, bool& whole);
    // The number of the line NextLine gave last, from 1.
    std::size_t LineNumber() const { return line_; }

    // The rest of the file, which must hold at most maxBytes. Throws InputError otherwise.
    std::string ReadAll(std::size_t maxBytes);

    // How the file is compressed, told by its first bytes.
    Compression Compressed() const { return compression_; }
    // At the end of a compressed file: whether it ends inside a unit, which a writer that was
    // stopped while it wrote leaves behind. What came before the unit's cut was read.
    bool EndsInsideUnit() const { return endsInsideUnit_; }

    // The path as messages print it.
    const std::string& Shown() const { return shown_; }
    // "FILE:LINE" of the line NextLine gave last.
    std::string Where() const { return shown_ + ":" + std::to_string(line_); }

  private:
    [[noreturn]] void FailRead() const;
    bool Fill();
    // Reads the next chunk of the file into into; false at its end.
    bool ReadRaw(std::string& into);

    std::FILE* file_ = nullptr;
    std::string shown_;
    std::size_t line_ = 0;
    std::string buffer_;  // read from the file and not yet given out
    std::size_t at_ = 0;  // where in buffer_ the next line begins
    bool eof_ = false;

    // Of a compressed file: the bytes read and not yet decoded.
    Compression compression_ = Compression::None;
    std::unique_ptr<Decompressor> decoder_;
    std::string raw_;
    std::size_t rawAt_ = 0;
    uint64_t rawRead_ = 0;  // bytes of the file read so far
    bool rawEof_ = false;
    bool endsInsideUnit_ = false;
};

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_INPUT_FILE_H
