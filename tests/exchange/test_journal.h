// test_journal.h: a journal object as a recorder makes it (link/journal_layout.h), for the tests
// of the library with a journal: created through the platform's operations in the test's own
// namespace, laid out field by field (or on purpose not quite), and drained with the ring's own
// JournalReader.
#ifndef VEKPSLINK_TESTS_EXCHANGE_TEST_JOURNAL_H
#define VEKPSLINK_TESTS_EXCHANGE_TEST_JOURNAL_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/journal_layout.h"
#include "link/journal_ring.h"
#include "rtapi.h"

namespace vekps::test {

// One record as the drain took it.
struct JournalRecord {
    uint32_t type = 0;   // journal::RecordType
    uint32_t flags = 0;  // journal::FlagLossBefore, ...
    uint32_t epoch = 0;
    std::vector<uint32_t> payload;  // the words after the record's header
};

// What a test wants wrong in the header it lays out: each field's value, this build's by
// default.
struct JournalLayoutFields {
    uint32_t magic = journal::Magic;
    uint32_t version = journal::LayoutVersion;
    uint32_t headerBytes = journal::HeaderBytes;
    uint32_t ringWords = journal::RingWords;
    uint32_t ready = journal::ReadyValue;
};

class TestJournal {
  public:
    // Creates the journal object at `bytes` (the layout's size by default; more leaves a tail
    // after the ring that the library must never write). Nothing is laid out yet.
    explicit TestJournal(uint32_t bytes = journal::JournalBytes) : bytes_(bytes) {
        void* location = nullptr;
        handle_ = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, bytes, journal::JournalMemoryName,
                                        &location);
        base_ = static_cast<unsigned char*>(location);
    }
    ~TestJournal() {
        if (handle_ != nullptr) {
            RtCloseHandle(handle_);
        }
    }
    TestJournal(const TestJournal&) = delete;
    TestJournal& operator=(const TestJournal&) = delete;

    bool Valid() const { return handle_ != nullptr && base_ != nullptr; }
    uint32_t Bytes() const { return bytes_; }
    journal::JournalHeader* Header() const {
        return reinterpret_cast<journal::JournalHeader*>(base_);
    }
    uint32_t* Ring() const { return journal::RingOf(Header()); }

    // A word of the object by its byte offset, as one atomic access.
    std::atomic_ref<uint32_t> Word(uint32_t offset) const {
        return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + offset));
    }
    std::atomic_ref<uint64_t> DrainPosition() const {
        return std::atomic_ref<uint64_t>(Header()->drainPosition);
    }

    // Lays the journal out as the recorder does: every word of the object zero (as far as it
    // reaches: a short object only in its own bytes), then the layout's fields, `ready` last.
    void LayOut(const JournalLayoutFields& fields = {}) {
        for (uint32_t offset = 0; offset + 4 <= bytes_; offset += 4) {
            Word(offset).store(0, std::memory_order_relaxed);
        }
        journal::JournalHeader* h = Header();
        Store(h->magic, fields.magic);
        Store(h->version, fields.version);
        Store(h->headerBytes, fields.headerBytes);
        Store(h->ringWords, fields.ringWords);
        Store(h->drainerId, 4242);
        std::atomic_ref<uint32_t>(h->ready).store(fields.ready, std::memory_order_release);
        reader_.emplace(h);
        epoch_ = 0;
        malformed_ = false;
    }

    // Every record committed since the last call: the drain's work, as the recorder does it
    // (a new epoch restarts the reader where its writer began). Stops at a malformed record.
    std::vector<JournalRecord> Drain() {
        std::vector<JournalRecord> records;
        const uint32_t epoch =
            std::atomic_ref<uint32_t>(Header()->epoch).load(std::memory_order_acquire);
        if (epoch != epoch_) {
            reader_->Restart(
                std::atomic_ref<uint64_t>(Header()->writerStart).load(std::memory_order_relaxed),
                epoch);
            epoch_ = epoch;
        }
        uint32_t words = 0;
        journal::JournalReader::Next next;
        while ((next = reader_->Peek(buffer_.data(), &words)) ==
               journal::JournalReader::Next::Record) {
            JournalRecord record;
            record.type = journal::RecordTypeOf(buffer_[1]);
            record.flags = journal::RecordFlags(buffer_[1]);
            record.epoch = buffer_[2];
            record.payload.assign(buffer_.data() + journal::RecordHeaderWords,
                                  buffer_.data() + words);
            records.push_back(std::move(record));
            reader_->Consume(words);
            reader_->Publish();
        }
        malformed_ = malformed_ || next == journal::JournalReader::Next::Malformed;
        return records;
    }

    // Stores the drain's own position again, over whatever the object holds there now.
    void Publish() { reader_->Publish(); }

    // Whether a Drain met a record that no writer writes.
    bool Malformed() const { return malformed_; }

    // The object's bytes as they stand.
    std::vector<unsigned char> Snapshot() const {
        std::vector<unsigned char> bytes;
        for (uint32_t offset = 0; offset + 4 <= bytes_; offset += 4) {
            const uint32_t word = Word(offset).load(std::memory_order_relaxed);
            for (int b = 0; b < 4; ++b) {
                bytes.push_back(static_cast<unsigned char>(word >> (8 * b)));
            }
        }
        return bytes;
    }

  private:
    static void Store(uint32_t& word, uint32_t value) {
        std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed);
    }

    uint32_t bytes_;
    RtHandle handle_ = nullptr;
    unsigned char* base_ = nullptr;
    std::optional<journal::JournalReader> reader_;  // made by LayOut
    uint32_t epoch_ = 0;
    bool malformed_ = false;
    std::vector<uint32_t> buffer_ = std::vector<uint32_t>(journal::MaxRecordWords);
};

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_EXCHANGE_TEST_JOURNAL_H
