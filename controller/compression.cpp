/*
 * Compresses text into self-contained units, zstd frames or gzip members, and decodes a run of
 * such units back, streaming both ways. A Compressor gathers output over calls of Add until
 * EndUnit closes the unit and hands it over, and can then go on with the next one. A Decompressor
 * takes input piecemeal, bounds what each call gives, and notes whether it stands at the end of a
 * unit. Both settle on zstd or zlib in the constructor, and the destructor releases by that same
 * choice. The free functions name a format and recognise it from a path or from first bytes.
 */
#include "controller/compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(VEKCTL_HAVE_ZSTD)
#include <zstd.h>
#endif

namespace vekctl {

namespace {

constexpr unsigned char ZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
// A skippable frame of zstd's format (RFC 8878, 3.1.2) begins with 0x184D2A50 to 0x184D2A5F,
// little-endian: a frame of data that a decoder passes over, which zstd's tools may put first.
constexpr unsigned char SkippableMagic[] = {0x2A, 0x4D, 0x18};
constexpr unsigned char GzipMagic[] = {0x1F, 0x8B};

// zstd's level 3 (its default) and zlib's level 6 (its default): both compress a second of
// lines in a small share of a processor.
constexpr int ZstdLevel = 3;
constexpr int GzipLevel = 6;
// The largest window that a zstd frame may ask its reader for: the writer's frames need 2 MiB;
// a frame that asks for more (up to 2 GiB) is refused rather than given the memory.
constexpr int ZstdWindowLogMax = 24;
// zlib's window of 32 KiB, with 16 added: a gzip header and trailer, not a zlib one.
constexpr int GzipWindowBits = 15 + 16;

bool StartsWith(std::string_view text, const unsigned char* magic, std::size_t size) {
    return text.size() >= size && std::memcmp(text.data(), magic, size) == 0;
}

// The text must be longer than the ending: "a.gz" matches ".gz", but a path that is just ".gz"
// does not.
bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

const char* Name(Compression compression) {
    switch (compression) {
        case Compression::Zstd:
            return "zstd";
        case Compression::Gzip:
            return "gzip";
        case Compression::None:
            break;
    }
    return "none";
}

const char* Extension(Compression compression) {
    switch (compression) {
        case Compression::Zstd:
            return ".zst";
        case Compression::Gzip:
            return ".gz";
        case Compression::None:
            break;
    }
    return "";
}

// Gzip and None count as built in any build; only zstd hangs on VEKCTL_HAVE_ZSTD.
bool Built(Compression compression) {
#if defined(VEKCTL_HAVE_ZSTD)
    constexpr bool HaveZstd = true;
#else
    constexpr bool HaveZstd = false;
#endif
    return HaveZstd || compression != Compression::Zstd;
}

Compression PieceCompression() {
    return Built(Compression::Zstd) ? Compression::Zstd : Compression::Gzip;
}

Compression CompressionOfName(std::string_view path) {
    if (EndsWith(path, Extension(Compression::Zstd))) {
        return Compression::Zstd;
    }
    if (EndsWith(path, Extension(Compression::Gzip))) {
        return Compression::Gzip;
    }
    return Compression::None;
}

// Recognising zstd takes four bytes and gzip two; a shorter start gives None. The mask drops the
// low four bits of the first byte, so 5A 2A 4D 18 counts as a skippable frame, hence as zstd.
Compression CompressionOfContent(std::string_view start) {
    if (StartsWith(start, ZstdMagic, sizeof ZstdMagic) ||
        (start.size() >= 4 && (static_cast<unsigned char>(start[0]) & 0xF0) == 0x50 &&
         StartsWith(start.substr(1), SkippableMagic, sizeof SkippableMagic))) {
        return Compression::Zstd;
    }
    if (StartsWith(start, GzipMagic, sizeof GzipMagic)) {
        return Compression::Gzip;
    }
    return Compression::None;
}

// ---- Writing

struct Compressor::State {
    Compression compression;
    // Zeroed because deflateInit2 reads the allocator fields: null there means zlib's own
    // allocator.
    z_stream gzip{};
#if defined(VEKCTL_HAVE_ZSTD)
    ZSTD_CCtx* zstd = nullptr;
#endif

    // Compresses in (all of it) into out; end ends the unit.
    void Run(std::string_view in, std::string& out, bool end) {
#if defined(VEKCTL_HAVE_ZSTD)
        if (compression == Compression::Zstd) {
            ZSTD_inBuffer input{in.data(), in.size(), 0};
            const ZSTD_EndDirective mode = end ? ZSTD_e_end : ZSTD_e_continue;
            for (;;) {
                const std::size_t had = out.size();
                out.resize(had + ZSTD_CStreamOutSize());
                ZSTD_outBuffer output{out.data() + had, out.size() - had, 0};
                const std::size_t left = ZSTD_compressStream2(zstd, &output, &input, mode);
                out.resize(had + output.pos);
                if (ZSTD_isError(left)) {
                    throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(left));
                }
                // When ending, the return value is what is still to be flushed, and 0 means that
                // the frame is complete. Otherwise it is only a hint, so consumed input is the
                // test, and zstd may hold bytes back for a later call.
                if (end ? left == 0 : input.pos == input.size) {
                    return;
                }
            }
        }
#endif
        // zlib counts in 32 bits.
        constexpr std::size_t MostAtOnce = std::size_t{1} << 26;
        // 150 MiB goes in as 64, 64 and 22 MiB. Only the last part gets the caller's end; passing
        // it to an earlier one would close the unit midway.
        if (in.size() > MostAtOnce) {
            Run(in.substr(0, MostAtOnce), out, false);
            Run(in.substr(MostAtOnce), out, end);
            return;
        }
        gzip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        gzip.avail_in = static_cast<uInt>(in.size());
        for (;;) {
            // EndUnit passes no input, and the bound for that says nothing of output zlib still
            // holds from earlier calls, hence the floor of 4096. If the room is still too small,
            // the loop goes round with more.
            const std::size_t room =
                std::max<std::size_t>(deflateBound(&gzip, static_cast<uLong>(in.size())), 4096);
            const std::size_t had = out.size();
            out.resize(had + room);
            gzip.next_out = reinterpret_cast<Bytef*>(out.data() + had);
            gzip.avail_out = static_cast<uInt>(room);
            const int result = deflate(&gzip, end ? Z_FINISH : Z_NO_FLUSH);
            out.resize(had + room - gzip.avail_out);
            if (result == Z_STREAM_END) {
                // Keeps the level and window but starts afresh, so the next unit is a gzip member
                // with its own header and trailer.
                deflateReset(&gzip);
                return;
            }
            // Z_BUF_ERROR only says that no progress was possible with this input and room; it is
            // not a failure of the stream.
            if (result != Z_OK && result != Z_BUF_ERROR) {
                throw std::runtime_error("zlib: deflate failed");
            }
            if (!end && gzip.avail_in == 0) {
                return;
            }
        }
    }
};

Compressor::Compressor(Compression compression) : state_(std::make_unique<State>()) {
    state_->compression = compression;
    if (compression == Compression::Zstd) {
#if defined(VEKCTL_HAVE_ZSTD)
        state_->zstd = ZSTD_createCCtx();
        if (state_->zstd == nullptr ||
            ZSTD_isError(
                ZSTD_CCtx_setParameter(state_->zstd, ZSTD_c_compressionLevel, ZstdLevel)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(state_->zstd, ZSTD_c_checksumFlag, 1))) {
            // The destructor does not run when the constructor throws, so the context is freed
            // here; zstd accepts null.
            ZSTD_freeCCtx(state_->zstd);
            throw std::runtime_error("zstd: cannot set up the compressor");
        }
        return;
#endif
    }
    // None, and zstd in a build without it, stop at the first test, so zlib is set up for gzip
    // alone.
    if (compression != Compression::Gzip ||
        deflateInit2(&state_->gzip, GzipLevel, Z_DEFLATED, GzipWindowBits, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
        throw std::logic_error(std::string("no compressor for ") + Name(compression));
    }
}

Compressor::~Compressor() {
#if defined(VEKCTL_HAVE_ZSTD)
    if (state_->compression == Compression::Zstd) {
        ZSTD_freeCCtx(state_->zstd);
        return;
    }
#endif
    deflateEnd(&state_->gzip);
}

// Compressed bytes may reach out_ only in a later call, since the library buffers. Empty text
// leaves hasText_ as it was.
void Compressor::Add(std::string_view text) {
    if (text.empty()) {
        return;
    }
    state_->Run(text, out_, false);
    hasText_ = true;
}

// With no text added, this still gives a complete unit, one that decodes to nothing. The swap
// leaves out_ empty for the next unit.
std::string Compressor::EndUnit() {
    state_->Run({}, out_, true);
    hasText_ = false;
    std::string unit;
    unit.swap(out_);
    return unit;
}

std::string CompressUnit(Compression compression, std::string_view text) {
    Compressor compressor(compression);
    compressor.Add(text);
    return compressor.EndUnit();
}

// ---- Reading

struct Decompressor::State {
    Compression compression;
    z_stream gzip{};
#if defined(VEKCTL_HAVE_ZSTD)
    ZSTD_DCtx* zstd = nullptr;
#endif
};

Decompressor::Decompressor(Compression compression) : state_(std::make_unique<State>()) {
    state_->compression = compression;
    if (compression == Compression::Zstd) {
#if defined(VEKCTL_HAVE_ZSTD)
        state_->zstd = ZSTD_createDCtx();
        // The limit is a base-2 logarithm: 24 allows windows up to 16 MiB.
        if (state_->zstd == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(
                                           state_->zstd, ZSTD_d_windowLogMax, ZstdWindowLogMax))) {
            ZSTD_freeDCtx(state_->zstd);
            throw std::runtime_error("zstd: cannot set up the decompressor");
        }
        return;
#endif
    }
    if (compression != Compression::Gzip || inflateInit2(&state_->gzip, GzipWindowBits) != Z_OK) {
        throw std::logic_error(std::string("no decompressor for ") + Name(compression));
    }
}

Decompressor::~Decompressor() {
#if defined(VEKCTL_HAVE_ZSTD)
    if (state_->compression == Compression::Zstd) {
        ZSTD_freeDCtx(state_->zstd);
        return;
    }
#endif
    inflateEnd(&state_->gzip);
}

// Appends at most maxOut bytes to out and moves in past what was consumed. If damage turns up
// after some bytes were decoded, the call returns them normally and the next call throws the kept
// message; with nothing decoded it throws at once.
void Decompressor::Decode(std::string_view& in, std::string& out, std::size_t maxOut) {
    if (!damage_.empty()) {
        throw DamagedData(damage_);
    }
    const std::size_t start = out.size();
    try {
        DecodeSome(in, out, maxOut);
    } catch (const DamagedData& error) {
        if (out.size() == start) {
            throw;
        }
        damage_ = error.what();
    }
}

// With 10 bytes in out and maxOut 100 the limit is 110; a step that gives 60 leaves room for 40.
// The string is grown to the limit before each step, so maxOut must be a size that can really be
// allocated.
void Decompressor::DecodeSome(std::string_view& in, std::string& out, std::size_t maxOut) {
    const std::size_t limit = out.size() + maxOut;
    for (;;) {
        const std::size_t had = out.size();
        if (had >= limit) {
            return;
        }
        out.resize(limit);
        std::size_t taken = 0;
        std::size_t given = 0;
#if defined(VEKCTL_HAVE_ZSTD)
        if (state_->compression == Compression::Zstd) {
            ZSTD_inBuffer input{in.data(), in.size(), 0};
            ZSTD_outBuffer output{out.data() + had, limit - had, 0};
            const std::size_t hint = ZSTD_decompressStream(state_->zstd, &output, &input);
            // Cut to the decoded length before the error check, so that Decode sees how much was
            // gained when this throws.
            out.resize(had + output.pos);
            if (ZSTD_isError(hint)) {
                throw DamagedData(ZSTD_getErrorName(hint));
            }
            taken = input.pos;
            given = output.pos;
            // With no progress the decoder tells nothing: at the end of a frame it asks for
            // the next one's header.
            if (taken > 0 || given > 0) {
                atUnitEnd_ = hint == 0;
            }
        }
#endif
        if (state_->compression == Compression::Gzip) {
            z_stream& gzip = state_->gzip;
            // zlib counts input in 32 bits; whatever is not offered now stays in the view for the
            // next pass.
            const std::size_t offered =
                std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max());
            gzip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            gzip.avail_in = static_cast<uInt>(offered);
            gzip.next_out = reinterpret_cast<Bytef*>(out.data() + had);
            gzip.avail_out = static_cast<uInt>(limit - had);
            const int result = inflate(&gzip, Z_NO_FLUSH);
            taken = offered - gzip.avail_in;
            given = (limit - had) - gzip.avail_out;
            out.resize(had + given);
            if (result == Z_STREAM_END) {
                atUnitEnd_ = true;
                // inflate stops at the end of a member; the reset lets the next pass decode one
                // that follows directly.
                inflateReset(&gzip);
            } else if (result == Z_OK || result == Z_BUF_ERROR) {
                // After a member's end with no input left, inflate reports Z_BUF_ERROR without
                // progress, and atUnitEnd_ must stay true.
                if (taken > 0 || given > 0) {
                    atUnitEnd_ = false;
                }
            } else {
                throw DamagedData(gzip.msg != nullptr ? gzip.msg : "not gzip data");
            }
        }
        in.remove_prefix(taken);
        // Neither input taken nor output given: the decoder needs more input, and another pass
        // would loop forever.
        if (taken == 0 && given == 0) {
            return;
        }
    }
}

}  // namespace vekctl
