/*
 * Turns untrusted bytes into printable text in one left-to-right pass. Printable copies ASCII
 * directly, asks PrintableSequence about anything else, and escapes a single byte when the answer
 * is 0. Excerpt cuts before it escapes, and ShownPath is Excerpt with a larger limit. A backslash
 * passes through unchanged, so the output cannot be decoded unambiguously.
 */
#include "controller/printable.h"

#include <cstdint>

namespace vekctl {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text that encodes a character a
// terminal prints (not a C1 control), or 0.
std::size_t PrintableSequence(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // Needs non-empty text; Printable's loop condition guarantees it.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0u) != 0x80u) {
            return 0;
        }
        code = (code << 6) | (byte(k) & 0x3Fu);
    }
    // Indexed by length, this rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool wellFormed =
        code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    // C2 85 decodes to 0x85, a C1 control, so both bytes get escaped.
    return wellFormed && code >= 0xA0 ? length : 0;
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
            ++at;
        } else if (const std::size_t length = PrintableSequence(text.substr(at)); length != 0) {
            shown.append(text, at, length);
            at += length;
        } else {
            static constexpr char Hex[] = "0123456789abcdef";
            shown += "\\x";
            shown += Hex[c >> 4];
            shown += Hex[c & 0xFu];
            // Skipping just one byte lets a valid character right after a broken lead still be
            // recognised.
            ++at;
        }
    }
    return shown;
}

std::string Excerpt(std::string_view text, std::size_t max) {
    if (text.size() <= max) {
        return Printable(text);
    }
    // The cut may split a character, whose leftover bytes then appear escaped; 40 control bytes
    // grow to 163 characters.
    return Printable(text.substr(0, max)) + "...";
}

std::string ShownPath(std::string_view path) {
    return Excerpt(path, PathExcerptBytes);
}

}  // namespace vekctl
