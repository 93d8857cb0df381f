#include "controller/trace/capturer.h"

#include <thread>

namespace vekctl::trace {

namespace {

using vekps::tools::EventCounts;

constexpr uint32_t CommandCodeWord = offsetof(vekps::ControlBlock, CommandCode) / 4;
constexpr uint32_t EchoCodeWord = offsetof(vekps::ControlBlock, EchoCode) / 4;
// With no set for this long, the capture thread stops spinning and waits for the next set in
// slices of IdleLookUs: where the events keep a count in a read-only wait on the event's word
// that a set wakes whenever the peer sleeps in its wait too (EventCounts::AwaitChange),
// elsewhere asleep. Only a spinning capture thread sees a command before a path server that
// answers at once takes it: one woken by the set wakes as the path server does, and loses that
// race about half the time. So it spins for twice a machine's pause between two cycles (50 ms
// at 20 cycles a second) before it waits, and no longer: every recorder that spins takes a
// processor.
constexpr int64_t IdleAfterUs = 100000;
constexpr int64_t IdleLookUs = 1000;
// What a proof by the path server's promised answer time leaves for the clock: its resolution,
// and loads that the processor moves past a reading of it.
constexpr int64_t ClockMarginNs = 1000;
// The rounds of the early look (Capturer::Early) between two looks at both events: a few
// microseconds at most.
constexpr uint32_t EarlyRounds = 32;

}  // namespace

Capturer::Capturer(const ControllerLink& link, EventWords& events, CaptureRing& ring,
                   int64_t intervalUs, uint32_t answerAfterUs, Clock::time_point start)
    : link_(link),
      events_(events),
      ring_(ring),
      intervalUs_(intervalUs),
      answerAfterNs_(events.Counted() ? int64_t{answerAfterUs} * 1000 : 0),
      start_(start) {}

void Capturer::Begin(Capture& first) {
    const int64_t ns = NowNs();
    echoWord_ = events_.Echo();
    commandWord_ = events_.Command();
    NoteCommandWord(ns, commandWord_);
    shown_[1] = shown_[0];
    echoSets_ = EventCounts::Sets(echoWord_);
    commandSets_ = EventCounts::Sets(commandWord_);
    Poll(first);
}

void Capturer::Run(const std::atomic<bool>& stop) {
    int64_t lastSet = Now();
    int64_t lastPoll = lastSet;
    while (!stop.load(std::memory_order_relaxed)) {
        Early();
        uint32_t command = 0;
        uint32_t echo = 0;
        int64_t lookNs = 0;
        Look(command, echo, lookNs);
        const uint32_t echoes = EventCounts::SetsBetween(echoWord_, echo);
        const uint32_t commands = EventCounts::SetsBetween(commandWord_, command);
        if (echoes != 0 || commands != 0) {
            lookUs_ = lookNs / 1000;
            if (!Handshakes(echoes, commands, stop)) {
                return;
            }
            echoWord_ = echo;
            commandWord_ = command;
            lastSet = Now();
            continue;
        }
        if (!Between(stop, lastPoll, lastSet, command, echo)) {
            return;
        }
    }
}

void Capturer::Look(uint32_t& command, uint32_t& echo, int64_t& lookNs) {
    // Before every load of the look: a set that the look does not show came after it.
    lookNs = NowNs();
    // The two words as they stood at one moment: the echo's word between two equal loads of
    // the command's, which has no set between them then (the count only grows). A thread held
    // up between two loads would otherwise see an echo whose command it has not seen yet.
    command = events_.Command();
    echo = events_.Echo();
    for (uint32_t again = events_.Command(); again != command; again = events_.Command()) {
        command = again;
        echo = events_.Echo();
    }
    NoteCommandWord(lookNs, command);
}

bool Capturer::Between(const std::atomic<bool>& stop, int64_t& lastPoll, int64_t lastSet,
                       uint32_t command, uint32_t echo) {
    const int64_t now = Now();
    if (now - lastPoll >= intervalUs_ && (!open_ || now - openedUs_ >= intervalUs_)) {
        Capture* slot = Claim(stop);
        if (slot == nullptr) {
            return false;
        }
        Poll(*slot);
        ring_.Publish();
        lastPoll = now;
    }
    if (now - lastSet >= IdleAfterUs) {
        // The set awaited: an open cycle's echo, or else the next command. The wait ends at
        // once if the word has moved on since the look.
        if (!events_.Counted() ||
            !events_.AwaitChange(open_ ? LinkEvent::PsToSys : LinkEvent::SysToPs,
                                 open_ ? echo : command, IdleLookUs)) {
            std::this_thread::sleep_for(std::chrono::microseconds(IdleLookUs));
        }
    }
    return true;
}

int64_t Capturer::Now() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
}

// The monotonic clock in nanoseconds. The compiler keeps loads of the link on their side of
// it; the processor may move one by far less than ClockMarginNs.
int64_t Capturer::NowNs() const {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return ns;
}

// A load of the command event's word, made after `ns`, showed `word`.
void Capturer::NoteCommandWord(int64_t ns, uint32_t word) {
    const uint32_t sets = EventCounts::Sets(word);
    if (sets != shown_[0].sets) {
        shown_[1] = shown_[0];
        shown_[0].sets = sets;
    }
    shown_[0].ns = ns;
}

// Whether what was read until now was read before the path server could write any of its
// answer to the command of set number `sets`: it takes a command no sooner than the set, which
// came after the last load that did not show it yet, and promised to write nothing of its
// answer for answerAfterNs_ after it took it.
bool Capturer::BeforeAnswer(uint32_t sets) const {
    if (answerAfterNs_ == 0) {
        return false;
    }
    for (const Shown& shown : shown_) {
        const uint32_t ahead = (sets - shown.sets) & 0x7FFFFFFFu;
        if (ahead != 0 && ahead < 0x40000000u) {
            return NowNs() < shown.ns + answerAfterNs_ - ClockMarginNs;
        }
    }
    return false;
}

// The next slot, waiting while the ring is full; nullptr once a stop is asked for, or, while
// the handshakes that a look found at `since` are filled in, once that look is BehindUs old
// (Behind()).
Capture* Capturer::Claim(const std::atomic<bool>& stop, std::optional<int64_t> since) {
    for (;;) {
        if (Capture* slot = ring_.Claim()) {
            return slot;
        }
        if (stop.load(std::memory_order_relaxed)) {
            return nullptr;
        }
        if (since && Now() - *since > BehindUs) {
            behind_.store(true);
            return nullptr;
        }
        std::this_thread::yield();
    }
}

// The sets since the last look, in the order of the handshake: an echo answers the open cycle,
// a command opens the next one (a command while one is open leaves that one unanswered). Only
// the last command and the last echo can still be copied; those before them went by between
// two looks.
// The order is walked twice, once for the places of the last echo and the last command and once
// to fill the ring, and never kept: a capture thread held up for long finds many handshakes at
// its next look, and what it keeps of them must not grow with their number.
bool Capturer::Handshakes(uint32_t echoes, uint32_t commands, const std::atomic<bool>& stop) {
    // Whether the next handshake in that order is an echo.
    const auto next = [](bool& open, uint32_t& e, uint32_t& c) {
        const bool echo = (open && e > 0) || c == 0;
        --(echo ? e : c);
        open = !echo;
        return echo;
    };
    const uint64_t count = uint64_t{echoes} + commands;
    uint64_t lastEcho = count;
    uint64_t lastCommand = count;
    {
        bool open = open_;
        uint32_t e = echoes;
        uint32_t c = commands;
        for (uint64_t k = 0; k < count; ++k) {
            (next(open, e, c) ? lastEcho : lastCommand) = k;
        }
    }
    bool open = open_;
    for (uint64_t k = 0; k < count; ++k) {
        Capture* slot = Claim(stop, lookUs_);
        if (slot == nullptr) {
            return false;
        }
        if (next(open, echoes, commands)) {
            echoSets_ += 1;
            if (!open_) {
                // An echo with no command open: the command went by unseen.
                Missed(*slot, CaptureKind::MissedCommand, NotWhole::Missed);
                ring_.Publish();
                slot = Claim(stop, lookUs_);
                if (slot == nullptr) {
                    return false;
                }
            }
            if (k == lastEcho) {
                Echo(*slot);
            } else {
                Missed(*slot, CaptureKind::MissedEcho, NotWhole::CountJumped);
            }
        } else {
            commandSets_ += 1;
            if (k == lastCommand) {
                Command(*slot);
            } else {
                Missed(*slot, CaptureKind::MissedCommand, NotWhole::CountJumped);
            }
        }
        ring_.Publish();
    }
    return true;
}

// The words that the other side may write as soon as it takes the next set, read at once when
// the event's word shows that set, and so before the look that follows: the shared fields
// before a command, which the path server may answer in; the ready words and the shared fields
// before an echo, which the controller rewrites. A side that spins on the event takes it
// within a fraction of a microsecond. Until the set the words are read each time round, which
// keeps them in this processor's cache as they are written, so that the reads after the set
// are quick.
void Capturer::Early() {
    const bool echo = open_;
    EarlyWords& early = early_[echo ? 1 : 0];
    if (!events_.Counted()) {
        early = events_.Early(echo);
        return;
    }
    const std::vector<uint32_t>& words = words_.rewritten;
    const uint32_t next = (echo ? echoSets_ : commandSets_) + 1;
    const auto word = [this, echo] { return echo ? events_.Echo() : events_.Command(); };
    // Round after round until the set shows at the start of one: the sooner after the set the
    // words are read, the likelier the other side has not yet taken it.
    uint32_t before = 0;
    uint32_t after = 0;
    for (uint32_t round = 0; round < EarlyRounds; ++round) {
        const int64_t ns = echo ? 0 : NowNs();
        before = word();
        if (!echo) {
            NoteCommandWord(ns, before);
        }
        for (std::size_t k = 0; k < words.size(); ++k) {
            early.words[k] = link_.DataWord(words[k]);
        }
        after = word();
        if (EventCounts::SetsBetween((next - 1) << 1, before) != 0) {
            break;
        }
    }
    early.whole = StillSet(before, next) && StillSet(after, next);
    early.sets = next;
}

// Whether an event's word still shows the set it had, with no set since.
bool Capturer::StillSet(uint32_t word, uint32_t sets) {
    return EventCounts::Signalled(word) && EventCounts::Sets(word) == (sets & 0x7FFFFFFFu);
}

// Whether the other side has not yet taken the set after `sets`: none since, or one that is
// still set.
bool Capturer::NotYetTaken(uint32_t word, uint32_t sets) {
    const uint32_t since = EventCounts::SetsBetween(sets << 1, word);
    return since == 0 || (since == 1 && EventCounts::Signalled(word));
}

// A handshake that went by unseen, at the time of the look that found it: it went by before
// then, and a capture thread that waits for room in the ring writes it down later.
void Capturer::Missed(Capture& slot, CaptureKind kind, NotWhole why) {
    slot.kind = kind;
    slot.tUs = lookUs_;
    slot.whole = false;
    slot.why = why;
    slot.late = false;
    slot.codeKnown = false;
    slot.command = link_.ControlWord(CommandCodeWord);
    slot.echo = link_.ControlWord(EchoCodeWord);
    if (kind == CaptureKind::MissedCommand) {
        initUnseen_ = false;  // the missed command was the new path server's first
        freshSeen_ = false;
        Open(slot);
    } else {
        slot.cycle = cycle_;
        open_ = false;
        lastEchoCode_.reset();
    }
}

void Capturer::Open(Capture& slot) {
    slot.cycle = ++cycle_;
    open_ = true;
    openedUs_ = slot.tUs;
}

// Puts the words read first at a handshake (WordLists::rewritten) into the slot: as the early
// look read them within this set, or else read now. Whether they came from the early look,
// which proved them read before the other side took the set.
bool Capturer::TakeFirstWords(Capture& slot, EarlyWords& early, uint32_t sets) {
    const bool fromEarly = early.whole && early.sets == sets;
    for (std::size_t k = 0; k < words_.rewritten.size(); ++k) {
        const uint32_t w = words_.rewritten[k];
        slot.words[w] = fromEarly ? early.words[k] : link_.DataWord(w);
    }
    early.whole = false;
    return fromEarly;
}

void Capturer::Command(Capture& slot) {
    // The ready words and the fields that both sides write first of all, unless they were read
    // early within this set: the path server may write them as soon as it has taken the
    // command.
    const bool onTime = TakeFirstWords(slot, early_[0], commandSets_) ||
                        StillSet(events_.Command(), commandSets_) || BeforeAnswer(commandSets_);
    slot.kind = CaptureKind::Command;
    slot.tUs = Now();
    slot.late = false;
    slot.command = link_.ControlWord(CommandCodeWord);
    for (uint32_t w : words_.controllers) {
        slot.words[w] = link_.DataWord(w);
    }
    const uint32_t echo = events_.Echo();
    const uint32_t command = events_.Command();
    // Without the events' counts the counts are the waiters', which can miss a set: only this
    // event's own state, with the code and no echo counted meanwhile, tells that no cycle went
    // by.
    const bool restWhole = events_.Counted()
                               ? StillSet(command, commandSets_) || NotYetTaken(echo, echoSets_)
                               : StillSet(command, commandSets_) &&
                                     EventCounts::Sets(echo) == echoSets_ &&
                                     link_.ControlWord(CommandCodeWord) == slot.command;
    slot.codeKnown = restWhole;
    slot.whole = onTime && restWhole;
    slot.why = !onTime ? NotWhole::AfterTake : !restWhole ? NotWhole::AfterEcho : NotWhole::Invalid;
    if (InitUnseen()) {
        // The first command of a path server whose Init the trace does not show: what came
        // before it tells nothing of that path server's state.
        slot.whole = false;
        slot.why = NotWhole::InitUnseen;
    }
    Open(slot);
}

// Whether a path server's Init zero-filled the link since the last echo without the trace
// marking it fresh: a look between handshakes found the control block zero but the data block
// not (the controller had written its words again), or the echo code went from the last
// echo's to 0 with no echo since. Only Init writes the echo code but an echo; the check costs
// one load at each command.
bool Capturer::InitUnseen() {
    const int32_t echoCode = link_.ControlWord(EchoCodeWord);
    const bool noEchoSince = EventCounts::Sets(events_.Echo()) == (echoSets_ & 0x7FFFFFFFu);
    const bool zeroed = lastEchoCode_ && *lastEchoCode_ != 0 && echoCode == 0 && noEchoSince;
    const bool unseen = initUnseen_ || zeroed;
    initUnseen_ = false;
    freshSeen_ = false;
    if (unseen) {
        lastEchoCode_ = 0;
    }
    return unseen;
}

void Capturer::Echo(Capture& slot) {
    // The words that the controller rewrites first of all, unless they were read early within
    // this set.
    const bool onTime =
        TakeFirstWords(slot, early_[1], echoSets_) || StillSet(events_.Echo(), echoSets_);
    slot.kind = CaptureKind::Echo;
    slot.tUs = Now();
    slot.echo = link_.ControlWord(EchoCodeWord);
    for (uint32_t w : words_.rest) {
        slot.words[w] = link_.DataWord(w);
    }
    const bool beforeAnswer = BeforeAnswer(commandSets_ + 1);
    const uint32_t command = events_.Command();
    const bool restWhole = events_.Counted()
                               ? StillSet(events_.Echo(), echoSets_) ||
                                     NotYetTaken(command, commandSets_) || beforeAnswer
                               : StillSet(events_.Echo(), echoSets_) &&
                                     EventCounts::Sets(command) == commandSets_ &&
                                     link_.ControlWord(EchoCodeWord) == slot.echo;
    // Without the events' counts nothing tells that later handshakes went by: the code read is
    // taken as this echo's there.
    slot.codeKnown = restWhole || !events_.Counted();
    slot.whole = onTime && restWhole;
    slot.why = !onTime      ? NotWhole::AfterTake
               : !restWhole ? NotWhole::AfterCommand
                            : NotWhole::Invalid;
    slot.late = !onTime;
    slot.cycle = cycle_;
    open_ = false;
    lastEchoCode_ = slot.codeKnown ? std::optional<int32_t>(slot.echo) : std::nullopt;
}

void Capturer::Poll(Capture& slot) {
    slot.kind = CaptureKind::Poll;
    slot.tUs = Now();
    slot.command = link_.ControlWord(CommandCodeWord);
    slot.echo = link_.ControlWord(EchoCodeWord);
    bool zero = true;
    for (uint32_t w = 0; w < vekps::ControlBlockWordCount; ++w) {
        zero = zero && link_.ControlWord(w) == 0;
    }
    slot.controlZero = zero;
    bool dataZero = true;
    for (uint32_t w = 0; w < vekps::DataBlockWords; ++w) {
        slot.words[w] = link_.DataWord(w);
        dataZero = dataZero && slot.words[w] == 0;
    }
    slot.cycle = cycle_;
    if (zero) {
        // A zero control block is a path server's Init (the controller never posts 0); the
        // trace marks it fresh once a look sees the data block zero too. Init zero-fills the
        // control block first, and the controller may write its words again before it posts.
        freshSeen_ = freshSeen_ || dataZero;
        initUnseen_ = !freshSeen_;
        lastEchoCode_ = 0;
    }
}

}  // namespace vekctl::trace
