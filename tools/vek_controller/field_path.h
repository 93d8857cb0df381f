// field_path.h: how the command line names places of the data block, and its words.
//
//   AbortBinID            a one-word field
//   SortStatus            a record, all its words;   SortStatus[4]   one word of it
//   NextDieTableA[3]      entry 3 of a table, one word per column
//
// Names are the field names of the field table, exactly. Values are 32-bit integers, in
// decimal (-2147483648 to 2147483647) or in hex with 0x (0x0 to 0xFFFFFFFF, taken as the bits
// of the word).
#ifndef VEKPSLINK_TOOLS_VEK_CONTROLLER_FIELD_PATH_H
#define VEKPSLINK_TOOLS_VEK_CONTROLLER_FIELD_PATH_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/field_table.h"

namespace vekctl {

struct FieldPath {
    const vekps::FieldInfo* field = nullptr;
    std::optional<uint32_t> index;  // a record's word or a table's entry

    // The words addressed, in ascending order. A whole table (no index) addresses nothing
    // here: its extent depends on its count.
    std::vector<uint32_t> Words() const;
    std::string Text() const;
};

// Throws UsageError for an unknown field, a malformed index or one out of range.
FieldPath ParseFieldPath(std::string_view text);

// Throws UsageError for anything that is not a 32-bit integer.
int32_t ParseWord(std::string_view text);
// Throws UsageError for anything that is not a non-negative integer of at most max.
uint32_t ParseCount(std::string_view text, std::string_view what, uint32_t max);

// The name of one word of the data block: "AbortBinID", "NextDie[2]", "NextDieTableA[3].c1".
std::string WordName(uint32_t word);

// Appends a word to a space-separated list of words.
void AppendWord(std::string& text, int32_t value);
// A word as it is, several as "[1 2 3]".
std::string WordsText(const std::vector<int32_t>& words);

// Entries of a table as its count word gives them: min(count, 512), nothing for a count of 0
// or below.
uint32_t EntriesInUse(int32_t count);

// Why the tool refuses to write this field without --force, or empty when it may.
std::string WriteRefusal(const vekps::FieldInfo& field);

}  // namespace vekctl

#endif  // VEKPSLINK_TOOLS_VEK_CONTROLLER_FIELD_PATH_H
