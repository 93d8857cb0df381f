// place.h: a place in the data block as the controller's side names it: a whole field, or one
// entry of it (one word of a record, one entry of a table with a word per column). The words
// come from the field table (FieldInfo::Word), so nothing here computes a word index.
//
// On the command line, in scenarios and in traces a place is written
//
//   AbortBinID            a one-word field
//   SortStatus            a record, all its words;   SortStatus[4]   one word of it
//   NextDieTableA[3]      entry 3 of a table, one word per column
//
// Names are the field names of the field table, exactly; an unknown name is refused with the
// closest names of either block, found without regard to case. The four words of the control
// block have names of their own (FindControlWord), which get, expect and dump also take. Values are
// 32-bit integers, in decimal (-2147483648 to 2147483647) or in hex with 0x (0x0 to 0xFFFFFFFF,
// taken as the bits of the word).
#ifndef VEKPSLINK_CONTROLLER_PLACE_H
#define VEKPSLINK_CONTROLLER_PLACE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/field_table.h"

namespace vekctl {

struct Place {
    const vekps::FieldInfo* field = nullptr;
    std::optional<uint32_t> index;  // a record's word or a table's entry; none: the whole field

    // One entry of a field: a word field itself, word `entry` of a record, entry `entry` of a
    // table. A trace's items and a watch's lines are entries.
    static Place Entry(const vekps::FieldInfo& field, uint32_t entry);
    // The entry that holds a word of the data block (a word inside the block).
    static Place OfWord(uint32_t word);

    // A record's word or a table's entry is named; a word field and a whole field are not.
    bool HasEntry() const { return index.has_value(); }
    // The words addressed, in ascending order. A whole table (no index) addresses nothing
    // here: its extent depends on its count.
    std::vector<uint32_t> Words() const;
    // "AbortBinID", "NextBin[2]", "NextDieTableA[3]".
    std::string Text() const;
};

// Throws UsageError for an unknown field, a malformed index or one out of range.
Place ParsePlace(std::string_view text);

// A word of the control block by its exact name, or nullptr.
const vekps::ControlWordInfo* FindControlWord(std::string_view name);
// The why of a refused name: "unknown field 'NextDei' (did you mean NextDie?)", or, for a
// word of the control block where only the data block is meant, what does take it.
std::string UnknownFieldWhy(std::string_view name);

// Throws UsageError for anything that is not a 32-bit integer.
int32_t ParseWord(std::string_view text);

// A value for each word of a place: what `set` stores, and what a scenario's set stores and
// its expect compares.
struct Assignment {
    Place place;
    std::vector<uint32_t> words;  // place.Words()
    std::vector<int32_t> values;  // one for each word
};
// Throws UsageError for a count of values other than the place's words, a value that is not a
// 32-bit integer, and, with refuseWriters, a field that WriteRefusal refuses; a ready word,
// which the controller clears once it has taken the record, may be given 0. A whole table
// has no words to assign: its callers name an entry instead.
Assignment ParseAssignment(const Place& place, const std::vector<std::string>& values,
                           bool refuseWriters);
// Throws ParseAssignment's UsageError for a count of values other than the place's words. A
// face that takes values by a count calls it before it reads the first value, so that a count
// larger than what the caller holds is refused rather than read past.
void RequireValueCount(const Place& place, std::size_t count);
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

// Why a face refuses to write this field without its caller's force, or empty when it may; the
// message names the option through Option("force") (wording.h).
std::string WriteRefusal(const vekps::FieldInfo& field);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_PLACE_H
