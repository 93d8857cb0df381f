// include/vekpslink/link_layout.h, the C header of the layout that a system controller
// includes, checked against the tests' own table of words (block_word_table.h), never against
// the field table that it is generated from. The header's macros are expanded by the names of
// that table, so that a field that the header leaves out does not compile.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "exchange/block_words.h"
#include "exchange/field_table.h"
#include "vekpslink.h"
#include "vekpslink/link_layout.h"

namespace vekps::test {
namespace {

struct HeaderField {
    const char* name;
    long word;  // what the header says
    long words;
    long writer;
    long expectedWord;  // what the tests' own table says
    long expectedWords;
    long expectedWriter;
};

#define VEKPS_HEADER_FIELD(name, first, words, writer)                                \
    {#name, VEKPS_##name##_WORD,  VEKPS_##name##_WORDS, VEKPS_##name##_WRITER, first, \
     words, VEKPS_WRITER_##writer},
#define VEKPS_HEADER_TABLE_FIELD(name, first, columns, countField, writer) \
    VEKPS_HEADER_FIELD(name, first, (columns)*words::Capacity, writer)
#define VEKPS_HEADER_CONTROL_FIELD(name, word, writer) VEKPS_HEADER_FIELD(name, word, 1, writer)
constexpr HeaderField ControlFields[] = {VEKPS_TEST_CONTROL_WORDS(VEKPS_HEADER_CONTROL_FIELD)};
constexpr HeaderField DataFields[] = {
    VEKPS_TEST_DATA_FIELDS(VEKPS_HEADER_FIELD, VEKPS_HEADER_TABLE_FIELD)};
#undef VEKPS_HEADER_CONTROL_FIELD
#undef VEKPS_HEADER_TABLE_FIELD
#undef VEKPS_HEADER_FIELD

void ExpectAsTheTableSays(const HeaderField& field) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(field.word, field.expectedWord);
    EXPECT_EQ(field.words, field.expectedWords);
    EXPECT_EQ(field.writer, field.expectedWriter);
}

TEST(LayoutHeader, EveryDataFieldAtItsWordsWithItsWriter) {
    for (const HeaderField& field : DataFields) {
        ExpectAsTheTableSays(field);
    }
}

TEST(LayoutHeader, ControlBlockWordsWithTheirWriters) {
    for (const HeaderField& field : ControlFields) {
        ExpectAsTheTableSays(field);
    }
}

// The writers are four different values, so that a controller can tell them apart.
TEST(LayoutHeader, WritersAreDistinct) {
    const long writers[] = {VEKPS_WRITER_PATH_SERVER, VEKPS_WRITER_CONTROLLER, VEKPS_WRITER_BOTH,
                            VEKPS_WRITER_RESERVED};
    for (std::size_t i = 0; i < std::size(writers); ++i) {
        for (std::size_t j = i + 1; j < std::size(writers); ++j) {
            EXPECT_NE(writers[i], writers[j]) << i << " and " << j;
        }
    }
}

TEST(LayoutHeader, TablesWithTheirColumnsAndCountWords) {
    struct HeaderTable {
        const char* name;
        long columns;
        long countWord;
        long words;
        long first;
        long expectedColumns;
        long expectedCountWord;
    };
#define VEKPS_NOT_A_TABLE(name, first, words, writer)
#define VEKPS_HEADER_TABLE(name, first, columns, countField, writer) \
    {#name,                                                          \
     VEKPS_##name##_COLUMNS,                                         \
     VEKPS_##name##_COUNT_WORD,                                      \
     VEKPS_##name##_WORDS,                                           \
     VEKPS_##name##_WORD,                                            \
     columns,                                                        \
     words::countField},
    const HeaderTable tables[] = {VEKPS_TEST_DATA_FIELDS(VEKPS_NOT_A_TABLE, VEKPS_HEADER_TABLE)};
#undef VEKPS_HEADER_TABLE
#undef VEKPS_NOT_A_TABLE
    ASSERT_EQ(std::size(tables), 6u);
    for (const HeaderTable& table : tables) {
        SCOPED_TRACE(table.name);
        EXPECT_EQ(table.columns, table.expectedColumns);
        EXPECT_EQ(table.countWord, table.expectedCountWord);
        EXPECT_EQ(table.words, table.columns * words::Capacity);
        // The last entry of the last column, as the header's formula places it.
        EXPECT_EQ(VEKPS_TABLE_ENTRY_WORD(table.first, table.columns - 1, words::Capacity - 1),
                  words::Entry(static_cast<int32_t>(table.first),
                               static_cast<int32_t>(table.columns) - 1, words::Capacity - 1));
    }
}

TEST(LayoutHeader, ObjectsSizesAndCapacity) {
    EXPECT_STREQ(VEKPS_ControlMemory_NAME, "VEK_PS_SHM");
    EXPECT_STREQ(VEKPS_DataMemory_NAME, "VEK_DATA_PS_SHM");
    EXPECT_STREQ(VEKPS_PsToSysEvent_NAME, "VEK_PS_TO_SYS_EVENT");
    EXPECT_STREQ(VEKPS_SysToPsEvent_NAME, "VEK_SYS_TO_PS_EVENT");
    EXPECT_EQ(VEKPS_ControlMemory_WORDS, 4);
    EXPECT_EQ(VEKPS_ControlMemory_BYTES, 16);
    EXPECT_EQ(VEKPS_DataMemory_WORDS, words::BlockWords);
    EXPECT_EQ(VEKPS_DataMemory_BYTES, 4 * words::BlockWords);
    EXPECT_EQ(VEKPS_TABLE_CAPACITY, words::Capacity);
    EXPECT_EQ(VEKPS_TABLE_CAPACITY, VEKPSLINK_TABLE_CAPACITY);
}

// The two halves make the digest of this build's layout; the text that traces carry is checked
// by the trace tests.
TEST(LayoutHeader, DigestHalvesMakeTheLayoutsDigest) {
    EXPECT_EQ((static_cast<uint64_t>(VEKPS_LAYOUT_DIGEST_HIGH) << 32) | VEKPS_LAYOUT_DIGEST_LOW,
              LayoutDigest());
}

}  // namespace
}  // namespace vekps::test
