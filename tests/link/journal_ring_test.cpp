// The journal's ring (link/journal_ring.h) between several writer threads, which share one
// writer as the threads of a path server share its library, and one drain: every record comes
// out whole and in the order it was reserved; when the ring is full, records are dropped whole,
// counted, and the next record that fits carries the loss. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "link/journal_ring.h"

namespace vekps::journal {
namespace {

constexpr uint32_t Epoch = 7;

// A journal in this process's memory, 8-byte aligned, its header as the recorder lays it out.
struct Journal {
    Journal() : storage(JournalBytes / 8) {
        Header()->epoch = Epoch;
        Header()->ringWords = RingWords;
    }
    JournalHeader* Header() { return reinterpret_cast<JournalHeader*>(storage.data()); }
    std::vector<uint64_t> storage;
};

// The payload word k of record `seq` of thread `thread`: a value of its own, so that a word of
// another record, or a half-written one, shows.
uint32_t Word(uint32_t thread, uint32_t seq, uint32_t k) {
    return (thread * 0x9E3779B9u) ^ (seq * 0x85EBCA6Bu) ^ (k * 0xC2B2AE35u) ^ 0x1u;
}
uint32_t LengthOf(uint32_t thread, uint32_t seq) {
    return RecordHeaderWords + 3 + (thread * 7 + seq * 13) % 61;
}

// Writes `records` records from one thread: its id and sequence number, then the words.
void WriteRecords(JournalWriter& writer, uint32_t thread, uint32_t records) {
    for (uint32_t seq = 0; seq < records; ++seq) {
        const uint32_t words = LengthOf(thread, seq);
        JournalWriter::Slot slot;
        if (!writer.Reserve(words, false, slot)) {
            continue;
        }
        writer.Put(slot, 0, thread);
        writer.Put(slot, 1, seq);
        for (uint32_t k = 2; k < words - RecordHeaderWords; ++k) {
            writer.Put(slot, k, Word(thread, seq, k));
        }
        writer.Commit(slot, RecordType::Call);
    }
}

struct Received {
    uint32_t thread;
    uint32_t seq;
    bool lossBefore;
};

// Drains until `done` is set and the ring is empty, checking that every record is whole;
// sleeps `pauseUs` after each record, so that the writers may outrun it.
std::vector<Received> DrainRecords(JournalHeader* header, const std::atomic<bool>& done,
                                   int pauseUs) {
    JournalReader reader(header);
    reader.Restart(0, Epoch);
    std::vector<uint32_t> record(MaxRecordWords);
    std::vector<Received> received;
    for (;;) {
        const bool last = done.load(std::memory_order_acquire);
        uint32_t words = 0;
        const JournalReader::Next next = reader.Peek(record.data(), &words);
        if (next == JournalReader::Next::None) {
            if (last) {
                break;
            }
            std::this_thread::yield();
            continue;
        }
        EXPECT_EQ(next, JournalReader::Next::Record);
        if (next != JournalReader::Next::Record) {
            break;
        }
        const uint32_t thread = record[3];
        const uint32_t seq = record[4];
        EXPECT_EQ(RecordLength(record[1]), words);
        EXPECT_EQ(words, LengthOf(thread, seq)) << "thread " << thread << " record " << seq;
        EXPECT_EQ(RecordTypeOf(record[1]), static_cast<uint32_t>(RecordType::Call));
        EXPECT_EQ(record[2], Epoch);
        bool whole = true;
        for (uint32_t k = 2; k + RecordHeaderWords < words; ++k) {
            whole = whole && record[RecordHeaderWords + k] == Word(thread, seq, k);
        }
        EXPECT_TRUE(whole) << "thread " << thread << " record " << seq << " is torn";
        received.push_back({thread, seq, (RecordFlags(record[1]) & FlagLossBefore) != 0});
        reader.Consume(words);
        reader.Publish();
        if (pauseUs != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        }
    }
    return received;
}

struct RingRun {
    std::vector<Received> received;
    uint32_t lost = 0;
    bool ringZero = true;
};

RingRun RunWriters(uint32_t threads, uint32_t records, int pauseUs) {
    auto journal = std::make_unique<Journal>();
    JournalWriter writer;
    writer.Begin(journal->Header(), Epoch, 0);
    std::atomic<bool> done{false};
    RingRun run;
    std::thread drain([&] { run.received = DrainRecords(journal->Header(), done, pauseUs); });
    std::vector<std::thread> writers;
    for (uint32_t t = 0; t < threads; ++t) {
        writers.emplace_back([&writer, t, records] { WriteRecords(writer, t, records); });
    }
    for (std::thread& thread : writers) {
        thread.join();
    }
    done.store(true, std::memory_order_release);
    drain.join();
    run.lost = journal->Header()->lostRecords;
    const uint32_t* ring = RingOf(journal->Header());
    for (uint32_t k = 0; k < RingWords; ++k) {
        run.ringZero = run.ringZero && ring[k] == 0;
    }
    return run;
}

TEST(JournalRingTest, EveryRecordOfSeveralWritersComesOutWholeWhenThereIsRoom) {
    // About 4 * 1500 * 37 words: less than the ring, so that nothing can be dropped however
    // slow the drain is.
    constexpr uint32_t Threads = 4;
    constexpr uint32_t Records = 1500;
    const RingRun run = RunWriters(Threads, Records, 0);
    EXPECT_EQ(run.lost, 0u);
    ASSERT_EQ(run.received.size(), Threads * Records);
    std::map<uint32_t, uint32_t> next;
    for (const Received& r : run.received) {
        EXPECT_FALSE(r.lossBefore);
        EXPECT_EQ(r.seq, next[r.thread]) << "thread " << r.thread;
        next[r.thread] = r.seq + 1;
    }
    EXPECT_TRUE(run.ringZero) << "the drain zeroes every word it consumed";
}

TEST(JournalRingTest, AFullRingDropsWholeRecordsAndMarksTheNextOneThatFits) {
    // Far more than the ring holds, against a drain that pauses after each record.
    constexpr uint32_t Threads = 3;
    constexpr uint32_t Records = 12000;
    const RingRun run = RunWriters(Threads, Records, 20);
    ASSERT_GT(run.lost, 0u) << "the drain kept up; the test shows nothing";
    EXPECT_EQ(run.received.size() + run.lost, uint64_t{Threads} * Records);
    // Each record that a thread lost was dropped after its previous record was reserved and
    // before its next one was; the first record reserved after the drop carries the loss, so a
    // marked record lies between the two in the stream.
    std::map<uint32_t, std::size_t> lastAt;
    std::map<uint32_t, uint32_t> lastSeq;
    std::vector<std::size_t> marked;
    for (std::size_t at = 0; at < run.received.size(); ++at) {
        const Received& r = run.received[at];
        if (r.lossBefore) {
            marked.push_back(at);
        }
        const bool first = !lastAt.count(r.thread);
        const uint32_t expected = first ? 0 : lastSeq[r.thread] + 1;
        ASSERT_GE(r.seq, expected) << "thread " << r.thread << " out of order";
        if (r.seq != expected) {
            const std::size_t from = first ? 0 : lastAt[r.thread] + 1;
            const bool markedBetween = std::any_of(
                marked.begin(), marked.end(), [&](std::size_t m) { return m >= from && m <= at; });
            EXPECT_TRUE(markedBetween) << "thread " << r.thread << " lost records " << expected
                                       << " to " << r.seq - 1 << " with no mark";
        }
        lastAt[r.thread] = at;
        lastSeq[r.thread] = r.seq;
    }
    EXPECT_TRUE(run.ringZero);
}

}  // namespace
}  // namespace vekps::journal
