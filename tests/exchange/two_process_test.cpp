// The exchange between two processes: a system controller peer, started from this binary and
// using nothing but platform/rtapi.h, fills what it owns and reads what the path server
// published; and a ready word is seen only after everything that it announces.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/block_words.h"
#include "exchange/exchange_fixture.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

using namespace words;

// What the controller leaves at word w: the word's offset under a tag of its own.
constexpr int32_t Sys(int32_t w) {
    return static_cast<int32_t>(0x3C000000u | static_cast<uint32_t>(w));
}

// Long enough for a loaded machine under the sanitizers, short enough that a lost peer ends the
// test instead of hanging it.
constexpr auto WaitLimit = std::chrono::seconds(20);
constexpr int PeerLimitMs = 90000;

// Polls until word w of the block holds value (acquire order, as the ready words are meant to be
// read); false when the limit passes first. It spins for a while before it gives the processor
// away, so that the watcher sees a ready word within a fraction of the time that the path server
// takes to publish a die; a ready word stored too early then meets a half-written die.
bool AwaitWord(const BlockView& block, int32_t w, int32_t value) {
    const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
    for (uint32_t polls = 1; block.LoadAcquire(w) != value; ++polls) {
        if (polls % 4096 == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::yield();
        }
    }
    return true;
}

// ---- What each side owns

// The words the controller writes for the path server to read, with the counts small enough
// that the tables are delivered.
struct Planted {
    int32_t word;
    int32_t value;
};
std::vector<Planted> ControllerWords() {
    std::vector<Planted> planted;
    const auto add = [&](int32_t first, int32_t count) {
        for (int32_t w = first; w < first + count; ++w) {
            planted.push_back({w, Sys(w)});
        }
    };
    add(VisionAddressInfo, 4);
    for (int32_t c = 0; c < 4; ++c) {
        add(Entry(VisionAddressTable, c, 0), 5);
    }
    planted.push_back({VisionAddressCount, 5});
    add(SortStatus, 14);
    add(AbortBinID, 1);
    add(NextIndexDieResult, 1);
    planted.push_back({BTAlignResultCount, 4});
    for (int32_t c = 0; c < 3; ++c) {
        add(Entry(BTAlignResultTable, c, 0), 4);
    }
    add(ChangeBinData, 4);
    add(CurrentPreloadBinData, 2);
    add(NextPreloadBinData, 2);
    add(TargetBinData, 2);
    add(BTAlignCalParameters, 1);
    add(BTAlignParameters, 1);
    add(DiePitch, 2);
    add(ClearBinMiniDieCount, 1);
    add(DebugParameters, 6);
    add(PrescanDatas, 3);
    return planted;
}

// The path server's side: every setter, each value being Given() of the word it belongs in.
void PublishEverything() {
    std::vector<int32_t> a[4], b[4], refPos[3], frames[2];
    for (int32_t c = 0; c < 4; ++c) {
        a[c] = GivenColumn(NextDieTableA, c);
        b[c] = GivenColumn(NextDieTableB, c);
    }
    for (int32_t c = 0; c < 3; ++c) {
        refPos[c] = GivenColumn(BTRefPosTable, c);
    }
    for (int32_t c = 0; c < 2; ++c) {
        frames[c] = GivenColumn(TargetBinFrameTable, c);
    }
    const auto g = [](int32_t w) { return Given(w); };
    const int32_t p = NextDieParam;
    SetNextDie(g(NextDie), g(NextDie + 1), g(NextDie + 2), g(NextDie + 3), g(p), g(p + 3), g(p + 4),
               g(p + 1), g(p + 2), g(p + 7), g(p + 5), g(p + 6), 6, a[0].data(), a[1].data(),
               a[2].data(), a[3].data(), 7, b[0].data(), b[1].data(), b[2].data(), b[3].data());
    SetNextDie2(g(NextDie2 + 1), g(NextDie2 + 2), g(NextDie2 + 3));
    SetCurrentBinFull(g(CurrentBinFull));
    SetNextBin(g(NextBin), g(NextBin + 1), g(NextBin + 2), g(NextBin + 3), g(NextBin + 4),
               g(NextBin + 5));
    SetNextIndexDieLoc(g(NextIndexDieLoc), g(NextIndexDieLoc + 1));
    SetBTVisionAlignRefPos(8, refPos[0].data(), refPos[1].data(), refPos[2].data());
    SetTargetBinFrameList(9, frames[0].data(), frames[1].data());
}

// What the controller must then find: a word that the path server published, or 0 from Init.
std::vector<Planted> PublishedWords() {
    std::vector<Planted> published;
    const auto add = [&](int32_t first, int32_t count) {
        for (int32_t w = first; w < first + count; ++w) {
            published.push_back({w, Given(w)});
        }
    };
    const auto table = [&](int32_t first, int32_t columns, int32_t entries, int32_t countWord) {
        for (int32_t c = 0; c < columns; ++c) {
            add(Entry(first, c, 0), entries);
            published.push_back(
                {Entry(first, c, entries), 0});  // beyond the count: as Init left it
        }
        published.push_back({countWord, entries});
    };
    add(NextDie, 4);
    published.push_back({NextDieReady, 1});
    add(NextDieParam, 8);
    add(CurrentBinFull, 1);
    published.push_back({NextDie2, 0});
    add(NextDie2 + 1, 3);
    table(NextDieTableA, 4, 6, NextDieTableACount);
    table(NextDieTableB, 4, 7, NextDieTableBCount);
    add(NextBin, 6);
    published.push_back({NextBin + 6, 0});
    published.push_back({NextBin + 7, 0});
    published.push_back({NextBinReady, 1});
    add(NextIndexDieLoc, 2);
    table(BTRefPosTable, 3, 8, BTRefPosCount);
    table(TargetBinFrameTable, 2, 9, TargetBinFrameCount);
    return published;
}

VEKPS_PEER_ROLE(controller_fills) {
    RtHandle handle = nullptr;
    const BlockView block = OpenDataBlock(&handle);
    if (!block.Valid()) {
        std::cerr << "controller: no data block\n";
        return 2;
    }
    for (const Planted& planted : ControllerWords()) {
        block.Store(planted.word, planted.value);
    }
    RtCloseHandle(handle);
    return 0;
}

VEKPS_PEER_ROLE(controller_checks) {
    RtHandle handle = nullptr;
    const BlockView block = OpenDataBlock(&handle);
    if (!block.Valid()) {
        std::cerr << "controller: no data block\n";
        return 2;
    }
    int faults = 0;
    for (const Planted& published : PublishedWords()) {
        const int32_t value = block.Load(published.word);
        if (value != published.value && ++faults <= 12) {
            std::cerr << "controller: " << WordName(published.word) << " is " << std::hex << value
                      << ", expected " << published.value << std::dec << '\n';
        }
    }
    RtCloseHandle(handle);
    return faults == 0 ? 0 : 1;
}

TEST_F(ExchangeTest, PathServerReadsWhatTheControllerFilled) {
    PeerProcess controller = PeerProcess::Start("controller_fills");
    ASSERT_EQ(controller.Wait(PeerLimitMs), 0);

    int32_t count = 0, info[4], vision[4][5], align[3][4], status[6], one[14];
    GetVisionAddressResult(&count, &info[0], &info[1], &info[2], &info[3], vision[0], vision[1],
                           vision[2], vision[3]);
    EXPECT_EQ(count, 5);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(info[k], Sys(VisionAddressInfo + k));
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(vision[k][i], Sys(Entry(VisionAddressTable, k, i)));
        }
    }
    GetBTVisionAlignResult(&count, align[0], align[1], align[2]);
    EXPECT_EQ(count, 4);
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(align[c][i], Sys(Entry(BTAlignResultTable, c, i)));
        }
    }
    GetSortStatus(&status[0], &status[1], &status[2], &status[3], &status[4], &status[5]);
    EXPECT_EQ(
        std::vector<int32_t>(status, status + 6),
        (std::vector<int32_t>{Sys(SortStatus), Sys(SortStatus + 4), Sys(SortStatus + 5),
                              Sys(SortStatus + 6), Sys(SortStatus + 7), Sys(SortStatus + 12)}));

    // The single words and small groups, by where they must come from.
    const auto expectRun = [&](const char* name, int32_t first, int32_t n) {
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_EQ(one[k], Sys(first + k)) << name << " word " << k;
        }
    };
    GetAbortBinID(&one[0]);
    expectRun("AbortBinID", AbortBinID, 1);
    GetNextIndexDieResule(&one[0]);
    expectRun("NextIndexDieResult", NextIndexDieResult, 1);
    GetChangeBinData(&one[0], &one[1], &one[2], &one[3]);
    expectRun("ChangeBinData", ChangeBinData, 4);
    GetCurrentPreloadBinData(&one[0], &one[1]);
    expectRun("CurrentPreloadBinData", CurrentPreloadBinData, 2);
    GetNextPreloadBinData(&one[0], &one[1]);
    expectRun("NextPreloadBinData", NextPreloadBinData, 2);
    GetTargetBinData(&one[0], &one[1]);
    expectRun("TargetBinData", TargetBinData, 2);
    GetBTAlignCalParameters(&one[0]);
    expectRun("BTAlignCalParameters", BTAlignCalParameters, 1);
    GetBTAlignParameters(&one[0]);
    expectRun("BTAlignParameters", BTAlignParameters, 1);
    GetDiePitch(&one[0], &one[1]);
    expectRun("DiePitch", DiePitch, 2);
    GetClearBinMiniDieCount(&one[0]);
    expectRun("ClearBinMiniDieCount", ClearBinMiniDieCount, 1);
    GetDebugParameters(&one[0], &one[1], &one[2], &one[3], &one[4], &one[5]);
    expectRun("DebugParameters", DebugParameters, 6);
    GetPrescanDatas(&one[0], &one[1], &one[2]);
    expectRun("PrescanDatas", PrescanDatas, 3);
}

TEST_F(ExchangeTest, ControllerReadsWhatThePathServerPublished) {
    PublishEverything();
    PeerProcess controller = PeerProcess::Start("controller_checks");
    EXPECT_EQ(controller.Wait(PeerLimitMs), 0);
}

// ---- Ready words: a ping-pong over the ready word

// Generation g of an announcement puts g into the upper half of every word and the word's
// place within the announcement into the lower half.
constexpr int32_t Generation(int32_t g, int32_t slot) {
    return (g << 16) | slot;
}
constexpr int32_t DieGenerations = 1000;
constexpr int32_t BinGenerations = 10000;

// Die announcement slots: record 0-3, parameters 4-11, table A 12..., table B after it.
constexpr int32_t ParamSlot = 4;
constexpr int32_t TableASlot = 12;
constexpr int32_t TableBSlot = TableASlot + 4 * Capacity;

// The watcher's half: waits for the ready word, checks every word that it announces against the
// generation that must come next, hands the ready word back with 0. A stale word is reported and
// the ping-pong goes on, so that the path server is never left waiting.
template <typename Check>
int WatchReadyWord(int32_t readyWord, int32_t generations, Check check) {
    RtHandle handle = nullptr;
    const BlockView block = OpenDataBlock(&handle);
    if (!block.Valid()) {
        std::cerr << "watcher: no data block\n";
        return 2;
    }
    int stale = 0;
    for (int32_t g = 1; g <= generations; ++g) {
        if (!AwaitWord(block, readyWord, 1)) {
            std::cerr << "watcher: generation " << g << " never announced\n";
            RtCloseHandle(handle);
            return 3;
        }
        if (const int32_t w = check(block, g); w >= 0 && ++stale <= 5) {
            std::cerr << "watcher: generation " << g << " announced while " << WordName(w)
                      << " held " << std::hex << block.Load(w) << std::dec << '\n';
        }
        block.StoreRelease(readyWord, 0);
    }
    if (stale != 0) {
        std::cerr << "watcher: " << stale << " of " << generations
                  << " generations announced before they were complete\n";
    }
    RtCloseHandle(handle);
    return stale == 0 ? 0 : 1;
}

// The first word that does not belong to generation g, or -1. The words are checked in the
// reverse of the order in which they are published: the last one written is the one that a
// ready word stored too early would most likely announce before its time.
int32_t FirstStaleDieWord(const BlockView& block, int32_t g) {
    const auto stale = [&](int32_t w, int32_t value) { return block.Load(w) != value; };
    if (stale(NextDieTableBCount, Capacity)) {
        return NextDieTableBCount;
    }
    for (int32_t e = 4 * Capacity - 1; e >= 0; --e) {
        if (stale(NextDieTableB + e, Generation(g, TableBSlot + e))) {
            return NextDieTableB + e;
        }
    }
    if (stale(NextDieTableACount, Capacity)) {
        return NextDieTableACount;
    }
    for (int32_t e = 4 * Capacity - 1; e >= 0; --e) {
        if (stale(NextDieTableA + e, Generation(g, TableASlot + e))) {
            return NextDieTableA + e;
        }
    }
    for (int32_t k = 7; k >= 0; --k) {
        if (stale(NextDieParam + k, Generation(g, ParamSlot + k))) {
            return NextDieParam + k;
        }
    }
    for (int32_t k = 3; k >= 0; --k) {
        if (stale(NextDie + k, Generation(g, k))) {
            return NextDie + k;
        }
    }
    return -1;
}

int32_t FirstStaleBinWord(const BlockView& block, int32_t g) {
    for (int32_t k = 7; k >= 0; --k) {
        if (block.Load(NextBin + k) != (k < 6 ? Generation(g, k) : 0)) {
            return NextBin + k;
        }
    }
    return -1;
}

VEKPS_PEER_ROLE(die_watcher) {
    return WatchReadyWord(NextDieReady, DieGenerations, FirstStaleDieWord);
}

VEKPS_PEER_ROLE(bin_watcher) {
    return WatchReadyWord(NextBinReady, BinGenerations, FirstStaleBinWord);
}

TEST_F(ExchangeTest, NextDieReadyIsSeenOnlyAfterTheWholeDie) {
    PeerProcess watcher = PeerProcess::Start("die_watcher");
    std::vector<int32_t> a[4], b[4];
    for (auto& column : a) {
        column.resize(static_cast<std::size_t>(Capacity));
    }
    for (auto& column : b) {
        column.resize(static_cast<std::size_t>(Capacity));
    }
    for (int32_t g = 1; g <= DieGenerations; ++g) {
        ASSERT_TRUE(AwaitWord(block, NextDieReady, 0)) << "generation " << g - 1 << " not taken";
        for (std::size_t c = 0; c < 4; ++c) {
            for (int32_t i = 0; i < Capacity; ++i) {
                const int32_t e = static_cast<int32_t>(c) * Capacity + i;
                a[c][static_cast<std::size_t>(i)] = Generation(g, TableASlot + e);
                b[c][static_cast<std::size_t>(i)] = Generation(g, TableBSlot + e);
            }
        }
        const auto p = [g](int32_t k) { return Generation(g, ParamSlot + k); };
        SetNextDie(Generation(g, 0), Generation(g, 1), Generation(g, 2), Generation(g, 3), p(0),
                   p(3), p(4), p(1), p(2), p(7), p(5), p(6), Capacity, a[0].data(), a[1].data(),
                   a[2].data(), a[3].data(), Capacity, b[0].data(), b[1].data(), b[2].data(),
                   b[3].data());
    }
    EXPECT_EQ(watcher.Wait(PeerLimitMs), 0);
}

TEST_F(ExchangeTest, NextBinReadyIsSeenOnlyAfterTheWholeBin) {
    PeerProcess watcher = PeerProcess::Start("bin_watcher");
    for (int32_t g = 1; g <= BinGenerations; ++g) {
        ASSERT_TRUE(AwaitWord(block, NextBinReady, 0)) << "generation " << g - 1 << " not taken";
        SetNextBin(Generation(g, 0), Generation(g, 1), Generation(g, 2), Generation(g, 3),
                   Generation(g, 4), Generation(g, 5));
    }
    EXPECT_EQ(watcher.Wait(PeerLimitMs), 0);
}

}  // namespace
}  // namespace vekps::test
