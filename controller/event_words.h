// event_words.h: the words of the link's two events as the recorder's capture thread
// (capturer.h) follows them, each system's own (posix/event_words.cpp, win32/event_words.cpp;
// the build picks the file).
//
// A word holds the event's state in bit 0 and the number of its sets so far in bits 1 to 31,
// as EventCounts (event_counts.h) tells them. On POSIX it is word 0 of each event's file of the
// stand-in, mapped read-only, whose count tells every set, even one that the other side resets
// at once, and every handshake that went by between two looks; a recorder that cannot map them
// refuses to record rather than miss sets unseen. On Windows the events keep no count: two
// waiters block on them and count the sets they are released for (Win32 releases every waiter
// at a set, even one that the other side resets at once), and the state is what a wait of 0 ms
// tells now. A waiter, once released, first reads the words that the other side may write as
// soon as it takes the set (Early), then looks until the event is reset before it waits again,
// so that one set is counted once; a reset and a set while it looks go uncounted.
#ifndef VEKPSLINK_CONTROLLER_EVENT_WORDS_H
#define VEKPSLINK_CONTROLLER_EVENT_WORDS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "controller/controller_link.h"
#include "controller/event_counts.h"

namespace vekctl::trace {

// Words read within a set of an event, before the other side took it: the words that the
// other side may write as soon as it does.
struct EarlyWords {
    std::vector<int32_t> words;
    bool whole = false;  // read while the event still showed set `sets`
    uint32_t sets = 0;
};

class EventWords {
  public:
    // early: the words to read first at either handshake (WordLists::rewritten). Throws
    // Failure where the system's events cannot be followed.
    EventWords(const ControllerLink& link, const vekps::tools::EventCounts& counts,
               const std::vector<uint32_t>& early);
    ~EventWords();
    EventWords(const EventWords&) = delete;
    EventWords& operator=(const EventWords&) = delete;

    // Whether the words carry the events' own counts, which tell every set.
    bool Counted() const;
    // Counted only: waits until the event's word is no longer `seen`, at most `us` (see
    // EventCounts::AwaitChange); false where it cannot wait so.
    bool AwaitChange(LinkEvent event, uint32_t seen, int64_t us) const;
    uint32_t Echo() const;     // VEK_PS_TO_SYS_EVENT's word now
    uint32_t Command() const;  // VEK_SYS_TO_PS_EVENT's word now
    // Not counted only: what the waiter of the echo event (or of the command event) read at the
    // set it counted last. Where the words are counted the capture thread reads the early words
    // itself, and this has none.
    EarlyWords Early(bool echo);

  private:
    struct State;  // each system's own
    std::unique_ptr<State> state_;
};

}  // namespace vekctl::trace

#endif  // VEKPSLINK_CONTROLLER_EVENT_WORDS_H
