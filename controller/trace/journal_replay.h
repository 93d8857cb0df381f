// journal_replay.h: replaying a journal's trace against a path server that journals too, and
// comparing journal with journal.
//
// A journal's trace says exactly what the recorded path server read and stored, cycle by
// cycle, whatever the speed. The replay gives the path server under test the same words (the
// controller's words as the recorded one read them), posts the recorded code, and takes the
// path server under test's own journal of the cycle from a journal that the replay lays out
// itself: its stores must be the recorded ones, place, value and order, and its echo code the
// recorded one. Nothing is read back from the block. replay.cpp plays the cycles; this part
// needs no link.
#ifndef VEKPSLINK_CONTROLLER_TRACE_JOURNAL_REPLAY_H
#define VEKPSLINK_CONTROLLER_TRACE_JOURNAL_REPLAY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "controller/trace/format.h"
#include "controller/trace/journal_drain.h"
#include "controller/trace/replay.h"

namespace vekctl {

// One cycle as the journal of the path server under test tells it: the calls after its last
// echo (or its Init), its command, the calls until its echo, and the echo.
struct JournalCycle {
    std::vector<trace::JournalItem> items;  // in order; those before the command are outside
    std::optional<int32_t> command;
    std::optional<int32_t> echo;
    bool attached = false;  // its library attached at this cycle's Check_Command
    bool lost = false;      // records of the cycle are missing
};

// The path server under test's last store of each word of the block since its Init, as its
// journal told it; empty where it has stored nothing.
using LastStores = std::vector<std::optional<int32_t>>;
LastStores NoStores();
void NoteStores(const JournalCycle& cycle, LastStores& stores);

// The words that the replay writes before it posts a recorded cycle: every word that the
// recorded path server read in the cycle (before its command too), as it read it first, where
// it had not stored the word itself earlier in the cycle. A word of a field that both sides
// write is left out where the read gives back what the path server under test last stored
// there: the path server, not the controller, put it there. In block order.
std::vector<std::pair<uint32_t, int32_t>> JournalInput(const trace::Cycle& cycle,
                                                       const LastStores& stores);

// The first difference between the recorded cycle and the path server under test's: its echo
// code, then its stores one by one in order, each by place and words; the further items that
// differ are counted. None when they agree. The divergence's cycle, command and where are the
// recorded cycle's.
std::optional<Divergence> CompareJournalCycle(const trace::Cycle& recorded,
                                              const JournalCycle& actual);

// The places that the path server under test read in the cycle and the recorded one did not,
// so that the recording has no value for them; in the order it read them, each once.
std::vector<Place> UnrecordedReads(const trace::Cycle& recorded, const JournalCycle& actual);

// The journal of the path server under test, which the replay lays out before the path server
// starts (JournalDrain), taken cycle by cycle.
class JournalCycles {
  public:
    JournalCycles();
    ~JournalCycles();
    JournalCycles(const JournalCycles&) = delete;
    JournalCycles& operator=(const JournalCycles&) = delete;

    // Waits up to waitMs for a path server's Init (true) or for the library to attach to a
    // running one (false, as for nothing), dropping whatever came before it.
    bool AwaitInit(uint32_t waitMs);
    // The next cycle up to its echo, waiting up to waitMs for its records; none when they did
    // not come.
    std::optional<JournalCycle> Next(uint32_t waitMs);

  private:
    bool Take(uint32_t waitMs);  // more events, waiting up to waitMs for them

    std::unique_ptr<JournalDrain> drain_;
    std::vector<JournalEvent> events_;
    std::size_t next_ = 0;  // the first event not yet taken
};

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_TRACE_JOURNAL_REPLAY_H
