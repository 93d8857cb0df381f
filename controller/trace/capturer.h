// trace/capturer.h: the recorder's capture thread, which follows the handshake, copies raw
// words of the data block into the ring (capture.h), and proves from the events, by the order
// of the handshake, whether each copy is as the block stood at the handshake.
//
// At each command it reads first the fields that both sides write, then the rest of the words
// that the controller fills and the command code; at each echo first the words that the
// controller rewrites after the echo (the ready words and the fields that both sides write),
// then the rest of the path server's words and the echo code (record_words.h); between
// handshakes, every interval, both blocks whole. After each copy it marks the copy whole or
// says why not.
//
// What the proofs rest on. The controller writes its words before it sets the command event,
// and writes again only after it has taken (reset) the echo event; the path server reads the
// command, then resets the command event, and writes its answer only after that, and its echo
// code before it sets the echo event.
//   - A command copy is whole when the command event is still set, with its count unchanged,
//     after the shared fields were read (the path server, which may answer in them, has not yet
//     taken the command), and, after the rest, either still so or the controller has not yet
//     taken the echo (no echo set since the one before the command, or one that is still set).
//   - An echo copy is whole when the echo event is still set, with its count unchanged, after
//     the words that the controller rewrites were read, and, after the rest, either still so or
//     the path server has not yet taken the next command (no command set since this cycle's, or
//     one that is still set).
//   - Given a promised answer time (RecordOptions::answerAfterUs), a copy of the shared fields
//     at a command, or of the path server's other words at an echo, is also on time when it
//     ended less than that time after the last load of the command event's word that did not
//     yet show the set of the command answered next (this one's, or the next one's): the path
//     server takes a command no sooner than its set and writes nothing of its answer for that
//     long after. Only where the events keep a count (event_words.h), which tells when a set
//     came.
// Where the events keep a count the capture thread spins on their words, and on a link idle for
// a while waits in a read-only wait on them that writes nothing (EventCounts::AwaitChange);
// elsewhere the proofs rest on the events' states alone.
#ifndef VEKPSLINK_CONTROLLER_TRACE_CAPTURER_H
#define VEKPSLINK_CONTROLLER_TRACE_CAPTURER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "controller/controller_link.h"
#include "controller/trace/capture.h"
#include "controller/event_words.h"
#include "controller/trace/record_words.h"

namespace vekctl::trace {

class Capturer {
  public:
    using Clock = std::chrono::steady_clock;

    // A capture thread that is still filling in the handshakes that a look found this long ago
    // has a writer that writes cycles more slowly than the link makes them: it stops (Behind()),
    // rather than give its lines ever later times and let the 31-bit set counts wrap at last.
    static constexpr int64_t BehindUs = 10000000;

    // intervalUs: how often to copy the whole block between handshakes. answerAfterUs: the path
    // server's promise (RecordOptions::answerAfterUs), 0 for none. start: when the recording
    // began, from which every copy's time counts.
    Capturer(const ControllerLink& link, EventWords& events, CaptureRing& ring, int64_t intervalUs,
             uint32_t answerAfterUs, Clock::time_point start);

    // The block as the recording begins, and the event words then: the handshakes that
    // follow count from these.
    void Begin(Capture& first);

    // Follows the link, filling the ring, until `stop` reads true or it falls BehindUs behind.
    void Run(const std::atomic<bool>& stop);

    // Whether Run stopped because it had fallen BehindUs behind the link.
    bool Behind() const { return behind_.load(); }

  private:
    // What loads of the command event's word showed (NoteCommandWord).
    struct Shown {
        uint32_t sets = 0;
        int64_t ns = 0;
    };

    int64_t Now() const;
    int64_t NowNs() const;
    // The two words as they stood at one moment, and when the look at them began.
    void Look(uint32_t& command, uint32_t& echo, int64_t& lookNs);
    // Between handshakes: a poll when one is due, and a wait on an idle link. False once the
    // ring gives no slot.
    bool Between(const std::atomic<bool>& stop, int64_t& lastPoll, int64_t lastSet,
                 uint32_t command, uint32_t echo);
    void NoteCommandWord(int64_t ns, uint32_t word);
    bool BeforeAnswer(uint32_t sets) const;
    Capture* Claim(const std::atomic<bool>& stop, std::optional<int64_t> since = std::nullopt);
    bool Handshakes(uint32_t echoes, uint32_t commands, const std::atomic<bool>& stop);
    void Early();
    static bool StillSet(uint32_t word, uint32_t sets);
    static bool NotYetTaken(uint32_t word, uint32_t sets);
    void Missed(Capture& slot, CaptureKind kind, NotWhole why);
    void Open(Capture& slot);
    bool TakeFirstWords(Capture& slot, EarlyWords& early, uint32_t sets);
    void Command(Capture& slot);
    bool InitUnseen();
    void Echo(Capture& slot);
    void Poll(Capture& slot);

    const ControllerLink& link_;
    EventWords& events_;
    CaptureRing& ring_;
    const int64_t intervalUs_;
    const int64_t answerAfterNs_;  // 0: no promise
    const Clock::time_point start_;
    const WordLists words_;
    // Words read early, before a command [0] and before an echo [1].
    EarlyWords early_[2] = {{std::vector<int32_t>(words_.rewritten.size())},
                            {std::vector<int32_t>(words_.rewritten.size())}};
    // [0] the count of the last load of the command event's word and the latest moment after
    // which a load showed it, [1] the same for the count before.
    Shown shown_[2];
    uint32_t echoWord_ = 0;  // the event words at the last look that found sets
    uint32_t commandWord_ = 0;
    uint32_t echoSets_ = 0;  // the sets taken so far, counted from those words
    uint32_t commandSets_ = 0;
    uint64_t cycle_ = 0;  // the last cycle opened
    bool open_ = false;   // waiting for its echo
    int64_t openedUs_ = 0;
    int64_t lookUs_ = 0;  // when the look began that found the handshakes being filled in
    std::atomic<bool> behind_{false};
    std::optional<int32_t> lastEchoCode_;  // the last echo's code, where it is known
    bool initUnseen_ = false;              // an Init that the trace does not mark fresh
    bool freshSeen_ = false;               // a look saw both blocks zero since the last command
};

}  // namespace vekctl::trace

#endif  // VEKPSLINK_CONTROLLER_TRACE_CAPTURER_H
