// journal.h: the library's side of the journal (journal_layout.h): attaching to one that a
// recorder laid out, and the records that the exported functions append.
//
// The journal is the library's own state beside the link object, never part of it: the link
// opens, zero-fills and closes its four objects exactly as it does without one. Whether a
// journal exists is the only switch; nothing is configured. Failing to attach prints nothing
// and changes nothing else.
//
// The exported functions test journalOn, one acquire load (a plain load on x86) and a branch, and
// only while it is set call the out-of-line, cold functions below, so that a library without a
// journal runs the same loads and stores as ever. Check_Command counts down instead
// (commandCountdown), since without a journal it also looks for one now and then, and a clock
// reading at every command would cost more than the rest of its work in the library.
#ifndef VEKPSLINK_LINK_JOURNAL_H
#define VEKPSLINK_LINK_JOURNAL_H

#include <atomic>
#include <cstdint>

#include "link/journal_layout.h"
#include "link/journal_ring.h"

#if defined(__GNUC__)
#define VEKPSLINK_COLD __attribute__((cold, noinline))
#else
#define VEKPSLINK_COLD
#endif

namespace vekps {

// 1 while a journal is attached: the one word that the exported functions test. Defined here,
// inline, so that every file of the library addresses it directly: declared extern, it would be
// reached through the global offset table (ELF) or a reference pointer (MinGW), one more
// instruction in every exported function.
inline constinit std::atomic<int32_t> journalOn{0};

namespace journal {

// The library's journal: the object it opened, the writers' half of its ring, and when it last
// tried to open one.
struct LibraryJournal {
    void* memory = nullptr;  // the handle of the journal's shared memory; null when none
    JournalHeader* header = nullptr;
    JournalWriter writer;
    int64_t lastAttemptNs = 0;  // the last open attempt at a Check_Command
    int64_t lastLookNs = 0;     // the last time a Check_Command read the clock
    int32_t lookStride = 1;     // Check_Command calls from one look at the clock to the next
};
extern LibraryJournal libraryJournal;

// Check_Command's countdown to its cold path (CheckCommandJournaled). While a journal is attached
// it stays at 0 or below, so that every command is recorded. Without one it counts the calls to the
// next look at the clock: at every call of a path server whose cycles take LookEveryNs or longer,
// and at every MaxLookStride-th call at most of one that runs faster, so that a journal that
// appears is still tried within a millisecond or so of the retry interval's end, while a fast path
// server pays one decrement and a branch per command instead of a clock reading.
inline constinit std::atomic<int32_t> commandCountdown{1};
inline constexpr int64_t LookEveryNs = 1'000'000;
inline constexpr int32_t MaxLookStride = 64;

// Counts one Check_Command down; true when its cold path is to run. Relaxed, and a load and a
// store rather than one locked operation: a count lost between two threads only moves a look.
inline bool CountDownCommand() {
    const int32_t left = commandCountdown.load(std::memory_order_relaxed) - 1;
    commandCountdown.store(left, std::memory_order_relaxed);
    return left <= 0;
}

// At Init, after the link opened: attaches to a journal if one is there and laid out, and
// records the Init.
VEKPSLINK_COLD void AttachAtInit();
// Check_Command's cold path, the whole call: while a journal is attached, takes the command and
// records it. Otherwise first looks at the clock and, while the link is open, makes at most one
// attempt per AttachRetryNs to attach (which records that the journal joined a running path
// server), before the wait, where a path server that waits for its command does not feel it;
// then takes the command, and records it if the attempt attached.
VEKPSLINK_COLD int32_t CheckCommandJournaled();
// At Close (and at an Init over an open link): records the Close and lets the journal go.
VEKPSLINK_COLD void Detach(bool recordClose);

inline constexpr int64_t AttachRetryNs = 100'000'000;

// The handshake's records, with the time taken here.
VEKPSLINK_COLD void RecordCommand(int32_t code);
VEKPSLINK_COLD void RecordEcho(int32_t code);

// A call record of `count` words: the ordinal, then the words.
VEKPSLINK_COLD void RecordCall(CallOrdinal call, const int32_t* words, uint32_t count);

// A call record built in place, for the calls with tables: Begin reserves the most that the
// call can need; Put fills payload words in order; End commits with the number of payload
// words actually put (the rest of the reservation stays zero and is skipped by the drain as
// part of the record).
class CallRecord {
  public:
    VEKPSLINK_COLD CallRecord(CallOrdinal call, uint32_t mostWords);
    bool Active() const { return active_; }
    // Nothing is put past the reservation, whatever the caller counts.
    void Put(int32_t value) {
        if (next_ <= most_) {
            libraryJournal.writer.Put(slot_, next_++, static_cast<uint32_t>(value));
        }
    }
    // Overwrites payload word `offset` (1 is the first after the ordinal).
    void PutAt(uint32_t offset, int32_t value) {
        if (offset <= most_) {
            libraryJournal.writer.Put(slot_, offset, static_cast<uint32_t>(value));
        }
    }
    VEKPSLINK_COLD void End();

  private:
    JournalWriter::Slot slot_{};
    uint32_t next_ = 1;
    uint32_t most_ = 0;
    bool active_ = false;
};

}  // namespace journal
}  // namespace vekps

#endif  // VEKPSLINK_LINK_JOURNAL_H
