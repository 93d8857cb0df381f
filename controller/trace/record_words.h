// trace/record_words.h: which words of the data block the recorder copies at each handshake,
// and in which order, from the field table (capturer.h).
//
// At a command the path server may write the fields that both sides write as soon as it has
// taken the command, and at an echo the controller may rewrite the ready words and those fields
// as soon as it has taken the echo (it clears the ready words before it posts: a clear is the
// next cycle's setup). Those words are therefore read first at either handshake, and the rest
// of the copy after them: the controller's own fields at a command, the path server's other
// words at an echo.
#ifndef VEKPSLINK_CONTROLLER_TRACE_RECORD_WORDS_H
#define VEKPSLINK_CONTROLLER_TRACE_RECORD_WORDS_H

#include <array>
#include <cstdint>
#include <vector>

#include "exchange/field_table.h"

namespace vekctl::trace {

// The two words that the controller clears (FieldInfo::ControllerClears).
inline constexpr std::array<uint32_t, 2> ReadyWordIndex = {vekps::Field("NextDieReady").firstWord,
                                                           vekps::Field("NextBinReady").firstWord};
static_assert(vekps::Field("NextDieReady").ControllerClears() &&
              vekps::Field("NextBinReady").ControllerClears());

// The words of each copy, in the order in which they are read.
struct WordLists {
    std::vector<uint32_t> shared;       // the fields that both sides write
    std::vector<uint32_t> controllers;  // the controller's own fields
    // Read first at either handshake: the ready words, then the shared fields.
    std::vector<uint32_t> rewritten;
    std::vector<uint32_t> rest;  // the path server's other words

    WordLists() {
        for (const vekps::FieldInfo& field : vekps::DataBlockFields) {
            for (uint32_t w = field.firstWord; w < field.firstWord + field.words; ++w) {
                if (field.writer == vekps::FieldWriter::Both) {
                    shared.push_back(w);
                } else if (field.ControllerFills()) {
                    controllers.push_back(w);
                } else if (field.PathServerWrites() && !field.ControllerClears()) {
                    rest.push_back(w);
                }
            }
        }
        rewritten.assign(ReadyWordIndex.begin(), ReadyWordIndex.end());
        rewritten.insert(rewritten.end(), shared.begin(), shared.end());
    }

    // The whole copy at a command and at an echo, in the order of the reads.
    std::vector<uint32_t> AtCommand() const { return Joined(controllers); }
    std::vector<uint32_t> AtEcho() const { return Joined(rest); }

  private:
    std::vector<uint32_t> Joined(const std::vector<uint32_t>& after) const {
        std::vector<uint32_t> words = rewritten;
        words.insert(words.end(), after.begin(), after.end());
        return words;
    }
};

}  // namespace vekctl::trace

#endif  // VEKPSLINK_CONTROLLER_TRACE_RECORD_WORDS_H
