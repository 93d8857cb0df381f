// Where every setter and getter meets the block: each setter changes exactly the words of its
// field, each to the value that belongs there, and each getter delivers the words at its raw
// offsets and leaves the block as it was.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "exchange/block_words.h"
#include "exchange/exchange_fixture.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

using words::Entry;

// One setter call and every word it must leave changed, with the value it must hold.
struct SetterCase {
    // Doubles as the test's name suffix at the instantiation below, so it must be unique in the
    // list and hold only letters, digits and underscores, as gtest demands.
    const char* name;
    // Deferred, because the list is built while gtest registers its tests, before a fixture has
    // prepared a block. Returns the setter's own status.
    std::function<int32_t()> call;
    // Pairs of word number and value. The test applies them in order and uses the word as an index
    // without a check, so it must lie inside the block; of two pairs for one word the later wins.
    std::vector<std::pair<int32_t, int32_t>> writes;

    // Names the case in gtest messages, instead of a dump of its bytes.
    friend void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }
};

// The words first to first + count - 1, each holding Given() of itself.
void AddGiven(std::vector<std::pair<int32_t, int32_t>>& writes, int32_t first, int32_t count) {
    // The value follows from the word number alone, so a case passes Given(w) as an argument and
    // lists word w here, and the two agree. A count of 0 adds nothing.
    for (int32_t w = first; w < first + count; ++w) {
        writes.emplace_back(w, Given(w));
    }
}

// Entries 0 to entries - 1 of every column of a table, plus its count word.
void AddTable(std::vector<std::pair<int32_t, int32_t>>& writes, int32_t first, int32_t columns,
              int32_t entries, int32_t countWord) {
    // A column is a run of consecutive words, so only its start needs Entry(). The words behind
    // the given entries are not listed, which means that the setter must leave them alone.
    for (int32_t c = 0; c < columns; ++c) {
        AddGiven(writes, Entry(first, c, 0), entries);
    }
    // The count word holds the plain number of entries, not Given() of itself.
    writes.emplace_back(countWord, entries);
}

// Builds the cases for SetterLayoutTest. Each argument is Given() of the word where it belongs, so
// the call itself states the mapping from arguments to words; values that the setter adds by
// itself are listed by hand.
std::vector<SetterCase> SetterCases() {
    using namespace words;
    // These arrays are static because the calls below use them without a capture and run long
    // after this function has returned. As plain locals, their data() pointers would dangle by
    // then.
    static const std::vector<int32_t> a[4] = {
        GivenColumn(NextDieTableA, 0), GivenColumn(NextDieTableA, 1), GivenColumn(NextDieTableA, 2),
        GivenColumn(NextDieTableA, 3)};
    static const std::vector<int32_t> b[4] = {
        GivenColumn(NextDieTableB, 0), GivenColumn(NextDieTableB, 1), GivenColumn(NextDieTableB, 2),
        GivenColumn(NextDieTableB, 3)};
    static const std::vector<int32_t> refPos[3] = {GivenColumn(BTRefPosTable, 0),
                                                   GivenColumn(BTRefPosTable, 1),
                                                   GivenColumn(BTRefPosTable, 2)};
    static const std::vector<int32_t> frames[2] = {GivenColumn(TargetBinFrameTable, 0),
                                                   GivenColumn(TargetBinFrameTable, 1)};
    // The value that belongs in parameter word k. The lambda is a local, so the call that uses it
    // captures it by copy.
    const auto param = [](int32_t k) { return Given(NextDieParam + k); };

    std::vector<SetterCase> cases;
    {
        // The parameter arguments come in the order 0, 3, 4, 1, 2, 7, 5, 6.
        SetterCase c{"SetNextDie",
                     [param] {
                         // For example, the sixth argument is param(3) and belongs in word
                         // NextDieParam + 3, while the eighth is param(1). A setter that stored
                         // its arguments in plain order would put the value meant for word 3 into
                         // word 1. The tables get different counts, 2 and 3, so that mixing them
                         // up shows as well.
                         return SetNextDie(Given(NextDie), Given(NextDie + 1), Given(NextDie + 2),
                                           Given(NextDie + 3), param(0), param(3), param(4),
                                           param(1), param(2), param(7), param(5), param(6), 2,
                                           a[0].data(), a[1].data(), a[2].data(), a[3].data(), 3,
                                           b[0].data(), b[1].data(), b[2].data(), b[3].data());
                     },
                     {}};
        // In all 35 words change: 4 of NextDie, the ready word, 8 parameters, 4 * 2 + 1 = 9 for
        // table A and 4 * 3 + 1 = 13 for table B.
        AddGiven(c.writes, NextDie, 4);
        // No argument carries the ready flag; the setter must raise it to 1 by itself.
        c.writes.emplace_back(NextDieReady, 1);
        AddGiven(c.writes, NextDieParam, 8);
        AddTable(c.writes, NextDieTableA, 4, 2, NextDieTableACount);
        AddTable(c.writes, NextDieTableB, 4, 3, NextDieTableBCount);
        cases.push_back(std::move(c));
    }
    {
        // Word 0 of NextDie2 is not an argument: the setter must write 0 there, over the pattern,
        // and its three arguments go to words 1 to 3.
        SetterCase c{"SetNextDie2",
                     [] {
                         return SetNextDie2(Given(NextDie2 + 1), Given(NextDie2 + 2),
                                            Given(NextDie2 + 3));
                     },
                     {{NextDie2, 0}}};
        AddGiven(c.writes, NextDie2 + 1, 3);
        cases.push_back(std::move(c));
    }
    {
        SetterCase c{
            "SetNextIndexDieLoc",
            [] { return SetNextIndexDieLoc(Given(NextIndexDieLoc), Given(NextIndexDieLoc + 1)); },
            {}};
        // Both arguments go to consecutive words in argument order, and no ready or count word
        // comes with them.
        AddGiven(c.writes, NextIndexDieLoc, 2);
        cases.push_back(std::move(c));
    }
    {
        SetterCase c{"SetNextBin",
                     [] {
                         return SetNextBin(Given(NextBin), Given(NextBin + 1), Given(NextBin + 2),
                                           Given(NextBin + 3), Given(NextBin + 4),
                                           Given(NextBin + 5));
                     },
                     {}};
        // The six arguments fill words 0 to 5 of NextBin.
        AddGiven(c.writes, NextBin, 6);
        // The last two words have no argument and must be cleared. A setter that skipped them
        // would leave the old pattern there and fail the comparison.
        c.writes.emplace_back(NextBin + 6, 0);
        c.writes.emplace_back(NextBin + 7, 0);
        // As with SetNextDie, the setter raises the ready word itself.
        c.writes.emplace_back(NextBinReady, 1);
        cases.push_back(std::move(c));
    }
    // A field of one word needs no helper: its single pair stands in the initializer.
    cases.push_back({"SetCurrentBinFull",
                     [] { return SetCurrentBinFull(Given(CurrentBinFull)); },
                     {{CurrentBinFull, Given(CurrentBinFull)}}});
    {
        SetterCase c{"SetChangeBinData",
                     [] {
                         return SetChangeBinData(Given(ChangeBinData), Given(ChangeBinData + 1),
                                                 Given(ChangeBinData + 2),
                                                 Given(ChangeBinData + 3));
                     },
                     {}};
        AddGiven(c.writes, ChangeBinData, 4);
        cases.push_back(std::move(c));
    }
    {
        SetterCase c{"SetTargetBinFrameList",
                     [] { return SetTargetBinFrameList(2, frames[0].data(), frames[1].data()); },
                     {}};
        // Two columns of two entries and the count word, 2 * 2 + 1 = 5 words.
        AddTable(c.writes, TargetBinFrameTable, 2, 2, TargetBinFrameCount);
        cases.push_back(std::move(c));
    }
    {
        SetterCase c{"SetCurrentPreloadBinData",
                     [] {
                         return SetCurrentPreloadBinData(Given(CurrentPreloadBinData),
                                                         Given(CurrentPreloadBinData + 1));
                     },
                     {}};
        AddGiven(c.writes, CurrentPreloadBinData, 2);
        cases.push_back(std::move(c));
    }
    {
        SetterCase c{"SetNextPreloadBinData",
                     [] {
                         return SetNextPreloadBinData(Given(NextPreloadBinData),
                                                      Given(NextPreloadBinData + 1));
                     },
                     {}};
        AddGiven(c.writes, NextPreloadBinData, 2);
        cases.push_back(std::move(c));
    }
    {
        SetterCase c{"SetBTVisionAlignRefPos",
                     [] {
                         return SetBTVisionAlignRefPos(3, refPos[0].data(), refPos[1].data(),
                                                       refPos[2].data());
                     },
                     {}};
        // Three columns of three entries and the count word, 3 * 3 + 1 = 10 words. The reference
        // positions and their count lie in separate fields, so the count word is passed on its
        // own.
        AddTable(c.writes, BTRefPosTable, 3, 3, BTRefPosCount);
        cases.push_back(std::move(c));
    }
    cases.push_back({"SetBTAlignCalParameters",
                     [] { return SetBTAlignCalParameters(Given(BTAlignCalParameters)); },
                     {{BTAlignCalParameters, Given(BTAlignCalParameters)}}});
    cases.push_back({"SetBTAlignParameters",
                     [] { return SetBTAlignParameters(Given(BTAlignParameters)); },
                     {{BTAlignParameters, Given(BTAlignParameters)}}});
    {
        SetterCase c{
            "SetDiePitch", [] { return SetDiePitch(Given(DiePitch), Given(DiePitch + 1)); }, {}};
        AddGiven(c.writes, DiePitch, 2);
        cases.push_back(std::move(c));
    }
    {
        SetterCase c{"SetDebugParameters",
                     [] {
                         return SetDebugParameters(
                             Given(DebugParameters), Given(DebugParameters + 1),
                             Given(DebugParameters + 2), Given(DebugParameters + 3),
                             Given(DebugParameters + 4), Given(DebugParameters + 5));
                     },
                     {}};
        // The six arguments map one to one to words 0 to 5, unlike the parameters of SetNextDie.
        AddGiven(c.writes, DebugParameters, 6);
        cases.push_back(std::move(c));
    }
    {
        SetterCase c{"SetPrescanDatas",
                     [] {
                         return SetPrescanDatas(Given(PrescanDatas), Given(PrescanDatas + 1),
                                                Given(PrescanDatas + 2));
                     },
                     {}};
        AddGiven(c.writes, PrescanDatas, 3);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Joins the exchange fixture with a SetterCase parameter, so that each case runs as a test of its
// own on a freshly filled block.
class SetterLayoutTest : public ExchangeTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(SetterLayoutTest, ChangesExactlyTheWordsOfItsField) {
    // Every word gets a known value before the call, otherwise a stray write could not be told
    // from what was there before.
    block.FillPattern();
    // The expected block starts as the same pattern and then takes the listed writes, so a word
    // that no pair names is expected unchanged.
    std::vector<int32_t> expected = PatternBlock();
    for (const auto& [word, value] : GetParam().writes) {
        expected[static_cast<std::size_t>(word)] = value;
    }

    // The call must come after the fill, which would overwrite its result, and before the
    // snapshot.
    EXPECT_EQ(GetParam().call(), 0);

    // Comparing the whole block, not only the listed words, is what proves that the setter wrote
    // nowhere else.
    EXPECT_TRUE(BlockIs(expected, block.Snapshot()));
}

// The name function makes each case selectable by its setter, for example
// AllSetters/SetterLayoutTest.ChangesExactlyTheWordsOfItsField/SetDiePitch.
INSTANTIATE_TEST_SUITE_P(AllSetters, SetterLayoutTest, ::testing::ValuesIn(SetterCases()),
                         [](const auto& c) { return std::string(c.param.name); });

// One getter call: the words planted first (counts, so that a table is read at all), the call,
// which returns everything it delivered in argument order, and what that must be.
struct GetterCase {
    const char* name;
    // Pairs of word number and value, stored over the pattern before the call. Empty for a getter
    // that reads no table.
    std::vector<std::pair<int32_t, int32_t>> plant;
    std::function<std::vector<int32_t>()> call;
    // Has one element for each value that the call returns, including a Sentinel for each table
    // element that the getter must not touch.
    std::vector<int32_t> expected;

    // Names the case in gtest messages, instead of a dump of its bytes.
    friend void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }
};

// Pattern() of the words first to first + count - 1.
std::vector<int32_t> PatternOf(int32_t first, int32_t count) {
    // The counterpart of AddGiven for getters: they read what FillPattern() left in the block, so
    // the expected values come from Pattern() and not from Given().
    std::vector<int32_t> values;
    for (int32_t w = first; w < first + count; ++w) {
        values.push_back(Pattern(w));
    }
    return values;
}

// Joins the parts in the order given. A part written as {3} is a vector with the one element 3,
// not one of three elements, which is how counts and sentinels slip in between the runs of words.
std::vector<int32_t> Concat(std::initializer_list<std::vector<int32_t>> parts) {
    std::vector<int32_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The index pack turns one vector into separate output pointers: for K = 0, 1 the call becomes
// getter(&out[0], &out[1]).
template <typename Getter, std::size_t... K>
std::vector<int32_t> DeliverInto(Getter getter, std::index_sequence<K...>) {
    // An output that the getter never writes comes back as the Sentinel.
    std::vector<int32_t> out(sizeof...(K), Sentinel);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so does not
    // compile in a function that returns a vector.
    EXPECT_EQ(getter(&out[K]...), 0);
    return out;
}

// Calls a getter of N single words with outputs that hold the sentinel, and returns them.
template <std::size_t N, typename Getter>
std::vector<int32_t> Deliver(Getter getter) {
    // N is given by hand and must equal the getter's number of parameters, or the call does not
    // compile; the getter's type is deduced.
    return DeliverInto(getter, std::make_index_sequence<N>{});
}

// Builds the cases for GetterLayoutTest. Most fields are expected as consecutive words through
// PatternOf(); a table getter also needs its count planted and its columns checked past the last
// entry.
std::vector<GetterCase> GetterCases() {
    using namespace words;
    // With a count of 3, the getters deliver entries 0 to 2 and leave element 3 alone; the test
    // passes four elements per column to see that.
    constexpr std::size_t Shown = 4;
    std::vector<GetterCase> cases;
    cases.push_back({"GetNextIndexDieResule",
                     {},
                     [] { return Deliver<1>(GetNextIndexDieResule); },
                     PatternOf(NextIndexDieResult, 1)});
    cases.push_back({"GetVisionAddressResult",
                     {{VisionAddressCount, 3}},
                     [] {
                         // The five single outputs come first: the count, then the four words of
                         // VisionAddressInfo. Four columns of four elements follow, 5 + 4 * 4 = 21
                         // values in all.
                         std::vector<int32_t> out(5, Sentinel);
                         std::vector<int32_t> columns[4];
                         for (auto& column : columns) {
                             // Each column has room for a full table although only three entries
                             // are due, so a getter that copied too many would still write inside
                             // the vector and show up as a wrong element 3.
                             column.assign(static_cast<std::size_t>(Capacity), Sentinel);
                         }
                         EXPECT_EQ(
                             GetVisionAddressResult(&out[0], &out[1], &out[2], &out[3], &out[4],
                                                    columns[0].data(), columns[1].data(),
                                                    columns[2].data(), columns[3].data()),
                             0);
                         for (const auto& column : columns) {
                             out.insert(out.end(), column.begin(), column.begin() + Shown);
                         }
                         return out;
                     },
                     Concat({{3},
                             PatternOf(VisionAddressInfo, 4),
                             PatternOf(Entry(VisionAddressTable, 0, 0), 3),
                             {Sentinel},
                             PatternOf(Entry(VisionAddressTable, 1, 0), 3),
                             {Sentinel},
                             PatternOf(Entry(VisionAddressTable, 2, 0), 3),
                             {Sentinel},
                             PatternOf(Entry(VisionAddressTable, 3, 0), 3),
                             {Sentinel}})});
    // The six outputs are not consecutive words: they come from offsets 0, 4, 5, 6, 7 and 12 of
    // SortStatus, so PatternOf() cannot describe them and each word is listed.
    cases.push_back({"GetSortStatus",
                     {},
                     [] { return Deliver<6>(GetSortStatus); },
                     {Pattern(SortStatus), Pattern(SortStatus + 4), Pattern(SortStatus + 5),
                      Pattern(SortStatus + 6), Pattern(SortStatus + 7), Pattern(SortStatus + 12)}});
    cases.push_back(
        {"GetAbortBinID", {}, [] { return Deliver<1>(GetAbortBinID); }, PatternOf(AbortBinID, 1)});
    cases.push_back({"GetChangeBinData",
                     {},
                     [] { return Deliver<4>(GetChangeBinData); },
                     PatternOf(ChangeBinData, 4)});
    cases.push_back({"GetTargetBinData",
                     {},
                     [] { return Deliver<2>(GetTargetBinData); },
                     PatternOf(TargetBinData, 2)});
    cases.push_back({"GetClearBinMiniDieCount",
                     {},
                     [] { return Deliver<1>(GetClearBinMiniDieCount); },
                     PatternOf(ClearBinMiniDieCount, 1)});
    cases.push_back({"GetCurrentPreloadBinData",
                     {},
                     [] { return Deliver<2>(GetCurrentPreloadBinData); },
                     PatternOf(CurrentPreloadBinData, 2)});
    cases.push_back({"GetNextPreloadBinData",
                     {},
                     [] { return Deliver<2>(GetNextPreloadBinData); },
                     PatternOf(NextPreloadBinData, 2)});
    // The count is the only single output here, so the result has 1 + 3 * 4 = 13 values: the
    // count, then for each column three entries and the untouched fourth element.
    cases.push_back({"GetBTVisionAlignResult",
                     {{BTAlignResultCount, 3}},
                     [] {
                         std::vector<int32_t> out(1, Sentinel);
                         std::vector<int32_t> columns[3];
                         for (auto& column : columns) {
                             column.assign(static_cast<std::size_t>(Capacity), Sentinel);
                         }
                         EXPECT_EQ(GetBTVisionAlignResult(&out[0], columns[0].data(),
                                                          columns[1].data(), columns[2].data()),
                                   0);
                         for (const auto& column : columns) {
                             out.insert(out.end(), column.begin(), column.begin() + Shown);
                         }
                         return out;
                     },
                     Concat({{3},
                             PatternOf(Entry(BTAlignResultTable, 0, 0), 3),
                             {Sentinel},
                             PatternOf(Entry(BTAlignResultTable, 1, 0), 3),
                             {Sentinel},
                             PatternOf(Entry(BTAlignResultTable, 2, 0), 3),
                             {Sentinel}})});
    cases.push_back({"GetBTAlignCalParameters",
                     {},
                     [] { return Deliver<1>(GetBTAlignCalParameters); },
                     PatternOf(BTAlignCalParameters, 1)});
    cases.push_back({"GetBTAlignParameters",
                     {},
                     [] { return Deliver<1>(GetBTAlignParameters); },
                     PatternOf(BTAlignParameters, 1)});
    cases.push_back(
        {"GetDiePitch", {}, [] { return Deliver<2>(GetDiePitch); }, PatternOf(DiePitch, 2)});
    cases.push_back({"GetDebugParameters",
                     {},
                     [] { return Deliver<6>(GetDebugParameters); },
                     PatternOf(DebugParameters, 6)});
    cases.push_back({"GetPrescanDatas",
                     {},
                     [] { return Deliver<3>(GetPrescanDatas); },
                     PatternOf(PrescanDatas, 3)});
    return cases;
}

// A class separate from SetterLayoutTest, because a parameterized fixture is tied to one parameter
// type.
class GetterLayoutTest : public ExchangeTest, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(GetterLayoutTest, DeliversTheWordsOfItsFieldAndWritesNothing) {
    block.FillPattern();
    std::vector<int32_t> expectedBlock = PatternBlock();
    for (const auto& [word, value] : GetParam().plant) {
        // A planted word goes into both the block and the expected copy. Stored in the block
        // alone, it would look like a write by the getter in the last check.
        block.Store(word, value);
        expectedBlock[static_cast<std::size_t>(word)] = value;
    }

    // Compares length and order too, so outputs delivered in the wrong argument order fail here.
    EXPECT_EQ(GetParam().call(), GetParam().expected);

    // Covers the whole block, the planted count words included: a getter may not reset a count or
    // a flag when it reads.
    EXPECT_TRUE(BlockIs(expectedBlock, block.Snapshot()));
}

INSTANTIATE_TEST_SUITE_P(AllGetters, GetterLayoutTest, ::testing::ValuesIn(GetterCases()),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace vekps::test
