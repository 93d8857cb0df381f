// The drain's decoder against the library itself: each of the thirty setters and getters is
// called through the shipped library with a journal laid out by the drain, and the items that
// the drain decodes from its record are checked against a table written out by hand (place,
// words and order), with the controller's words placed by raw offsets (block_words.h), not by
// the field table that the decoder uses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controller/controller_link.h"
#include "controller/trace/journal_drain.h"
#include "exchange/block_words.h"
#include "link/journal_layout.h"
#include "rtapi.h"
#include "support/test_support.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

using vekctl::JournalEvent;
using Kind = JournalEvent::Kind;
namespace w = words;

// The word that the controller leaves at word `at` before a getter.
constexpr int32_t V(int32_t at) {
    return static_cast<int32_t>(0x6E000000u | static_cast<uint32_t>(at));
}

struct Expected {
    char access;  // 'r' or 'w'
    std::string place;
    std::vector<int32_t> words;
};

std::string Describe(const vekctl::trace::JournalItem& item) {
    std::string text = item.access == vekctl::trace::JournalAccess::Read ? "r " : "w ";
    text += item.item.Text() + " =";
    for (int32_t word : item.words) {
        text += ' ' + std::to_string(word);
    }
    return text;
}
std::string Describe(const Expected& item) {
    std::string text = std::string(1, item.access) + ' ' + item.place + " =";
    for (int32_t word : item.words) {
        text += ' ' + std::to_string(word);
    }
    return text;
}

// Record words 0..count-1 of a field at `first`, read from the controller's pattern.
std::vector<Expected> ReadWords(const std::string& field, int32_t first, int32_t count) {
    std::vector<Expected> items;
    for (int32_t k = 0; k < count; ++k) {
        items.push_back({'r', field + "[" + std::to_string(k) + "]", {V(first + k)}});
    }
    return items;
}
std::vector<Expected> WriteWords(const std::string& field, std::vector<int32_t> values) {
    std::vector<Expected> items;
    for (std::size_t k = 0; k < values.size(); ++k) {
        items.push_back({'w', field + "[" + std::to_string(k) + "]", {values[k]}});
    }
    return items;
}
// Entry i of a table's columns at `first`, read from the controller's pattern.
Expected ReadEntry(const std::string& table, int32_t first, int32_t columns, int32_t i) {
    Expected item{'r', table + "[" + std::to_string(i) + "]", {}};
    for (int32_t c = 0; c < columns; ++c) {
        item.words.push_back(V(w::Entry(first, c, i)));
    }
    return item;
}
std::vector<Expected> Join(std::vector<std::vector<Expected>> parts) {
    std::vector<Expected> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct Case {
    const char* call;
    std::function<void()> run;
    std::vector<Expected> items;
};

// The columns a setter is given: column c of entry i is 100 * (c + 1) + i, with a tag.
std::vector<int32_t> Column(int32_t tag, int32_t c) {
    std::vector<int32_t> column(512);
    for (std::size_t i = 0; i < column.size(); ++i) {
        column[i] = tag * 10000 + 100 * (c + 1) + static_cast<int32_t>(i);
    }
    return column;
}

std::vector<Case> Cases() {
    static const auto a0 = Column(1, 0), a1 = Column(1, 1), a2 = Column(1, 2), a3 = Column(1, 3);
    static const auto b0 = Column(2, 0), b1 = Column(2, 1), b2 = Column(2, 2), b3 = Column(2, 3);
    static int32_t out[16][4];
    static int32_t col[4][512];
    const auto entry = [](const std::vector<std::vector<int32_t>>& columns, std::size_t i) {
        std::vector<int32_t> words;
        for (const auto& column : columns) {
            words.push_back(column[i]);
        }
        return words;
    };
    return {
        // ---- Getters: the controller's words as the pattern left them.
        {"GetAbortBinID",
         [] { GetAbortBinID(&out[0][0]); },
         {{'r', "AbortBinID", {V(w::AbortBinID)}}}},
        {"GetBTAlignCalParameters",
         [] { GetBTAlignCalParameters(&out[0][0]); },
         {{'r', "BTAlignCalParameters", {V(w::BTAlignCalParameters)}}}},
        {"GetBTAlignParameters",
         [] { GetBTAlignParameters(&out[0][0]); },
         {{'r', "BTAlignParameters", {V(w::BTAlignParameters)}}}},
        {"GetBTVisionAlignResult",
         [] { GetBTVisionAlignResult(&out[0][0], col[0], col[1], col[2]); },
         {{'r', "BTAlignResultCount", {2}},
          ReadEntry("BTAlignResultTable", w::BTAlignResultTable, 3, 0),
          ReadEntry("BTAlignResultTable", w::BTAlignResultTable, 3, 1)}},
        {"GetChangeBinData",
         [] { GetChangeBinData(&out[0][0], &out[0][1], &out[0][2], &out[0][3]); },
         ReadWords("ChangeBinData", w::ChangeBinData, 4)},
        {"GetClearBinMiniDieCount",
         [] { GetClearBinMiniDieCount(&out[0][0]); },
         {{'r', "ClearBinMiniDieCount", {V(w::ClearBinMiniDieCount)}}}},
        {"GetCurrentPreloadBinData", [] { GetCurrentPreloadBinData(&out[0][0], &out[0][1]); },
         ReadWords("CurrentPreloadBinData", w::CurrentPreloadBinData, 2)},
        {"GetDebugParameters",
         [] {
             GetDebugParameters(&out[0][0], &out[0][1], &out[0][2], &out[0][3], &out[1][0],
                                &out[1][1]);
         },
         ReadWords("DebugParameters", w::DebugParameters, 6)},
        {"GetDiePitch", [] { GetDiePitch(&out[0][0], &out[0][1]); },
         ReadWords("DiePitch", w::DiePitch, 2)},
        {"GetNextIndexDieResule",
         [] { GetNextIndexDieResule(&out[0][0]); },
         {{'r', "NextIndexDieResult", {V(w::NextIndexDieResult)}}}},
        {"GetNextPreloadBinData", [] { GetNextPreloadBinData(&out[0][0], &out[0][1]); },
         ReadWords("NextPreloadBinData", w::NextPreloadBinData, 2)},
        {"GetPrescanDatas", [] { GetPrescanDatas(&out[0][0], &out[0][1], &out[0][2]); },
         ReadWords("PrescanDatas", w::PrescanDatas, 3)},
        {"GetSortStatus",
         [] {
             GetSortStatus(&out[0][0], &out[0][1], &out[0][2], &out[0][3], &out[1][0], &out[1][1]);
         },
         {{'r', "SortStatus[0]", {V(w::SortStatus + 0)}},
          {'r', "SortStatus[4]", {V(w::SortStatus + 4)}},
          {'r', "SortStatus[5]", {V(w::SortStatus + 5)}},
          {'r', "SortStatus[6]", {V(w::SortStatus + 6)}},
          {'r', "SortStatus[7]", {V(w::SortStatus + 7)}},
          {'r', "SortStatus[12]", {V(w::SortStatus + 12)}}}},
        {"GetTargetBinData", [] { GetTargetBinData(&out[0][0], &out[0][1]); },
         ReadWords("TargetBinData", w::TargetBinData, 2)},
        {"GetVisionAddressResult",
         [] {
             GetVisionAddressResult(&out[0][0], &out[1][0], &out[1][1], &out[1][2], &out[1][3],
                                    col[0], col[1], col[2], col[3]);
         },
         Join({ReadWords("VisionAddressInfo", w::VisionAddressInfo, 4),
               {{'r', "VisionAddressCount", {3}},
                ReadEntry("VisionAddressTable", w::VisionAddressTable, 4, 0),
                ReadEntry("VisionAddressTable", w::VisionAddressTable, 4, 1),
                ReadEntry("VisionAddressTable", w::VisionAddressTable, 4, 2)}})},
        // ---- Setters: their arguments, as stored.
        {"SetBTAlignCalParameters",
         [] { SetBTAlignCalParameters(-7); },
         {{'w', "BTAlignCalParameters", {-7}}}},
        {"SetBTAlignParameters",
         [] { SetBTAlignParameters(8); },
         {{'w', "BTAlignParameters", {8}}}},
        {"SetBTVisionAlignRefPos",
         [] { SetBTVisionAlignRefPos(2, a0.data(), a1.data(), a2.data()); },
         {{'w', "BTRefPosCount", {2}},
          {'w', "BTRefPosTable[0]", entry({a0, a1, a2}, 0)},
          {'w', "BTRefPosTable[1]", entry({a0, a1, a2}, 1)}}},
        {"SetChangeBinData", [] { SetChangeBinData(1, 2, 3, 4); },
         WriteWords("ChangeBinData", {1, 2, 3, 4})},
        {"SetCurrentBinFull", [] { SetCurrentBinFull(1); }, {{'w', "CurrentBinFull", {1}}}},
        {"SetCurrentPreloadBinData", [] { SetCurrentPreloadBinData(21, 22); },
         WriteWords("CurrentPreloadBinData", {21, 22})},
        {"SetDebugParameters", [] { SetDebugParameters(31, 32, 33, 34, 35, 36); },
         WriteWords("DebugParameters", {31, 32, 33, 34, 35, 36})},
        {"SetDiePitch", [] { SetDiePitch(41, -42); }, WriteWords("DiePitch", {41, -42})},
        {"SetNextBin", [] { SetNextBin(51, 52, 53, 54, 55, 56); },
         Join({WriteWords("NextBin", {51, 52, 53, 54, 55, 56, 0, 0}),
               {{'w', "NextBinReady", {1}}}})},
        {"SetNextDie2", [] { SetNextDie2(61, 62, 63); }, WriteWords("NextDie2", {0, 61, 62, 63})},
        {"SetNextDie",
         // Parameters in the order of the arguments: 0, 3, 4, 1, 2, 7, 5, 6.
         [] {
             SetNextDie(71, 72, 73, 74, 800, 803, 804, 801, 802, 807, 805, 806, 2, a0.data(),
                        a1.data(), a2.data(), a3.data(), 1, b0.data(), b1.data(), b2.data(),
                        b3.data());
         },
         Join({WriteWords("NextDie", {71, 72, 73, 74}),
               {{'w', "NextDieParam[0]", {800}},
                {'w', "NextDieParam[1]", {801}},
                {'w', "NextDieParam[2]", {802}},
                {'w', "NextDieParam[3]", {803}},
                {'w', "NextDieParam[4]", {804}},
                {'w', "NextDieParam[7]", {807}},
                {'w', "NextDieParam[5]", {805}},
                {'w', "NextDieParam[6]", {806}},
                {'w', "NextDieTableACount", {2}},
                {'w', "NextDieTableA[0]", entry({a0, a1, a2, a3}, 0)},
                {'w', "NextDieTableA[1]", entry({a0, a1, a2, a3}, 1)},
                {'w', "NextDieTableBCount", {1}},
                {'w', "NextDieTableB[0]", entry({b0, b1, b2, b3}, 0)},
                {'w', "NextDieReady", {1}}}})},
        {"SetNextIndexDieLoc", [] { SetNextIndexDieLoc(91, 92); },
         WriteWords("NextIndexDieLoc", {91, 92})},
        {"SetNextPreloadBinData", [] { SetNextPreloadBinData(93, 94); },
         WriteWords("NextPreloadBinData", {93, 94})},
        {"SetPrescanDatas", [] { SetPrescanDatas(95, 96, 97); },
         WriteWords("PrescanDatas", {95, 96, 97})},
        {"SetTargetBinFrameList",
         [] { SetTargetBinFrameList(3, b0.data(), b1.data()); },
         {{'w', "TargetBinFrameCount", {3}},
          {'w', "TargetBinFrameTable[0]", entry({b0, b1}, 0)},
          {'w', "TargetBinFrameTable[1]", entry({b0, b1}, 1)},
          {'w', "TargetBinFrameTable[2]", entry({b0, b1}, 2)}}},
    };
}

// Every event that the drain has for now.
std::vector<JournalEvent> DrainAll(vekctl::JournalDrain& drain) {
    std::vector<JournalEvent> events;
    while (drain.Poll(events, SIZE_MAX) != 0) {
    }
    return events;
}

class JournalDrainTest : public ::testing::Test {
  protected:
    ScopedNamespace ns_;
};

TEST_F(JournalDrainTest, EveryCallDecodesToTheItemsTheLibraryLoadedOrStored) {
    vekctl::JournalDrain drain;
    ASSERT_EQ(Init(), 0);
    std::vector<JournalEvent> events = DrainAll(drain);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Init);

    // The controller's words: the pattern everywhere, small counts for the two tables read.
    vekctl::ControllerLink controller(vekctl::OpenMode::Control);
    for (int32_t at = 0; at < w::BlockWords; ++at) {
        controller.StoreDataWord(static_cast<uint32_t>(at), V(at));
    }
    controller.StoreDataWord(w::VisionAddressCount, 3);
    controller.StoreDataWord(w::BTAlignResultCount, 2);

    const std::vector<Case> cases = Cases();
    ASSERT_EQ(cases.size(), 30u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        c.run();
        events = DrainAll(drain);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0].kind, Kind::Call);
        std::vector<std::string> got;
        for (const auto& item : events[0].items) {
            EXPECT_EQ(item.call, c.call);
            EXPECT_FALSE(item.outside);
            got.push_back(Describe(item));
        }
        std::vector<std::string> want;
        for (const Expected& item : c.items) {
            want.push_back(Describe(item));
        }
        EXPECT_EQ(got, want);
    }
    Close();
}

TEST_F(JournalDrainTest, HandshakeAndLifeRecordsCarryTheirCodesAndTimes) {
    vekctl::JournalDrain drain;
    ASSERT_EQ(Init(), 0);
    vekctl::ControllerLink controller(vekctl::OpenMode::Control);
    controller.Post(5);
    ASSERT_EQ(Check_Command(), 5);
    Echo_Command(6);
    SetCurrentBinFull(1);
    Close();
    const std::vector<JournalEvent> events = DrainAll(drain);
    ASSERT_EQ(events.size(), 5u);
    const Kind kinds[] = {Kind::Init, Kind::Command, Kind::Echo, Kind::Call, Kind::Close};
    for (std::size_t k = 0; k < events.size(); ++k) {
        EXPECT_EQ(events[k].kind, kinds[k]) << k;
    }
    EXPECT_EQ(events[1].code, 5);
    EXPECT_EQ(events[2].code, 6);
    EXPECT_LE(events[0].ns, events[1].ns);
    EXPECT_LE(events[1].ns, events[2].ns);
    EXPECT_LE(events[2].ns, events[4].ns);
    EXPECT_GT(events[0].ns, 0);
}

// A recorder that leaves records undrained (a replay ends at its last echo, before the path
// server's Close), then a path server's Init, and only then a new recorder: the new recorder
// reads the Init, not the old Close that stands at the drain's position in an older epoch.
TEST_F(JournalDrainTest, ARecorderThatComesAfterAnInitReadsItPastWhatTheLastOneLeft) {
    // A handle of the test's keeps the journal between the two recorders: on Windows an object
    // goes with its last handle, as a journal does that no recorder and no library holds.
    RtHandle kept = nullptr;
    {
        vekctl::JournalDrain first;
        void* mapped = nullptr;
        kept = RtOpenSharedMemoryA(RT_SHM_MAP_READ, 0, vekps::journal::JournalMemoryName, &mapped);
        ASSERT_NE(kept, nullptr);
        ASSERT_EQ(Init(), 0);
        ASSERT_EQ(DrainAll(first).size(), 1u);  // the Init
        Close();                                // left in the ring
    }
    ASSERT_EQ(Init(), 0);
    vekctl::JournalDrain second;
    const std::vector<JournalEvent> events = DrainAll(second);
    RtCloseHandle(kept);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, Kind::Init);
    Close();
}

}  // namespace
}  // namespace vekps::test
