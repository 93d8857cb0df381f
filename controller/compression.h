// compression.h: the compressed files of a trace (trace/output.h writes them, input_file.h
// reads them).
//
// A compressed file is a sequence of units, each a whole zstd frame or a whole gzip member that
// holds whole lines; the writer hands the system one unit at a time, so that a writer that is
// killed leaves whole units and at most one unit cut short at the end. A build writes zstd when
// it has libzstd and gzip otherwise, and reads every kind it was built with (zlib is in every
// build).
#ifndef VEKPSLINK_CONTROLLER_COMPRESSION_H
#define VEKPSLINK_CONTROLLER_COMPRESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vekctl {

enum class Compression { None, Zstd, Gzip };

// "zstd", "gzip", "none".
const char* Name(Compression compression);
// The file name's ending: ".zst", ".gz", "".
const char* Extension(Compression compression);
// Whether this build reads and writes it (None always).
bool Built(Compression compression);
// What this build compresses pieces with: zstd where it has it, gzip otherwise.
Compression PieceCompression();
// The compression that a file name asks for by its ending; None for any other name.
Compression CompressionOfName(std::string_view path);
// The compression whose magic number the text begins with (for zstd, that of a frame or of a
// skippable frame); None when it begins with neither.
Compression CompressionOfContent(std::string_view start);

// What a decoder found wrong with its input.
struct DamagedData : std::runtime_error {
    explicit DamagedData(const std::string& why) : std::runtime_error(why) {}
};

// Writes units: text is added and compressed as it comes, and EndUnit gives the unit's bytes.
class Compressor {
  public:
    explicit Compressor(Compression compression);
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void Add(std::string_view text);
    // Whether text has been added since the last unit ended.
    bool HasText() const { return hasText_; }
    // The compressed bytes of the open unit so far (the compressor may hold back more).
    std::size_t Pending() const { return out_.size(); }
    // Ends the unit and gives all its bytes; the next Add begins the next unit.
    std::string EndUnit();

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::string out_;
    bool hasText_ = false;
};

// A whole unit of its own, for a text written at once.
std::string CompressUnit(Compression compression, std::string_view text);

// Reads units back: bytes go in as they come, text comes out at most so much at a time, so
// that a unit that expands without bound (a bomb) costs no more memory than its reader allows.
class Decompressor {
  public:
    explicit Decompressor(Compression compression);
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Decodes from the front of in, which it shortens by what it has taken, and appends at most
    // maxOut bytes to out. Throws DamagedData for input that is not a unit of its kind: at once
    // when it has appended nothing, otherwise at the next call, so that what came before the
    // damage is read first and the damage is told where it is.
    void Decode(std::string_view& in, std::string& out, std::size_t maxOut);
    // Whether everything taken so far ends at the end of a unit: false inside a unit.
    bool AtUnitEnd() const { return atUnitEnd_; }

  private:
    void DecodeSome(std::string_view& in, std::string& out, std::size_t maxOut);

    struct State;
    std::unique_ptr<State> state_;
    bool atUnitEnd_ = true;
    std::string damage_;  // what the last call found wrong, once it has given its text
};

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_COMPRESSION_H
