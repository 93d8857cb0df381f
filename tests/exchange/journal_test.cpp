// The shipped library with a journal (link/journal_layout.h) on the stand-in platform: what it
// attaches to and what it refuses, what it records, and that whatever the journal object holds,
// or nobody draining it, the path server's link works word for word as without one.
//
// The journal is the test's own: created and laid out as a recorder does (test_journal.h). A
// run of cycles is played by a controller thread that writes every word the getters read, posts
// a command and, after the echo, takes a fingerprint of the whole data block; the path server
// (the test's main thread) calls all thirty setters and getters in each cycle and takes a
// fingerprint of every word they gave it. A run with a journal must give the fingerprints of the
// same run without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exchange/block_words.h"
#include "exchange/exchange_fixture.h"
#include "exchange/test_journal.h"
#include "support/test_controller.h"
#include "vekpslink.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace vekps::test {
namespace {

using journal::CallOrdinal;
using journal::RecordType;
using words::Capacity;
using words::Entry;

uint64_t Mix(uint64_t hash, int32_t word) {
    for (int b = 0; b < 4; ++b) {
        hash ^= (static_cast<uint32_t>(word) >> (8 * b)) & 0xFFu;
        hash *= 0x100000001B3ull;
    }
    return hash;
}
constexpr uint64_t HashStart = 0xCBF29CE484222325ull;

// The value of word w in cycle c, for whichever side writes it.
int32_t CycleWord(int cycle, int32_t w) {
    return static_cast<int32_t>((static_cast<uint32_t>(cycle) << 16) ^ static_cast<uint32_t>(w) ^
                                0x35000000u);
}

// A table count of cycle c: from -1 to one past the capacity, so that the clamps are crossed.
int32_t CycleCount(int cycle, int salt) {
    return (cycle * 37 + salt * 101) % (Capacity + 3) - 1;
}

// The path server's callers' arrays: full columns and a word for every output.
struct Caller {
    std::vector<int32_t> in[4];
    std::vector<int32_t> out[4];
    int32_t w[8] = {};

    Caller() {
        for (auto& column : in) {
            column.resize(Capacity);
        }
        for (auto& column : out) {
            column.resize(Capacity);
        }
    }
};

// One cycle's thirty calls, the setters with the cycle's values. Gives the fingerprint of every
// word the getters gave the caller (the tables as far as their counts reach).
uint64_t EveryCall(int cycle, Caller& c) {
    for (int k = 0; k < 4; ++k) {
        for (int32_t i = 0; i < Capacity; ++i) {
            c.in[k][static_cast<std::size_t>(i)] = CycleWord(cycle, 0x10000 * (k + 1) + i);
        }
    }
    const int32_t* const in[4] = {c.in[0].data(), c.in[1].data(), c.in[2].data(), c.in[3].data()};
    int32_t* const out[4] = {c.out[0].data(), c.out[1].data(), c.out[2].data(), c.out[3].data()};
    int32_t* const w = c.w;
    auto v = [cycle](int32_t k) { return CycleWord(cycle, 0x7000 + k); };
    uint64_t hash = HashStart;
    auto words = [&](int n) {
        for (int k = 0; k < n; ++k) {
            hash = Mix(hash, w[k]);
        }
    };
    auto columns = [&](int n, int32_t count) {
        const int32_t entries = count <= 0 ? 0 : (count < Capacity ? count : Capacity);
        for (int k = 0; k < n; ++k) {
            for (int32_t i = 0; i < entries; ++i) {
                hash = Mix(hash, out[k][static_cast<std::size_t>(i)]);
            }
        }
    };

    SetNextDie(v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8), v(9), v(10), v(11), v(12),
               CycleCount(cycle, 1), in[0], in[1], in[2], in[3], CycleCount(cycle, 2), in[1], in[2],
               in[3], in[0]);
    SetNextDie2(v(13), v(14), v(15));
    SetNextIndexDieLoc(v(16), v(17));
    GetNextIndexDieResule(&w[0]);
    words(1);
    GetVisionAddressResult(&w[0], &w[1], &w[2], &w[3], &w[4], out[0], out[1], out[2], out[3]);
    words(5);
    columns(4, w[0]);
    SetNextBin(v(18), v(19), v(20), v(21), v(22), v(23));
    SetCurrentBinFull(v(24));
    GetSortStatus(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
    words(6);
    GetAbortBinID(&w[0]);
    words(1);
    SetChangeBinData(v(25), v(26), v(27), v(28));
    GetChangeBinData(&w[0], &w[1], &w[2], &w[3]);
    words(4);
    GetTargetBinData(&w[0], &w[1]);
    words(2);
    SetTargetBinFrameList(CycleCount(cycle, 3), in[2], in[3]);
    GetClearBinMiniDieCount(&w[0]);
    words(1);
    SetCurrentPreloadBinData(v(29), v(30));
    GetCurrentPreloadBinData(&w[0], &w[1]);
    words(2);
    SetNextPreloadBinData(v(31), v(32));
    GetNextPreloadBinData(&w[0], &w[1]);
    words(2);
    SetBTVisionAlignRefPos(CycleCount(cycle, 4), in[3], in[0], in[1]);
    GetBTVisionAlignResult(&w[0], out[0], out[1], out[2]);
    words(1);
    columns(3, w[0]);
    SetBTAlignCalParameters(v(33));
    GetBTAlignCalParameters(&w[0]);
    words(1);
    SetBTAlignParameters(v(34));
    GetBTAlignParameters(&w[0]);
    words(1);
    SetDiePitch(v(35), v(36));
    GetDiePitch(&w[0], &w[1]);
    words(2);
    SetDebugParameters(v(37), v(38), v(39), v(40), v(41), v(42));
    GetDebugParameters(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
    words(6);
    SetPrescanDatas(v(43), v(44), v(45));
    GetPrescanDatas(&w[0], &w[1], &w[2]);
    words(3);
    return hash;
}

// The records a cycle of EveryCall appends with a journal attached: its command, thirty calls
// and its echo.
constexpr int RecordsPerCycle = 32;

// The controller's words of cycle c: every word that only the controller writes and a getter
// reads, the two result counts among them.
void WriteControllerWords(const BlockView& block, int cycle) {
    auto fill = [&](int32_t first, int32_t count) {
        for (int32_t w = first; w < first + count; ++w) {
            block.Store(w, CycleWord(cycle, w));
        }
    };
    fill(words::VisionAddressInfo, 4);
    fill(words::VisionAddressTable, 4 * Capacity);
    block.Store(words::VisionAddressCount, CycleCount(cycle, 5));
    fill(words::SortStatus, 14);
    fill(words::AbortBinID, 1);
    fill(words::NextIndexDieResult, 1);
    block.Store(words::BTAlignResultCount, CycleCount(cycle, 6));
    fill(words::BTAlignResultTable, 3 * Capacity);
    fill(words::TargetBinData, 2);
    fill(words::ClearBinMiniDieCount, 1);
}

uint64_t Fingerprint(const BlockView& block) {
    uint64_t hash = HashStart;
    for (int32_t w = 0; w < words::BlockWords; ++w) {
        hash = Mix(hash, block.Load(w));
    }
    return hash;
}

// What one run of cycles gave: per cycle, the fingerprint of the getters' words and of the block
// after the echo.
struct CycleRun {
    std::vector<uint64_t> given;
    std::vector<uint64_t> block;
    int wrongEchoes = 0;
    std::vector<int32_t> finalBlock;

    friend bool operator==(const CycleRun& a, const CycleRun& b) {
        return a.given == b.given && a.block == b.block && a.wrongEchoes == b.wrongEchoes;
    }
};

// The index of the first cycle in which two runs differ, for the message.
std::string FirstDifference(const CycleRun& expected, const CycleRun& actual) {
    for (std::size_t i = 0; i < expected.given.size() && i < actual.given.size(); ++i) {
        if (expected.given[i] != actual.given[i]) {
            return "the getters gave other words in cycle " + std::to_string(i);
        }
        if (expected.block[i] != actual.block[i]) {
            return "the block differs after cycle " + std::to_string(i) + ":" +
                   std::string(BlockIs(expected.finalBlock, actual.finalBlock).message());
        }
    }
    return "the runs differ in length or echoes";
}

// Runs `cycles` cycles of EveryCall against a controller thread, from the link's Init on.
CycleRun RunCycles(const BlockView& block, int cycles, Caller& caller) {
    CycleRun run;
    run.given.resize(static_cast<std::size_t>(cycles));
    run.block.resize(static_cast<std::size_t>(cycles));
    std::thread controller([&] {
        TestController link;
        if (!link.Attach()) {
            run.wrongEchoes = cycles;
            return;
        }
        for (int c = 0; c < cycles; ++c) {
            WriteControllerWords(block, c);
            const int32_t code = 1000 + c;
            int32_t echo = 0;
            link.Post(code);
            if (!link.AwaitEcho(&echo) || echo != code) {
                ++run.wrongEchoes;
            }
            run.block[static_cast<std::size_t>(c)] = Fingerprint(block);
        }
    });
    for (int c = 0; c < cycles; ++c) {
        const int32_t code = Check_Command();
        run.given[static_cast<std::size_t>(c)] = EveryCall(c, caller);
        Echo_Command(code);
    }
    controller.join();
    run.finalBlock = block.Snapshot();
    return run;
}

// Each test runs on an open link (ExchangeTest) and first takes the run without a journal that
// every run with one must equal.
class JournalTest : public ExchangeTest {
  protected:
    static constexpr int Cycles = 120;

    CycleRun Reference(int cycles = Cycles) {
        Init();
        return RunCycles(block, cycles, caller);
    }

    Caller caller;
};

// ---- Attaching ---------------------------------------------------------------------------

// An object that is no journal of this build, and how it is made so.
struct Refusal {
    const char* label;
    uint32_t bytes;  // 0: no object at all
    JournalLayoutFields fields;
};

const Refusal Refusals[] = {
    {"NoObject", 0, {}},
    {"SmallerByAPage", journal::JournalBytes - 4096, {}},
    {"HeaderOnly", 4096, {}},
    {"WrongMagic", journal::JournalBytes, {.magic = journal::Magic ^ 1u}},
    {"OtherVersion", journal::JournalBytes, {.version = journal::LayoutVersion + 1}},
    {"OtherHeaderBytes", journal::JournalBytes, {.headerBytes = 256}},
    {"OtherRingWords", journal::JournalBytes, {.ringWords = journal::RingWords / 2}},
    {"NotReady", journal::JournalBytes, {.ready = 0}},
    {"ReadyOfAnotherValue", journal::JournalBytes, {.ready = journal::ReadyValue + 1}},
};

class JournalRefusalTest : public JournalTest, public ::testing::WithParamInterface<Refusal> {};

// The library neither attaches to the object nor writes a byte of it, at Init or at any later
// Check_Command, and the link runs word for word as without it, printing nothing.
TEST_P(JournalRefusalTest, LeavesTheObjectAloneAndTheLinkAsWithout) {
    const Refusal& refusal = GetParam();
    const CycleRun reference = Reference();
    std::optional<TestJournal> journal;
    std::vector<unsigned char> before;
    if (refusal.bytes != 0) {
        journal.emplace(refusal.bytes);
        ASSERT_TRUE(journal->Valid());
        journal->LayOut(refusal.fields);
        before = journal->Snapshot();
    }

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    Init();
    const CycleRun run = RunCycles(block, Cycles, caller);
    // Past the retry interval: a Check_Command tries again, and refuses again.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const CycleRun again = RunCycles(block, 2, caller);
    const std::string printed =
        ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(run, reference) << FirstDifference(reference, run);
    EXPECT_EQ(again.wrongEchoes, 0);
    EXPECT_EQ(printed, "");
    if (journal) {
        EXPECT_TRUE(journal->Snapshot() == before) << "the library wrote into the object";
    }
}

INSTANTIATE_TEST_SUITE_P(Objects, JournalRefusalTest, ::testing::ValuesIn(Refusals),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

#if !defined(_WIN32)
// On Linux the stand-in opens only a regular file of the owner's as a shared memory: a FIFO
// under the journal's name (which an open would block on) is refused like any other object that
// is no journal, and the link runs as without it.
TEST_F(JournalTest, AFifoUnderTheJournalsNameIsRefusedWithoutBlocking) {
    const CycleRun reference = Reference();
    const std::string path = "/dev/shm/rtapi." + ns.Name() + ":shm." + journal::JournalMemoryName;
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    Init();
    const CycleRun run = RunCycles(block, Cycles, caller);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run, reference) << FirstDifference(reference, run);
    EXPECT_EQ(printed, "");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}
#endif

// A journal laid out before Init: the Init record, then each cycle's command, its thirty calls
// and its echo; Close records Close; the next Init takes the journal over with a new epoch that
// begins where the drain stood.
TEST_F(JournalTest, RecordsInitEveryCycleCloseAndANewEpochAtTheNextInit) {
    constexpr int Few = 20;  // cycles that the ring holds whole
    const CycleRun reference = Reference(Few);
    TestJournal journal;
    ASSERT_TRUE(journal.Valid());
    journal.LayOut();

    // The records' times are the machine's monotonic clock, as the recorder's steady_clock
    // reads it.
    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    Init();
    const auto after = std::chrono::steady_clock::now().time_since_epoch();
    const CycleRun run = RunCycles(block, Few, caller);
    Close();
    EXPECT_EQ(run, reference) << FirstDifference(reference, run);

    std::vector<JournalRecord> records = journal.Drain();
    ASSERT_EQ(records.size(), 2u + Few * RecordsPerCycle)
        << "lost " << journal.Header()->lostRecords << ", drained to "
        << journal.DrainPosition().load();
    EXPECT_EQ(records.front().type, uint32_t(RecordType::Init));
    {
        const std::vector<uint32_t>& init = records.front().payload;
        ASSERT_EQ(init.size(), 2u);
        const auto initNs = static_cast<int64_t>(init[0] | uint64_t{init[1]} << 32);
        EXPECT_LE(std::chrono::nanoseconds(before).count(), initNs);
        EXPECT_LE(initNs, std::chrono::nanoseconds(after).count());
    }
    EXPECT_EQ(records.back().type, uint32_t(RecordType::Close));
    for (std::size_t c = 0; c < Few; ++c) {
        const JournalRecord& command = records[1 + c * RecordsPerCycle];
        const JournalRecord& echo = records[c * RecordsPerCycle + RecordsPerCycle];
        ASSERT_EQ(command.type, uint32_t(RecordType::Command)) << "cycle " << c;
        EXPECT_EQ(command.payload.at(0), 1000 + c);
        ASSERT_EQ(echo.type, uint32_t(RecordType::Echo)) << "cycle " << c;
        EXPECT_EQ(echo.payload.at(0), 1000 + c);
        // Times: the command's return, then the echo, on one clock.
        const uint64_t commandNs = command.payload[1] | uint64_t{command.payload[2]} << 32;
        const uint64_t echoNs = echo.payload[1] | uint64_t{echo.payload[2]} << 32;
        EXPECT_LE(commandNs, echoNs);
        EXPECT_EQ(records[2 + c * RecordsPerCycle].payload.at(0),
                  uint32_t(CallOrdinal::SetNextDie));
    }
    for (const JournalRecord& record : records) {
        EXPECT_EQ(record.epoch, 1u);
        EXPECT_EQ(record.flags, 0u);
    }
    EXPECT_EQ(journal.Header()->lostRecords, 0u);

    const uint64_t drained = journal.DrainPosition().load();
    Init();
    EXPECT_EQ(journal.Header()->epoch, 2u);
    EXPECT_EQ(journal.Header()->writerStart, drained);
    records = journal.Drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, uint32_t(RecordType::Init));
    EXPECT_EQ(records[0].epoch, 2u);
}

// The setters whose entries follow a count: each record holds the count as given and exactly
// the entries stored, whatever the count (none below 1, the capacity above it), and nothing
// beyond its own words.
TEST_F(JournalTest, ATableSetterRecordsItsCountAndExactlyTheEntriesItStored) {
    TestJournal journal;
    ASSERT_TRUE(journal.Valid());
    journal.LayOut();
    Init();
    ASSERT_EQ(journal.Drain().size(), 1u);  // the Init
    std::vector<int32_t> columns[4];
    for (int k = 0; k < 4; ++k) {
        columns[k] = GivenColumn(words::NextDieTableA, k);
    }
    for (const int32_t count : {-2, -1, 0, 1, 3, Capacity, Capacity + 1}) {
        SCOPED_TRACE("count " + std::to_string(count));
        const uint32_t entries = count <= 0 ? 0 : static_cast<uint32_t>(std::min(count, Capacity));
        auto entryWords = [&](std::vector<uint32_t>& payload, int n, bool indexed) {
            for (uint32_t i = 0; i < entries; ++i) {
                if (indexed) {
                    payload.push_back(i);
                }
                for (int k = 0; k < n; ++k) {
                    payload.push_back(static_cast<uint32_t>(columns[k][i]));
                }
            }
        };
        std::vector<std::vector<uint32_t>> expected(3);
        SetTargetBinFrameList(count, columns[0].data(), columns[1].data());
        expected[0] = {uint32_t(CallOrdinal::SetTargetBinFrameList), uint32_t(count), entries};
        entryWords(expected[0], 2, true);
        SetBTVisionAlignRefPos(count, columns[0].data(), columns[1].data(), columns[2].data());
        expected[1] = {uint32_t(CallOrdinal::SetBTVisionAlignRefPos), uint32_t(count), entries};
        entryWords(expected[1], 3, true);
        // The parameters in the order of their arguments: 0, 3, 4, 1, 2, 7, 5, 6.
        SetNextDie(1, 2, 3, 4, 100, 103, 104, 101, 102, 107, 105, 106, count, columns[0].data(),
                   columns[1].data(), columns[2].data(), columns[3].data(), 1, columns[0].data(),
                   columns[1].data(), columns[2].data(), columns[3].data());
        expected[2] = {uint32_t(CallOrdinal::SetNextDie),
                       1,
                       2,
                       3,
                       4,
                       100,
                       101,
                       102,
                       103,
                       104,
                       105,
                       106,
                       107,
                       uint32_t(count),
                       1};
        entryWords(expected[2], 4, false);
        for (int k = 0; k < 4; ++k) {
            expected[2].push_back(static_cast<uint32_t>(columns[k][0]));
        }

        const std::vector<JournalRecord> records = journal.Drain();
        ASSERT_EQ(records.size(), 3u);
        for (std::size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(records[r].type, uint32_t(RecordType::Call));
            EXPECT_EQ(records[r].flags, 0u);
            EXPECT_EQ(records[r].payload, expected[r]) << "record " << r;
        }
    }
    EXPECT_EQ(journal.Header()->lostRecords, 0u);
}

// A journal laid out after Init is attached at a later Check_Command: its first record says that
// the library joined a running path server, and the cycle's command follows.
TEST_F(JournalTest, AJournalThatAppearsAfterInitIsAttachedAtALaterCheckCommand) {
    Init();
    TestJournal journal;
    ASSERT_TRUE(journal.Valid());
    journal.LayOut();
    // At most one attempt per 100 ms: within a few of those, one Check_Command attaches.
    std::vector<JournalRecord> records;
    for (int round = 0; round < 40 && records.empty(); ++round) {
        RunCycles(block, 1, caller);
        records = journal.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].type, uint32_t(RecordType::Attach));
    EXPECT_EQ(records[1].type, uint32_t(RecordType::Command));
    EXPECT_EQ(records[1].payload.at(0), 1000u);
}

// ---- A journal that nobody drains, or that someone scribbles on --------------------------

// The ring fills after a few cycles; from then on every record is dropped and counted, and the
// link goes on word for word. Once drained, the next record says that records were lost.
TEST_F(JournalTest, AFullRingCountsItsLossesAndHoldsNothingBack) {
    const CycleRun reference = Reference();
    TestJournal journal;
    ASSERT_TRUE(journal.Valid());
    journal.LayOut();

    Init();
    const CycleRun run = RunCycles(block, Cycles, caller);
    EXPECT_EQ(run, reference) << FirstDifference(reference, run);

    const std::vector<JournalRecord> records = journal.Drain();
    const uint32_t lost = journal.Header()->lostRecords;
    EXPECT_GT(lost, 0u) << "the ring never filled: the test shows nothing";
    EXPECT_EQ(records.size() + lost, 1u + Cycles * RecordsPerCycle)
        << "a record was neither committed nor counted as lost";
    RunCycles(block, 1, caller);
    const std::vector<JournalRecord> after = journal.Drain();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].type, uint32_t(RecordType::Command));
    EXPECT_EQ(after[0].flags, journal::FlagLossBefore);
    EXPECT_EQ(after.size(), std::size_t{RecordsPerCycle}) << "the cycle after the drain is whole";
}

// ---- Several threads of the path server

// What a setter thread stores: every word follows from one tag, (thread << 20) | iteration, so
// that a record tells by itself whether its words are those of one call.
constexpr int SetterThreads = 4;
constexpr int32_t FrameEntries = 6;

int32_t FrameColumn0(uint32_t tag, uint32_t i) {
    return static_cast<int32_t>(tag + 7 * i);
}
int32_t FrameColumn1(uint32_t tag, uint32_t i) {
    return static_cast<int32_t>(~tag + i);
}

void SetterCalls(uint32_t tag, std::vector<int32_t> (&columns)[4]) {
    for (uint32_t i = 0; i < static_cast<uint32_t>(FrameEntries); ++i) {
        columns[0][i] = FrameColumn0(tag, i);
        columns[1][i] = FrameColumn1(tag, i);
        columns[2][i] = static_cast<int32_t>(tag ^ (i << 24));
        columns[3][i] = static_cast<int32_t>(tag + i);
    }
    const auto t = static_cast<int32_t>(tag);
    SetDebugParameters(t, t + 1, t + 2, t + 3, t + 4, t + 5);
    SetNextBin(t, t ^ 1, t ^ 2, t ^ 3, t ^ 4, t ^ 5);
    SetNextDie(t, t + 1, t + 2, t + 3, t + 4, t + 5, t + 6, t + 7, t + 8, t + 9, t + 10, t + 11, 2,
               columns[2].data(), columns[3].data(), columns[0].data(), columns[1].data(), 1,
               columns[3].data(), columns[2].data(), columns[1].data(), columns[0].data());
    SetTargetBinFrameList(FrameEntries, columns[0].data(), columns[1].data());
}

// Whether a record's words are exactly what one SetterCalls call stored; gives its tag.
bool OneCallsWords(const std::vector<uint32_t>& p, uint32_t* tag) {
    if (p.size() < 2) {
        return false;
    }
    const uint32_t t = p[1];
    *tag = t;
    std::vector<uint32_t> expected;
    switch (static_cast<CallOrdinal>(p[0])) {
        case CallOrdinal::SetDebugParameters:
            expected = {p[0], t, t + 1, t + 2, t + 3, t + 4, t + 5};
            return p == expected;
        case CallOrdinal::SetNextBin:
            expected = {p[0], t, t ^ 1, t ^ 2, t ^ 3, t ^ 4, t ^ 5};
            return p == expected;
        case CallOrdinal::SetNextDie: {
            // Words 0-3, then the parameters by index (arguments 0, 3, 4, 1, 2, 7, 5, 6).
            expected = {p[0],  t,     t + 1,  t + 2,  t + 3, t + 4, t + 7, t + 8,
                        t + 5, t + 6, t + 10, t + 11, t + 9, 2,     1};
            for (uint32_t i = 0; i < 2; ++i) {
                expected.insert(expected.end(), {t ^ (i << 24), t + i, t + 7 * i, ~t + i});
            }
            expected.insert(expected.end(), {t, t, ~t, t});
            return p == expected;
        }
        case CallOrdinal::SetTargetBinFrameList: {
            // The count, the number stored, then each stored entry: which entries are stored
            // depends on the count word that the other threads store meanwhile.
            if (p[1] != uint32_t{FrameEntries} || p.size() < 3 || p[2] > uint32_t{FrameEntries} ||
                p.size() != 3 + 3 * std::size_t{p[2]}) {
                return false;
            }
            if (p[2] == 0) {
                *tag = ~0u;
                return true;
            }
            const uint32_t first = p[3];
            const uint32_t entryTag = p[4] - 7 * first;
            *tag = entryTag;
            uint32_t previous = 0;
            for (std::size_t k = 0; k < p[2]; ++k) {
                const uint32_t i = p[3 + 3 * k];
                if ((k > 0 && i <= previous) || i >= uint32_t{FrameEntries} ||
                    p[4 + 3 * k] != static_cast<uint32_t>(FrameColumn0(entryTag, i)) ||
                    p[5 + 3 * k] != static_cast<uint32_t>(FrameColumn1(entryTag, i))) {
                    return false;
                }
                previous = i;
            }
            return true;
        }
        default:
            return false;
    }
}

// Threads of the path server call setters all at once while its main thread runs the handshake
// and attaches the journal that appears meanwhile, and a drain takes the records as they come:
// every record holds the words of exactly one call, in each thread's own order, and none is
// malformed. ThreadSanitizer (the tsan preset) checks that the attach and the writers share
// nothing unordered.
TEST_F(JournalTest, SettersOfSeveralThreadsAreRecordedOneCallPerRecordWhileADrainRuns) {
    Init();
    TestJournal journal;
    ASSERT_TRUE(journal.Valid());
    journal.LayOut();

    std::atomic<bool> stop{false};
    std::vector<JournalRecord> records;
    std::thread drain([&] {
        while (!stop.load()) {
            std::vector<JournalRecord> more = journal.Drain();
            records.insert(records.end(), more.begin(), more.end());
            std::this_thread::yield();
        }
    });
    std::atomic<int> started{0};
    std::vector<std::thread> setters;
    for (uint32_t thread = 0; thread < SetterThreads; ++thread) {
        setters.emplace_back([&, thread] {
            std::vector<int32_t> columns[4];
            for (auto& column : columns) {
                column.resize(FrameEntries);
            }
            started.fetch_add(1);
            for (uint32_t i = 0; !stop.load(std::memory_order_relaxed) && i < (1u << 20); ++i) {
                SetterCalls((thread + 1) << 20 | i, columns);
            }
        });
    }
    while (started.load() < SetterThreads) {
        std::this_thread::yield();
    }
    // The first Check_Command attaches, while the setters run.
    {
        TestController link;
        std::thread controller([&] {
            if (link.Attach()) {
                for (int c = 0; c < 50; ++c) {
                    int32_t echo = 0;
                    link.Post(c + 1);
                    link.AwaitEcho(&echo);
                }
            }
        });
        for (int c = 0; c < 50; ++c) {
            Echo_Command(Check_Command());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        controller.join();
    }
    stop.store(true);
    for (std::thread& setter : setters) {
        setter.join();
    }
    drain.join();
    const std::vector<JournalRecord> rest = journal.Drain();
    records.insert(records.end(), rest.begin(), rest.end());

    EXPECT_FALSE(journal.Malformed());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].type, uint32_t(RecordType::Attach));
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> lastTag;  // (thread, call) -> tag
    std::size_t calls = 0;
    std::size_t torn = 0;
    for (const JournalRecord& record : records) {
        if (record.type != uint32_t(RecordType::Call)) {
            continue;
        }
        ++calls;
        uint32_t tag = 0;
        if (!OneCallsWords(record.payload, &tag)) {
            if (++torn <= 3) {
                ADD_FAILURE() << "a record holds words of no one call: ordinal "
                              << record.payload.at(0) << ", " << record.payload.size() << " words";
            }
            continue;
        }
        if (tag == ~0u) {
            continue;
        }
        uint32_t& last = lastTag[{tag >> 20, record.payload[0]}];
        EXPECT_LT(last, tag) << "a thread's records out of its order";
        last = tag;
    }
    EXPECT_EQ(torn, 0u);
    EXPECT_GT(calls, 0u);
    std::set<uint32_t> threads;
    for (const auto& [key, tag] : lastTag) {
        threads.insert(key.first);
    }
    EXPECT_EQ(threads.size(), std::size_t{SetterThreads}) << "a thread was never recorded";
}

constexpr unsigned char TailByte = 0x3C;
constexpr uint32_t TailBytes = 4096;

// Writes what a hostile or broken recorder might into the journal while the library is
// attached: the drain's position anywhere (far ahead, just ahead of the writers, behind them,
// the largest values), another epoch, the writers' start, the loss count and random ring words.
class Scribbler {
  public:
    explicit Scribbler(TestJournal& journal, uint32_t seed)
        : journal_(journal), thread_([this, seed] { Scribble(seed); }) {}
    ~Scribbler() { Stop(); }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    long Writes() const { return writes_.load(); }
    long Drained() const { return drained_.load(); }

  private:
    void Scribble(uint32_t seed) {
        std::mt19937_64 random(seed);
        journal::JournalHeader* h = journal_.Header();
        uint32_t* ring = journal_.Ring();
        while (!stop_.load(std::memory_order_relaxed)) {
            const uint64_t r = random();
            const uint64_t drained = journal_.DrainPosition().load(std::memory_order_relaxed);
            const uint64_t start =
                std::atomic_ref<uint64_t>(h->writerStart).load(std::memory_order_relaxed);
            switch (r % 16) {
                case 0:
                    journal_.DrainPosition().store(r, std::memory_order_release);
                    break;
                case 1:
                    journal_.DrainPosition().store(drained + (r >> 40), std::memory_order_release);
                    break;
                case 2:
                    journal_.DrainPosition().store(drained - (r >> 44), std::memory_order_release);
                    break;
                case 3:
                    journal_.DrainPosition().store(~uint64_t{0} - (r >> 60),
                                                   std::memory_order_release);
                    break;
                case 4:
                    // Somewhere about the writers: some of these give them room over words they
                    // or the drain have not finished with.
                    journal_.DrainPosition().store(start + (r >> 44), std::memory_order_release);
                    break;
                case 5: {
                    // Another epoch for a moment, as a second library's Init would make it.
                    std::atomic_ref<uint32_t> epoch(h->epoch);
                    const uint32_t was = epoch.load();
                    epoch.store(static_cast<uint32_t>(r >> 32));
                    std::this_thread::yield();
                    epoch.store(was);
                    break;
                }
                case 6: {
                    std::atomic_ref<uint64_t> writerStart(h->writerStart);
                    writerStart.store(r);
                    std::atomic_ref<uint32_t>(h->lostRecords).store(static_cast<uint32_t>(r));
                    std::this_thread::yield();
                    writerStart.store(start);
                    break;
                }
                case 7:
                    for (int k = 0; k < 64; ++k) {
                        const uint64_t x = random();
                        std::atomic_ref<uint32_t>(ring[x & journal::RingMask])
                            .store(static_cast<uint32_t>(x >> 32), std::memory_order_relaxed);
                    }
                    break;
                default:
                    // A drain as the recorder's, which puts its own position back first, so
                    // that the library keeps finding room.
                    journal_.Publish();
                    drained_.fetch_add(static_cast<long>(journal_.Drain().size()));
                    break;
            }
            writes_.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    }

    TestJournal& journal_;
    std::atomic<bool> stop_{false};
    std::atomic<long> writes_{0};
    std::atomic<long> drained_{0};
    std::thread thread_;
};

// Random bytes in the header's free words and the ring before Init, and a thread that
// scribbles on the journal while the library writes into it: the path server is given and
// stores exactly what it is without a journal, and the library writes nothing past the ring
// (the object is a page longer than the layout, and that page keeps its bytes) and none of the
// recorder's words of the header.
TEST_F(JournalTest, AHostileObjectLeavesTheLinkWordForWordAndNothingOutsideTheRingWritten) {
    const CycleRun reference = Reference();
    TestJournal journal(journal::JournalBytes + TailBytes);
    ASSERT_TRUE(journal.Valid());
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        journal.LayOut();
        std::mt19937 random(seed);
        for (uint32_t offset = offsetof(journal::JournalHeader, epoch);
             offset < journal::JournalBytes; offset += 4) {
            if (offset != offsetof(journal::JournalHeader, drainerId) &&
                offset != offsetof(journal::JournalHeader, heartbeat)) {
                journal.Word(offset).store(static_cast<uint32_t>(random()));
            }
        }
        for (uint32_t offset = journal::JournalBytes; offset < journal.Bytes(); offset += 4) {
            journal.Word(offset).store(0x01010101u * TailByte);
        }
        const std::vector<unsigned char> layout = journal.Snapshot();

        // Runs again, each from its own Init, until the scribbler has drained records that the
        // library wrote meanwhile: a scheduler may give the scribbler no time in a short run.
        long scribbles = 0;
        long drained = 0;
        for (int attempt = 0; attempt < 20 && (scribbles == 0 || drained == 0); ++attempt) {
            CycleRun run;
            {
                Scribbler scribbler(journal, seed + 100 * static_cast<uint32_t>(attempt));
                Init();
                run = RunCycles(block, Cycles, caller);
                scribbler.Stop();
                scribbles += scribbler.Writes();
                drained += scribbler.Drained();
            }
            Close();
            EXPECT_EQ(run, reference) << FirstDifference(reference, run);
        }
        EXPECT_GT(scribbles, 0);
        EXPECT_GT(drained, 0)
            << "the library wrote nothing while scribbled on: the test shows nothing";

        const std::vector<unsigned char> now = journal.Snapshot();
        std::size_t tailChanged = 0;
        for (uint32_t i = journal::JournalBytes; i < journal.Bytes(); ++i) {
            tailChanged += now[i] != TailByte ? 1u : 0u;
        }
        EXPECT_EQ(tailChanged, 0u) << "the library wrote past the ring";
        for (uint32_t i = 0; i < offsetof(journal::JournalHeader, epoch); ++i) {
            EXPECT_EQ(now[i], layout[i]) << "header byte " << i;
        }
        for (uint32_t i = offsetof(journal::JournalHeader, drainerId);
             i < offsetof(journal::JournalHeader, drainPosition); ++i) {
            EXPECT_EQ(now[i], layout[i]) << "header byte " << i;
        }
    }
}

}  // namespace
}  // namespace vekps::test
