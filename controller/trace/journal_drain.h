// journal_drain.h: the recorder's side of the journal (link/journal_layout.h), the object in
// which the path server's own library writes down what the path server read and wrote.
//
// The drain creates the journal of the current namespace through the platform's operations (or
// takes over one whose recorder is gone), lays it out, and then, poll after poll, keeps its
// heartbeat, follows the writers' epochs and takes the records out of the ring, decoded into
// JournalEvents. The library never wakes the drain: it polls. Nothing here writes a trace; the
// journal's recorder (journal_record.cpp) and the tests make one from the events.
//
// Decoding turns a call record into items of the field table (trace::JournalItem): a word field,
// one word of a record or one entry of a table, with the words the path server got (a getter)
// or stored (a setter), in the order in which the library loaded or stored them. A record that
// no writer of this layout writes is not decoded: it is a loss.
#ifndef VEKPSLINK_CONTROLLER_TRACE_JOURNAL_DRAIN_H
#define VEKPSLINK_CONTROLLER_TRACE_JOURNAL_DRAIN_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/trace/format.h"
#include "link/journal_ring.h"
#include "rtapi.h"

namespace vekctl {

// One thing that the journal tells, in the order the library wrote it.
struct JournalEvent {
    enum class Kind {
        Init,     // the path server's Init opened the link with the journal attached
        Attach,   // the library attached at a Check_Command: what came before is unknown
        Command,  // Check_Command returned `code`
        Echo,     // Echo_Command of `code`, just before the echo was posted
        Close,    // the path server's Close
        Call,     // a setter or getter: `items`
        Loss,     // records are missing here: dropped for want of room, or unreadable
    };
    Kind kind = Kind::Loss;
    int64_t ns = 0;    // the writer's steady-clock time (Init, Attach, Command, Echo, Close)
    int32_t code = 0;  // Command, Echo
    std::vector<trace::JournalItem> items;  // Call: in order, none of them outside
};

// Decodes one record (its header included, `count` words) into events: a Loss first when the
// record carries FlagLossBefore, then the record's own. False, and nothing added, for a record
// that no writer of this layout writes (an unknown type or call, words that do not fit it).
bool DecodeJournalRecord(const uint32_t* words, uint32_t count, std::vector<JournalEvent>& out);

// Decodes the records that PollRaw took (`count` words) into events, as Poll would have; the
// number of records.
std::size_t DecodeRaw(const uint32_t* words, std::size_t count, std::vector<JournalEvent>& out);

class JournalDrain {
  public:
    // Opens the journal of this namespace, or creates it, and lays it out; a journal whose
    // heartbeat stands still for StaleAfterMs, or that its recorder left, is taken over as it
    // is. Throws Failure for one that another recorder drains, one of the wrong size, layout or
    // version, and one that cannot be opened or created; UsageError for an invalid namespace.
    JournalDrain();
    // Leaves the journal to the next recorder, which takes it over at once.
    ~JournalDrain();
    JournalDrain(const JournalDrain&) = delete;
    JournalDrain& operator=(const JournalDrain&) = delete;

    // Beats the heart when due, follows a new epoch, and decodes up to maxRecords records into
    // `out`. The number of records taken; 0 when the ring had none.
    std::size_t Poll(std::vector<JournalEvent>& out, std::size_t maxRecords);
    // As Poll, with the records appended to `raw` as the ring holds them, undecoded (a loss as a
    // record of no type), for DecodeRaw: the fast way to take them off the ring, so that a
    // recorder can decode and write at its own pace while the ring keeps room.
    std::size_t PollRaw(std::vector<uint32_t>& raw, std::size_t maxRecords);
    // Adds one to the heartbeat when HeartbeatMs/2 have passed since the last beat. Poll does it;
    // a caller that does not poll for a while calls it.
    void Beat();

    // Whether the journal was found laid out with its recorder gone and taken over as it was:
    // a library may be attached to it, and its first records may be those of a running path
    // server.
    bool TookOver() const { return tookOver_; }
    // The epoch of the writer that the drain follows; 0 while no library has attached.
    uint32_t Epoch() const { return epoch_; }
    // Records that the library dropped for want of room, as the journal counts them.
    uint32_t LostRecords() const;
    const std::string& Namespace() const { return namespace_; }

  private:
    void LayOut();
    bool TakeOver();
    bool FollowEpoch(std::vector<JournalEvent>& out);
    std::size_t Drain(std::vector<JournalEvent>& out, std::size_t maxRecords, uint64_t until);
    void Lost(std::vector<JournalEvent>& out);

    std::string namespace_;
    RtHandle memory_ = nullptr;
    vekps::journal::JournalHeader* header_ = nullptr;
    std::optional<vekps::journal::JournalReader> reader_;
    std::vector<uint32_t> record_;  // one record's words, MaxRecordWords of them
    uint32_t epoch_ = 0;
    std::vector<uint32_t>* raw_ = nullptr;  // PollRaw's records while it polls
    bool tookOver_ = false;
    bool waitEpoch_ = false;  // a malformed record: the rest of this epoch is lost
    std::chrono::steady_clock::time_point lastBeat_;
};

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_TRACE_JOURNAL_DRAIN_H
