// block_words.h: the data block "VEK_DATA_PS_SHM" as the system controller addresses it, one raw
// word offset per field, made from the tests' own table of words (block_word_table.h).
//
// That table is written out by hand from the agreed format, on purpose independent of
// link/data_block.h: a test that took its offsets from the structure it checks could never find
// that structure wrong. Word w lies at byte 4 * w; tables are stored column by column, column c
// of a table at first + 512 * c.
#ifndef VEKPSLINK_TESTS_EXCHANGE_BLOCK_WORDS_H
#define VEKPSLINK_TESTS_EXCHANGE_BLOCK_WORDS_H

#include <cstdint>

#include "exchange/block_word_table.h"

namespace vekps::test::words {

inline constexpr int32_t BlockWords = VEKPS_TEST_DATA_BLOCK_WORDS;
inline constexpr int32_t Capacity = VEKPS_TEST_TABLE_CAPACITY;

// The first word of every field, by the field's name: words::NextDieTableA is 2072.
#define VEKPS_TEST_FIRST_WORD(name, first, ...) inline constexpr int32_t name = first;
VEKPS_TEST_DATA_FIELDS(VEKPS_TEST_FIRST_WORD, VEKPS_TEST_FIRST_WORD)
#undef VEKPS_TEST_FIRST_WORD

// Entry i of column c of a table that starts at word first.
constexpr int32_t Entry(int32_t first, int32_t column, int32_t i) {
    return first + Capacity * column + i;
}

// Who stores a field, as the table names it.
enum class Writer { PathServer, Controller, Both, Reserved };

// The fields in block order: where each lies, how it is shaped and who writes it.
struct Field {
    const char* name;
    int32_t first;
    int32_t count;           // words of the field, a table's columns times Capacity
    int32_t columns;         // a table's columns; 0 for a word or a record
    const char* countField;  // the field that counts a table's entries; nullptr otherwise
    int32_t countWord;       // that field's word; 0 for a word or a record
    Writer writer;
};

namespace table_detail {
inline constexpr Writer PATH_SERVER = Writer::PathServer;
inline constexpr Writer CONTROLLER = Writer::Controller;
inline constexpr Writer BOTH = Writer::Both;
inline constexpr Writer RESERVED = Writer::Reserved;
}  // namespace table_detail

#define VEKPS_TEST_FIELD_ROW(name, first, count, writer) \
    {#name, first, count, 0, nullptr, 0, table_detail::writer},
#define VEKPS_TEST_TABLE_ROW(name, first, columns, countField, writer) \
    {#name, first, (columns)*Capacity, columns, #countField, countField, table_detail::writer},
inline constexpr Field Fields[] = {
    VEKPS_TEST_DATA_FIELDS(VEKPS_TEST_FIELD_ROW, VEKPS_TEST_TABLE_ROW)};
#undef VEKPS_TEST_TABLE_ROW
#undef VEKPS_TEST_FIELD_ROW

// The hand-written numbers agree among themselves: the fields tile the block without gap or
// overlap, and each table's count word is a one-word field outside the table.
constexpr bool FieldsTileTheBlock() {
    int32_t next = 0;
    for (const Field& field : Fields) {
        if (field.first != next || field.count <= 0) {
            return false;
        }
        next += field.count;
    }
    return next == BlockWords;
}
static_assert(FieldsTileTheBlock(), "the word table must cover every word exactly once");

constexpr bool CountWordsAreWordFields() {
    for (const Field& table : Fields) {
        if (table.columns == 0) {
            continue;
        }
        bool found = false;
        for (const Field& count : Fields) {
            found = found || (count.first == table.countWord && count.count == 1);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}
static_assert(CountWordsAreWordFields(), "a table is counted by a word field of its own");

}  // namespace vekps::test::words

#endif  // VEKPSLINK_TESTS_EXCHANGE_BLOCK_WORDS_H
