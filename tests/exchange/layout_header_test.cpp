// include/vekpslink/link_layout.h, the C header of the layout that a system controller
// includes, checked against the tests' own table of words (block_words.h) and names
// (layout_header_fields.h), never against the field table that it is generated from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "exchange/block_words.h"
#include "exchange/field_table.h"
#include "layout_header_fields.h"
#include "vekpslink.h"
#include "vekpslink/link_layout.h"

namespace vekps::test {
namespace {

struct HeaderField {
    const char* name;
    long word;
    long words;
    long writer;    // what the header says
    long expected;  // what the tests' own list says
};

#define VEKPS_HEADER_FIELD(name, writer)                                      \
    {#name, VEKPS_##name##_WORD, VEKPS_##name##_WORDS, VEKPS_##name##_WRITER, \
     VEKPS_WRITER_##writer},
constexpr HeaderField ControlFields[] = {VEKPS_TEST_CONTROL_FIELDS(VEKPS_HEADER_FIELD)};
constexpr HeaderField DataFields[] = {VEKPS_TEST_DATA_FIELDS(VEKPS_HEADER_FIELD)};
#undef VEKPS_HEADER_FIELD

TEST(LayoutHeader, EveryDataFieldAtItsWordsWithItsWriter) {
    ASSERT_EQ(std::size(DataFields), std::size(words::Fields));
    for (std::size_t i = 0; i < std::size(DataFields); ++i) {
        const HeaderField& field = DataFields[i];
        SCOPED_TRACE(field.name);
        EXPECT_STREQ(field.name, words::Fields[i].name);
        EXPECT_EQ(field.word, words::Fields[i].first);
        EXPECT_EQ(field.words, words::Fields[i].count);
        EXPECT_EQ(field.writer, field.expected);
    }
}

TEST(LayoutHeader, ControlBlockWordsWithTheirWriters) {
    ASSERT_EQ(std::size(ControlFields), 4u);
    for (std::size_t i = 0; i < std::size(ControlFields); ++i) {
        SCOPED_TRACE(ControlFields[i].name);
        EXPECT_EQ(ControlFields[i].word, static_cast<long>(i));  // byte 4 * i
        EXPECT_EQ(ControlFields[i].words, 1);
        EXPECT_EQ(ControlFields[i].writer, ControlFields[i].expected);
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
#define VEKPS_HEADER_TABLE(name, columns, countField) \
    {#name,                                           \
     VEKPS_##name##_COLUMNS,                          \
     VEKPS_##name##_COUNT_WORD,                       \
     VEKPS_##name##_WORDS,                            \
     VEKPS_##name##_WORD,                             \
     columns,                                         \
     words::countField},
    const HeaderTable tables[] = {VEKPS_TEST_TABLES(VEKPS_HEADER_TABLE)};
#undef VEKPS_HEADER_TABLE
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
