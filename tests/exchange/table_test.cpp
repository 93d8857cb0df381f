// The rules of the six tables: a count is stored and reported exactly as given, only entries 0 to
// min(count, 512) - 1 are ever copied, arrays are not touched for a count of 0 or below, and no
// caller's array is read or written at index 512 or beyond, whatever a count says.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "exchange/block_words.h"
#include "exchange/exchange_fixture.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

using words::Capacity;
using words::Entry;

// Counts at every edge: nothing, negative, one, inside, the last entry, full, just above full
// and far above it.
const int32_t Counts[] = {0, -1, -5, INT32_MIN, 1, 3, 511, 512, 513, 600, INT32_MAX};

constexpr int32_t Entries(int32_t count) {
    return std::clamp(count, 0, Capacity);
}

// A column of 512 values, all different from the pattern and, through the tag, from the same
// column of another call.
std::vector<int32_t> TaggedColumn(int32_t tag, int32_t column) {
    std::vector<int32_t> values(static_cast<std::size_t>(Capacity));
    for (int32_t i = 0; i < Capacity; ++i) {
        values[static_cast<std::size_t>(i)] = (tag << 24) | (column << 12) | i;
    }
    return values;
}

// ---- Setters

struct TableSetter {
    const char* name;
    int32_t first;  // word of entry 0 of column 0
    int32_t columns;
    int32_t countWord;
    // Calls the setter with this count and these columns (null for a count of 0 or below).
    std::function<int32_t(int32_t, const int32_t* const*)> call;
    // Words that the call writes besides this table (checked by the layout tests).
    std::vector<int32_t> alsoWritten;

    // Names the case in gtest messages, instead of a dump of its bytes.
    friend void PrintTo(const TableSetter& c, std::ostream* os) { *os << c.name; }
};

std::vector<int32_t> Range(int32_t first, int32_t count) {
    std::vector<int32_t> range;
    for (int32_t w = first; w < first + count; ++w) {
        range.push_back(w);
    }
    return range;
}

std::vector<TableSetter> TableSetters() {
    using namespace words;
    // Record, ready word and parameters of SetNextDie: 2054 to 2066.
    std::vector<int32_t> dieWords = Range(NextDie, 13);
    std::vector<TableSetter> setters;
    setters.push_back({"NextDieTableA", NextDieTableA, 4, NextDieTableACount,
                       [](int32_t count, const int32_t* const* c) {
                           return SetNextDie(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, count, c[0],
                                             c[1], c[2], c[3], 0, nullptr, nullptr, nullptr,
                                             nullptr);
                       },
                       dieWords});
    setters.back().alsoWritten.push_back(NextDieTableBCount);
    setters.push_back({"NextDieTableB", NextDieTableB, 4, NextDieTableBCount,
                       [](int32_t count, const int32_t* const* c) {
                           return SetNextDie(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, nullptr,
                                             nullptr, nullptr, nullptr, count, c[0], c[1], c[2],
                                             c[3]);
                       },
                       dieWords});
    setters.back().alsoWritten.push_back(NextDieTableACount);
    setters.push_back({"BTRefPosTable",
                       BTRefPosTable,
                       3,
                       BTRefPosCount,
                       [](int32_t count, const int32_t* const* c) {
                           return SetBTVisionAlignRefPos(count, c[0], c[1], c[2]);
                       },
                       {}});
    setters.push_back({"TargetBinFrameTable",
                       TargetBinFrameTable,
                       2,
                       TargetBinFrameCount,
                       [](int32_t count, const int32_t* const* c) {
                           return SetTargetBinFrameList(count, c[0], c[1]);
                       },
                       {}});
    return setters;
}

class TableSetterTest : public ExchangeTest, public ::testing::WithParamInterface<TableSetter> {
  protected:
    // Calls the setter with the columns of this tag (null ones for a count of 0 or below) and
    // records in expected what that must do to the table.
    void Publish(int32_t count, int32_t tag, std::vector<int32_t>& expected) {
        const TableSetter& table = GetParam();
        std::vector<int32_t> columns[4];
        const int32_t* pointers[4] = {nullptr, nullptr, nullptr, nullptr};
        if (count > 0) {
            for (int32_t c = 0; c < table.columns; ++c) {
                columns[c] = TaggedColumn(tag, c);
                pointers[c] = columns[c].data();
            }
        }
        EXPECT_EQ(table.call(count, pointers), 0);
        expected[static_cast<std::size_t>(table.countWord)] = count;
        for (int32_t c = 0; c < table.columns; ++c) {
            for (int32_t i = 0; i < Entries(count); ++i) {
                expected[static_cast<std::size_t>(Entry(table.first, c, i))] =
                    columns[c][static_cast<std::size_t>(i)];
            }
        }
    }

    // The block as expected, except for the words the call writes outside the table.
    ::testing::AssertionResult TableIs(std::vector<int32_t> expected) {
        const std::vector<int32_t> actual = block.Snapshot();
        for (const int32_t w : GetParam().alsoWritten) {
            expected[static_cast<std::size_t>(w)] = actual[static_cast<std::size_t>(w)];
        }
        return BlockIs(expected, actual);
    }
};

// Count 600 writes entries 0 to 511, so the last word written is entry 511 of the last column,
// the word right before the count word; nothing from the count word on changes but the count.
// The block's old count is 0 before every call: the entries follow the new count, which is
// stored before them.
TEST_P(TableSetterTest, StoresTheCountAsGivenAndCopiesEntriesBelowItAndBelow512) {
    for (const int32_t count : Counts) {
        SCOPED_TRACE("count " + std::to_string(count));
        block.FillPattern();
        block.Store(GetParam().countWord, 0);
        std::vector<int32_t> expected = PatternBlock();
        Publish(count, 0x31, expected);
        EXPECT_TRUE(TableIs(expected));
    }
}

TEST_P(TableSetterTest, SmallerCountLeavesTheEntriesAboveItAsTheyWere) {
    block.FillPattern();
    std::vector<int32_t> expected = PatternBlock();
    Publish(5, 0x31, expected);
    Publish(3, 0x32, expected);  // entries 3 and 4 keep the values of tag 0x31
    EXPECT_TRUE(TableIs(expected));
}

INSTANTIATE_TEST_SUITE_P(AllTableSetters, TableSetterTest, ::testing::ValuesIn(TableSetters()),
                         [](const auto& c) { return std::string(c.param.name); });

// ---- Getters

struct TableGetter {
    const char* name;
    int32_t first;
    int32_t columns;
    int32_t countWord;
    std::function<int32_t(int32_t*, int32_t* const*)> call;

    // Names the case in gtest messages, instead of a dump of its bytes.
    friend void PrintTo(const TableGetter& c, std::ostream* os) { *os << c.name; }
};

std::vector<TableGetter> TableGetters() {
    using namespace words;
    return {
        {"VisionAddressTable", VisionAddressTable, 4, VisionAddressCount,
         [](int32_t* count, int32_t* const* c) {
             int32_t info[4];
             return GetVisionAddressResult(count, &info[0], &info[1], &info[2], &info[3], c[0],
                                           c[1], c[2], c[3]);
         }},
        {"BTAlignResultTable", BTAlignResultTable, 3, BTAlignResultCount,
         [](int32_t* count, int32_t* const* c) {
             return GetBTVisionAlignResult(count, c[0], c[1], c[2]);
         }},
    };
}

class TableGetterTest : public ExchangeTest, public ::testing::WithParamInterface<TableGetter> {};

// Hostile counts (514, 600, two thousand million) are reported as held, and no array element at
// 512 or above is written. Arrays of exactly 512 heap elements let AddressSanitizer catch an
// overrun; arrays with eight guard elements beyond 512 show it without the sanitizer.
TEST_P(TableGetterTest, ReportsTheCountAsHeldAndFillsOnlyEntriesBelowItAndBelow512) {
    const TableGetter& table = GetParam();
    const int32_t counts[] = {0, -1, INT32_MIN, 1, 3, 511, 512, 514, 600, 2000000000, INT32_MAX};
    constexpr std::size_t Guards = 8;
    for (const int32_t count : counts) {
        SCOPED_TRACE("count " + std::to_string(count));
        block.FillPattern();
        block.Store(table.countWord, count);
        const std::vector<int32_t> before = block.Snapshot();

        const std::size_t exact = static_cast<std::size_t>(Capacity);
        for (const std::size_t size : {exact, exact + Guards}) {
            std::vector<int32_t> columns[4];
            int32_t* pointers[4] = {nullptr, nullptr, nullptr, nullptr};
            for (int32_t c = 0; c < table.columns; ++c) {
                columns[c].assign(size, Sentinel);
                pointers[c] = columns[c].data();
            }
            int32_t reported = Sentinel;
            EXPECT_EQ(table.call(&reported, pointers), 0);
            EXPECT_EQ(reported, count);
            for (int32_t c = 0; c < table.columns; ++c) {
                for (std::size_t i = 0; i < size; ++i) {
                    const int32_t index = static_cast<int32_t>(i);
                    const int32_t want =
                        index < Entries(count) ? Pattern(Entry(table.first, c, index)) : Sentinel;
                    if (columns[c][i] != want) {
                        ADD_FAILURE() << "column " << c << " element " << i << " is "
                                      << columns[c][i] << ", expected " << want;
                        break;
                    }
                }
            }
        }
        if (count <= 0) {
            // The arrays are not touched, so they may be null.
            int32_t* none[4] = {nullptr, nullptr, nullptr, nullptr};
            int32_t reported = Sentinel;
            EXPECT_EQ(table.call(&reported, none), 0);
            EXPECT_EQ(reported, count);
        }
        EXPECT_TRUE(BlockIs(before, block.Snapshot()));
    }
}

INSTANTIATE_TEST_SUITE_P(AllTableGetters, TableGetterTest, ::testing::ValuesIn(TableGetters()),
                         [](const auto& c) { return std::string(c.param.name); });

// An alignment-result entry at or above the count that the block holds when the entry is read
// comes back as zeros, even below the count reported at the start of the call. To lower the
// count in the middle of the call without a second thread, the caller's column 0 is placed on
// the controller's mapping so that its element 1 is the count word itself: delivering entry 1
// (whose column 0 holds 2) lowers the block's count from 5 to 2, and entries 2 to 4 must then
// read as zeros.
TEST_F(ExchangeTest, AlignResultEntriesAboveTheCountHeldWhenReadAreZeros) {
    using namespace words;
    block.FillPattern();
    block.Store(BTAlignResultCount, 5);
    block.Store(Entry(BTAlignResultTable, 0, 1), 2);
    std::vector<int32_t> column1(static_cast<std::size_t>(Capacity), Sentinel);
    std::vector<int32_t> column2(static_cast<std::size_t>(Capacity), Sentinel);
    int32_t* column0 = block.Address(BTAlignResultCount - 1);

    int32_t reported = Sentinel;
    EXPECT_EQ(GetBTVisionAlignResult(&reported, column0, column1.data(), column2.data()), 0);

    EXPECT_EQ(reported, 5);
    const std::vector<int32_t> expected1 = {Pattern(Entry(BTAlignResultTable, 1, 0)),
                                            Pattern(Entry(BTAlignResultTable, 1, 1)),
                                            0,
                                            0,
                                            0,
                                            Sentinel};
    const std::vector<int32_t> expected2 = {Pattern(Entry(BTAlignResultTable, 2, 0)),
                                            Pattern(Entry(BTAlignResultTable, 2, 1)),
                                            0,
                                            0,
                                            0,
                                            Sentinel};
    EXPECT_EQ(std::vector<int32_t>(column1.begin(), column1.begin() + 6), expected1);
    EXPECT_EQ(std::vector<int32_t>(column2.begin(), column2.begin() + 6), expected2);
    // Column 0 as it landed on the block: entry 0, entry 1 (the new count), then zeros.
    std::vector<int32_t> expectedBlock = PatternBlock();
    const auto at = [&](int32_t w) -> int32_t& {
        return expectedBlock[static_cast<std::size_t>(w)];
    };
    at(BTAlignResultCount - 1) = Pattern(Entry(BTAlignResultTable, 0, 0));
    at(BTAlignResultCount) = 2;
    at(Entry(BTAlignResultTable, 0, 1)) = 2;
    for (int32_t w = BTAlignResultCount + 1; w <= BTAlignResultCount + 3; ++w) {
        at(w) = 0;
    }
    EXPECT_TRUE(BlockIs(expectedBlock, block.Snapshot()));
}

}  // namespace
}  // namespace vekps::test
