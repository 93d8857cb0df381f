// journal_ring.h: the journal's ring (journal_layout.h), its writers' half and its drain's half.
//
// Writers: the threads of one path server, through its library. A record is reserved by a
// compare-and-swap on the writers' position, which lives in the library's own memory; no value
// in the shared object can steer it, and every index into the ring is masked by the library's
// own RingWords. A writer never waits: a record that does not fit behind the drain is dropped
// whole and counted, and the next one that fits carries FlagLossBefore. Nothing here allocates,
// locks or calls the system, so the exchange functions may append from any thread.
//
// The drain: one thread of the recorder. It reads a record once its commit tag is there,
// zeroes the record's words and only then moves its position on, so that a writer fills only
// zeroed words and a word of an earlier lap is never taken for a commit.
#ifndef VEKPSLINK_LINK_JOURNAL_RING_H
#define VEKPSLINK_LINK_JOURNAL_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/journal_layout.h"

namespace vekps::journal {

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free,
              "the drain's position must be one plain 64-bit access at both widths");
static_assert(std::atomic_ref<uint64_t>::required_alignment == 8);

inline uint32_t LoadShared(uint32_t& word) {
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_relaxed);
}
inline void StoreShared(uint32_t& word, uint32_t value) {
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed);
}

// The ring's words right after the header.
inline uint32_t* RingOf(JournalHeader* header) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(header) + HeaderBytes);
}

// Positions stay below 2^63: the writers keep the mark of a loss in the top bit of theirs.
inline constexpr uint64_t PositionMask = (uint64_t{1} << 63) - 1;

// Where a new writer begins: after the committed records that follow `drained`, the drain's
// position, which an earlier writer left there and the drain has not taken yet (the same
// process's Init after its Close, or a second path server's). The walk goes no further than
// one ring and trusts no length that would leave it.
inline uint64_t CommittedEnd(JournalHeader* header, uint64_t drained) {
    uint32_t* ring = RingOf(header);
    uint64_t position = drained & PositionMask;
    for (uint64_t walked = 0; walked < RingWords;) {
        const uint32_t tag =
            std::atomic_ref<uint32_t>(ring[position & RingMask]).load(std::memory_order_acquire);
        if (tag != CommitTag(position)) {
            break;
        }
        const uint32_t length = RecordLength(LoadShared(ring[(position + 1) & RingMask]));
        if (length < RecordHeaderWords || length > RingWords - walked) {
            break;
        }
        position = (position + length) & PositionMask;
        walked += length;
    }
    return position;
}

class JournalWriter {
  public:
    constexpr JournalWriter() = default;
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // A record under way: where it begins and how long it is.
    struct Slot {
        uint64_t position = 0;
        uint32_t words = 0;
        uint32_t flags = 0;
    };

    // Starts writing into a journal that its recorder has laid out, as `epoch`, from `start`
    // (the drain's position when the writer took the journal over).
    void Begin(JournalHeader* header, uint32_t epoch, uint64_t start) {
        header_ = header;
        ring_ = RingOf(header);
        epoch_ = epoch;
        position_.store(start & ~LossPending, std::memory_order_relaxed);
    }

    // Reserves `words` (header included) for a record. False, and nothing reserved, when the
    // record does not fit behind the drain or is longer than a record may be: the loss is
    // counted and marked on the next record that fits. False as well, and nothing counted, once
    // a writer of a later epoch (another process's Init) has taken the journal over. A call record
    // (`partOfCycle`) is also dropped while a loss is pending, so that a cycle is never recorded
    // with a hole in it.
    bool Reserve(uint32_t words, bool partOfCycle, Slot& slot) {
        if (std::atomic_ref<uint32_t>(header_->epoch).load(std::memory_order_relaxed) != epoch_) {
            return false;  // taken over: the journal is another writer's now
        }
        if (words < RecordHeaderWords || words > MaxRecordWords) {
            return Drop();
        }
        uint64_t current = position_.load(std::memory_order_relaxed);
        if (partOfCycle && (current & LossPending) != 0) {
            return Drop();
        }
        for (;;) {
            const uint64_t position = current & ~LossPending;
            const uint64_t drained =
                std::atomic_ref<uint64_t>(header_->drainPosition).load(std::memory_order_acquire);
            // Unsigned: a drain ahead of the writers (a hostile or stale value) gives a huge
            // number, which is no room.
            const uint64_t used = position - drained;
            if (used > RingWords) {
                // The drain is past this view of the position: other writers reserved and the
                // drain took their records meanwhile. A fresh view goes on; a drain ahead of the
                // writers' own position (a hostile or stale value) is no room.
                const uint64_t fresh = position_.load(std::memory_order_relaxed);
                if (fresh != current) {
                    current = fresh;
                    continue;
                }
                return Drop();
            }
            if (RingWords - used < words) {
                return Drop();
            }
            // The mark of a loss and the position are one word, so the first reservation after
            // a loss, in the order in which the writers reserve, is the one that carries it.
            if (position_.compare_exchange_weak(current, position + words,
                                                std::memory_order_relaxed)) {
                slot.position = position;
                slot.words = words;
                slot.flags = (current & LossPending) != 0 ? FlagLossBefore : 0;
                return true;
            }
        }
    }

    // Word `offset` of the payload (after the record's header).
    void Put(const Slot& slot, uint32_t offset, uint32_t value) {
        StoreShared(ring_[(slot.position + RecordHeaderWords + offset) & RingMask], value);
    }

    // Writes the record's header, the commit tag last, with release order.
    void Commit(const Slot& slot, RecordType type) {
        StoreShared(ring_[(slot.position + 1) & RingMask],
                    RecordWord1(slot.words, type, slot.flags));
        StoreShared(ring_[(slot.position + 2) & RingMask], epoch_);
        std::atomic_ref<uint32_t>(ring_[slot.position & RingMask])
            .store(CommitTag(slot.position), std::memory_order_release);
    }

    uint32_t Epoch() const { return epoch_; }

  private:
    bool Drop() {
        position_.fetch_or(LossPending, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(header_->lostRecords).fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    JournalHeader* header_ = nullptr;
    uint32_t* ring_ = nullptr;
    uint32_t epoch_ = 0;
    // The writers' position, with a loss not yet marked in its top bit (positions never come
    // near it).
    static constexpr uint64_t LossPending = ~PositionMask;
    std::atomic<uint64_t> position_{0};
};

// The drain's half. It trusts nothing of the record but what it checks: a record whose length
// does not fit the ring is malformed, and the drain copies no more than that length.
class JournalReader {
  public:
    enum class Next {
        None,       // nothing committed at the drain's position yet
        Record,     // a record, copied out
        Malformed,  // a committed tag with a length that no writer writes
    };

    explicit JournalReader(JournalHeader* header)
        : header_(header),
          ring_(RingOf(header)),
          position_(
              std::atomic_ref<uint64_t>(header->drainPosition).load(std::memory_order_acquire)) {}

    // The record of the current epoch (Restart) at the drain's position: its words, header
    // included, into out[0..capacity) (capacity at least MaxRecordWords), and its length into
    // *words.
    Next Peek(uint32_t* out, uint32_t* words) const {
        const uint32_t tag =
            std::atomic_ref<uint32_t>(ring_[position_ & RingMask]).load(std::memory_order_acquire);
        if (tag != CommitTag(position_)) {
            return Next::None;
        }
        const uint32_t word1 = LoadShared(ring_[(position_ + 1) & RingMask]);
        const uint32_t length = RecordLength(word1);
        if (LoadShared(ring_[(position_ + 2) & RingMask]) != epoch_) {
            return Next::None;
        }
        if (length < RecordHeaderWords || length > RingWords / 2) {
            return Next::Malformed;
        }
        for (uint32_t k = 0; k < length; ++k) {
            out[k] = LoadShared(ring_[(position_ + k) & RingMask]);
        }
        *words = length;
        return Next::Record;
    }

    // Zeroes the `words` at the drain's position and moves past them; Publish makes the room
    // known to the writers.
    void Consume(uint32_t words) {
        // From the last word back to the tag: a drain killed meanwhile leaves the tag, so that
        // the recorder that takes the journal over finds the record (its words perhaps partly
        // zeroed) rather than a hole that no writer will ever commit.
        for (uint32_t k = words; k > 0; --k) {
            StoreShared(ring_[(position_ + k - 1) & RingMask], 0);
        }
        position_ += words;
    }
    void Publish() {
        std::atomic_ref<uint64_t>(header_->drainPosition)
            .store(position_, std::memory_order_release);
    }

    // Goes on from `position`, the writerStart of a new epoch, whose records alone Peek takes
    // from now on. A record of an older epoch that a slow or dead writer left at a position of
    // the new one has the wrong epoch and is not taken; the new writer overwrites it.
    void Restart(uint64_t position, uint32_t epoch) {
        position_ = position;
        epoch_ = epoch;
    }

    uint64_t Position() const { return position_; }

  private:
    JournalHeader* header_;
    uint32_t* ring_;
    uint64_t position_;
    uint32_t epoch_ = 0;
};

}  // namespace vekps::journal

#endif  // VEKPSLINK_LINK_JOURNAL_RING_H
