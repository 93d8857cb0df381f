// record: an observer that writes a trace of the link (trace/format.h).
//
// It opens the four objects as an observer and writes nothing to any of them, the events' words
// included. Two threads share the work. The capture thread follows the handshake and copies
// raw words into buffers allocated beforehand (a ring): at each command set first the fields
// that both sides write, then the rest of the words that the controller fills and the command
// code; at each echo set first the words that the controller
// rewrites after the echo (the ready words and the fields that both sides write), then the rest
// of the path server's words and the echo code; between handshakes, every --interval-us, both
// blocks whole. After each copy it proves from the events, by the order of the handshake,
// whether what it copied is as it stood at the handshake, and marks the copy whole or says why
// not. The main thread reads the copies in order into cycles and changes, writes the lines and
// flushes them, a bounded pass at a time, so that a link of any speed keeps the recorder within
// its memory, its pieces within --max-size, its loss at a kill under a second and its look at
// the link's objects within its period. A main thread that falls behind holds the capture
// thread up at a full ring; the handshakes meanwhile are counted by the events and written as
// count-jumped cycles, and the recorder's memory does not grow.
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
//   - Given a promised answer time (--answer-after-us, RecordOptions::answerAfterUs), a copy of
//     the shared fields at a command, or of the path server's other words at an echo, is also
//     on time when it ended less than that time after the last load of the command event's
//     word that did not yet show the set of the command answered next (this one's, or the
//     next one's): the path server takes a command no sooner than its set and writes nothing
//     of its answer for that long after. Linux only, where the counts tell when a set came.
// On Linux the capture thread spins on the words of the POSIX stand-in's event files, mapped
// read-only (event_counts.h), whose set counts tell every set, even one reset at once, and
// every handshake that went by between two looks; on a link idle for a second it waits in a
// futex wait on them that writes nothing. On Windows the events keep no count: two
// waiters block on them and count the sets they are released for, and the proofs rest on the
// events' states alone.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/event_counts.h"
#include "controller/stop.h"
#include "controller/trace/format.h"
#include "controller/trace/journal_record.h"
#include "controller/trace/output.h"
#include "controller/trace/record.h"
#include "link_objects.h"
namespace vekctl {

namespace {

using namespace trace;
using vekps::FieldInfo;
using vekps::tools::EventCounts;
using Clock = std::chrono::steady_clock;

using vekps::CommandCodeWord;
using vekps::EchoCodeWord;
// How often the main thread looks whether the link's objects are still the ones it has open.
constexpr int64_t LinkCheckUs = 100000;
// The longest the main thread keeps lines before it hands them to the system, even when nothing
// happens: what a killed recorder can lose of what it saw.
constexpr int64_t FlushUs = 100000;
// How long the main thread sleeps when the ring is empty.
constexpr auto DrainPause = std::chrono::milliseconds(1);
// One pass of the main thread takes at most so many copies from the ring, or copies that make
// so many bytes of lines, or copies for so long, before it hands the lines on, splits a full
// piece and looks at the link: a ring that the capture thread fills as fast as it is taken
// holds up none of them, and the lines waiting for the system stay within a pass. A pass goes
// on past these, up to PassStretch times them, to end where no cycle is open, since a piece is
// split only between cycles.
constexpr std::size_t PassCopies = 256;
constexpr std::size_t PassBytes = 32 * 1024;
constexpr int64_t PassUs = 2000;
constexpr std::size_t PassStretch = 4;
// With no set for this long, the capture thread stops spinning and waits for the next set in
// slices of IdleLookUs: on Linux in a read-only wait on the event's word that a set wakes
// whenever the peer sleeps in its wait too (EventCounts::AwaitChange), elsewhere asleep. Only
// a spinning capture thread sees a command before a path server that answers at once takes it:
// one woken by the set wakes as the path server does, and loses that race about half the
// time. So it spins for twice a machine's pause between two cycles (50 ms at 20 cycles a
// second) before it waits, and no longer: every recorder that spins takes a processor.
constexpr int64_t IdleAfterUs = 100000;
constexpr int64_t IdleLookUs = 1000;
// A capture thread that is still filling in the handshakes that a look found this long ago has
// a main thread that writes cycles more slowly than the link makes them: the recording ends,
// rather than give its lines ever later times and let the 31-bit set counts wrap at last.
constexpr int64_t BehindUs = 10000000;
// Copies in the ring, each with room for the data block: 1,024 of 41,296 bytes, the recorder's
// largest allocation. A full ring holds the capture thread until the main thread has taken a
// copy; the handshakes that go by meanwhile are marked by the set counts, one slot each (a
// slot without words to diff), so that the capture thread keeps no list of them.
constexpr std::size_t RingSlots = 1024;
// What a proof by the path server's promised answer time leaves for the clock: its resolution,
// and loads that the processor moves past a reading of it.
constexpr int64_t ClockMarginNs = 1000;
// The rounds of the early look (Capturer::Early) between two looks at both events: a few
// microseconds at most.
constexpr uint32_t EarlyRounds = 32;

// Windows events keep no count of their sets (event_counts.h); the POSIX stand-in's do, and a
// recorder there that cannot read them refuses to record rather than miss sets unseen.
#ifdef _WIN32
constexpr bool EventsKeepNoCount = true;
#else
constexpr bool EventsKeepNoCount = false;
#endif

// The two words that the controller clears (FieldInfo::ControllerClears).
constexpr std::array<uint32_t, 2> ReadyWordIndex = {vekps::Field("NextDieReady").firstWord,
                                                    vekps::Field("NextBinReady").firstWord};
static_assert(vekps::Field("NextDieReady").ControllerClears() &&
              vekps::Field("NextBinReady").ControllerClears());

// The words of each copy, in the order in which they are read.
struct WordLists {
    std::vector<uint32_t> shared;       // the fields that both sides write
    std::vector<uint32_t> controllers;  // the controller's own fields
    // Read first at either handshake: the ready words and the shared fields, which the path
    // server may write as soon as it takes a command, and the controller as soon as it takes an
    // echo (it clears the ready words before it posts: a clear is the next cycle's setup).
    std::vector<uint32_t> rewritten;
    std::vector<uint32_t> rest;  // the path server's other words
    WordLists() {
        for (const FieldInfo& field : vekps::DataBlockFields) {
            for (uint32_t w = field.firstWord; w < field.firstWord + field.words; ++w) {
                if (field.writer == vekps::FieldWriter::Both) {
                    shared.push_back(w);
                } else if (field.ControllerFills()) {
                    controllers.push_back(w);
                } else if (field.PathServerWrites() && !field.ControllerClears()) {
                    rest.push_back(w);
                }
            }
        }
        rewritten.assign(ReadyWordIndex.begin(), ReadyWordIndex.end());
        rewritten.insert(rewritten.end(), shared.begin(), shared.end());
    }
};

enum class Kind : uint8_t { Poll, Command, Echo, MissedCommand, MissedEcho };

// One copy, or one handshake that the capture thread knows of without a copy.
struct Capture {
    Kind kind = Kind::Poll;
    int64_t tUs = 0;
    uint64_t cycle = 0;  // of a handshake
    int32_t command = 0;
    int32_t echo = 0;
    bool whole = false;
    NotWhole why = NotWhole::Invalid;
    bool late = false;  // an echo whose rewritten words were read after the controller took it
    bool controlZero = false;  // a poll: the control block was all zero
    // A handshake's code was read before a proof that the other side had not yet moved on, so
    // it is this handshake's own; otherwise it may be a later one's.
    bool codeKnown = false;
    std::vector<int32_t> words;  // the data block, where the kind copies it
};

// The ring between the two threads: one writer (the capture thread), one reader.
class Ring {
  public:
    Ring() {
        for (Capture& slot : slots_) {
            slot.words.assign(vekps::DataBlockWords, 0);
        }
    }
    // The next slot to fill, or nullptr while the ring is full.
    Capture* Claim() {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= slots_.size()) {
            return nullptr;
        }
        return &slots_[static_cast<std::size_t>(head % slots_.size())];
    }
    void Publish() { head_.fetch_add(1, std::memory_order_release); }
    // The oldest filled slot, or nullptr.
    Capture* Oldest() {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) {
            return nullptr;
        }
        return &slots_[static_cast<std::size_t>(tail % slots_.size())];
    }
    void Release() { tail_.fetch_add(1, std::memory_order_release); }

  private:
    std::array<Capture, RingSlots> slots_;
    std::atomic<uint64_t> head_{0};
    std::atomic<uint64_t> tail_{0};
};

// Words read within a set of an event, before the other side took it: the words that the
// other side may write as soon as it does (Capturer::Early).
struct EarlyWords {
    std::vector<int32_t> words;
    bool whole = false;  // read while the event still showed set `sets`
    uint32_t sets = 0;
};

// The words of the two events as the capture thread sees them: on Linux word 0 of each event
// file. On Windows a word made up of the count of the sets that a waiter blocked on the event
// was released for (Win32 releases every waiter at a set, even one that the other side resets
// at once) and the state that a wait of 0 ms tells now. A waiter, once released, first reads
// the words that the other side may write as soon as it takes the set, then looks until the
// event is reset before it waits again, so that one set is counted once; a reset and a set
// while it looks go uncounted.
class EventWords {
  public:
    // early: the words to read first at either handshake (WordLists::rewritten).
    EventWords(const ControllerLink& link, const EventCounts& counts,
               const std::vector<uint32_t>& early)
        : link_(link), counts_(counts), counted_(counts.Available()), earlyWords_(early) {
        if (!counted_) {
            waiters_[0] = std::thread([this] { Follow(LinkEvent::PsToSys, 0); });
            waiters_[1] = std::thread([this] { Follow(LinkEvent::SysToPs, 1); });
        }
    }
    ~EventWords() {
        stop_.store(true);
        for (std::thread& waiter : waiters_) {
            if (waiter.joinable()) {
                waiter.join();
            }
        }
    }
    EventWords(const EventWords&) = delete;
    EventWords& operator=(const EventWords&) = delete;

    bool Counted() const { return counted_; }
    // Counted only: waits until the event's word is no longer `seen`, at most `us` (see
    // EventCounts::AwaitChange); false where it cannot wait so.
    bool AwaitChange(LinkEvent event, uint32_t seen, int64_t us) const {
        return counted_ && counts_.AwaitChange(event == LinkEvent::PsToSys, seen, us);
    }
    uint32_t Echo() const { return counted_ ? counts_.PsToSys() : Made(LinkEvent::PsToSys, 0); }
    uint32_t Command() const { return counted_ ? counts_.SysToPs() : Made(LinkEvent::SysToPs, 1); }
    // Windows: what the waiter of the echo event (or of the command event) read at the set
    // it counted last.
    EarlyWords Early(bool echo) {
        std::lock_guard<std::mutex> lock(earlyMutex_);
        return early_[echo ? 0 : 1];
    }

  private:
    // How long a waiter blocks before it looks whether the recording has ended.
    static constexpr uint32_t WaiterSliceMs = 20;

    uint32_t Made(LinkEvent event, int k) const {
        const uint32_t sets = sets_[k].load();
        return (sets << 1) | (link_.Signalled(event) ? 1u : 0u);
    }

    // k: 0 for the echo event, 1 for the command event.
    void Follow(LinkEvent event, int k) {
        const std::vector<uint32_t>& words = earlyWords_;
        std::vector<int32_t> read(words.size());
        while (!stop_.load()) {
            if (link_.Wait(event, WaiterSliceMs) != RT_WAIT_OBJECT_0) {
                continue;
            }
            for (std::size_t j = 0; j < words.size(); ++j) {
                read[j] = link_.DataWord(words[j]);
            }
            const bool whole = link_.Signalled(event);
            {
                std::lock_guard<std::mutex> lock(earlyMutex_);
                EarlyWords& early = early_[k];
                early.words = read;
                early.whole = whole;
                early.sets = sets_[k].load() + 1;
            }
            sets_[k].fetch_add(1);
            while (link_.Signalled(event) && !stop_.load()) {
                std::this_thread::yield();
            }
        }
    }

    const ControllerLink& link_;
    const EventCounts& counts_;
    const bool counted_;
    std::atomic<uint32_t> sets_[2] = {0, 0};  // PsToSys, SysToPs
    const std::vector<uint32_t> earlyWords_;  // read first at either handshake
    std::mutex earlyMutex_;
    EarlyWords early_[2];  // under earlyMutex_: PsToSys, SysToPs
    std::atomic<bool> stop_{false};
    std::thread waiters_[2];
};

// The capture thread's side: follows the handshake, copies, proves, and fills the ring.
class Capturer {
  public:
    // answerAfterUs: the path server's promise (RecordOptions::answerAfterUs), 0 for none.
    Capturer(const ControllerLink& link, EventWords& events, Ring& ring, int64_t intervalUs,
             uint32_t answerAfterUs, Clock::time_point start)
        : link_(link),
          events_(events),
          ring_(ring),
          intervalUs_(intervalUs),
          answerAfterNs_(events.Counted() ? int64_t{answerAfterUs} * 1000 : 0),
          start_(start) {}

    // The block as the recording begins, and the event words then: the handshakes that
    // follow count from these.
    void Begin(Capture& first) {
        const int64_t ns = NowNs();
        echoWord_ = events_.Echo();
        commandWord_ = events_.Command();
        NoteCommandWord(ns, commandWord_);
        shown_[1] = shown_[0];
        echoSets_ = EventCounts::Sets(echoWord_);
        commandSets_ = EventCounts::Sets(commandWord_);
        Poll(first);
    }

    void Run(const std::atomic<bool>& stop) {
        int64_t lastSet = Now();
        int64_t lastPoll = lastSet;
        while (!stop.load(std::memory_order_relaxed)) {
            Early();
            // Before every load of the look: a set that the look does not show came after it.
            const int64_t lookNs = NowNs();
            // The two words as they stood at one moment: the echo's word between two equal
            // loads of the command's, which has no set between them then (the count only
            // grows). A thread held up between two loads would otherwise see an echo whose
            // command it has not seen yet.
            uint32_t command = events_.Command();
            uint32_t echo = events_.Echo();
            for (uint32_t again = events_.Command(); again != command; again = events_.Command()) {
                command = again;
                echo = events_.Echo();
            }
            NoteCommandWord(lookNs, command);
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
            const int64_t now = Now();
            if (now - lastPoll >= intervalUs_ && (!open_ || now - openedUs_ >= intervalUs_)) {
                Capture* slot = Claim(stop);
                if (slot == nullptr) {
                    return;
                }
                Poll(*slot);
                ring_.Publish();
                lastPoll = now;
            }
            if (now - lastSet >= IdleAfterUs) {
                // The set awaited: an open cycle's echo, or else the next command. The wait
                // ends at once if the word has moved on since the look.
                if (!events_.Counted() ||
                    !events_.AwaitChange(open_ ? LinkEvent::PsToSys : LinkEvent::SysToPs,
                                         open_ ? echo : command, IdleLookUs)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(IdleLookUs));
                }
            }
        }
    }

    // Whether the capture thread stopped because it had fallen BehindUs behind the link.
    bool Behind() const { return behind_.load(); }

  private:
    int64_t Now() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    }
    // The monotonic clock in nanoseconds. The compiler keeps loads of the link on their side of
    // it; the processor may move one by far less than ClockMarginNs.
    int64_t NowNs() const {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return ns;
    }

    // A load of the command event's word, made after `ns`, showed `word`.
    void NoteCommandWord(int64_t ns, uint32_t word) {
        const uint32_t sets = EventCounts::Sets(word);
        if (sets != shown_[0].sets) {
            shown_[1] = shown_[0];
            shown_[0].sets = sets;
        }
        shown_[0].ns = ns;
    }
    // Whether what was read until now was read before the path server could write any of its
    // answer to the command of set number `sets`: it takes a command no sooner than the set,
    // which came after the last load that did not show it yet, and promised to write nothing
    // of its answer for answerAfterNs_ after it took it.
    bool BeforeAnswer(uint32_t sets) const {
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

    // The next slot, waiting while the ring is full; nullptr once a stop is asked for, or,
    // while the handshakes that a look found at `since` are filled in, once that look is
    // BehindUs old (Behind()).
    Capture* Claim(const std::atomic<bool>& stop, std::optional<int64_t> since = std::nullopt) {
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

    // The sets since the last look, in the order of the handshake: an echo answers the open
    // cycle, a command opens the next one (a command while one is open leaves that one
    // unanswered). Only the last command and the last echo can still be copied; those before
    // them went by between two looks.
    // The order is walked twice, once for the places of the last echo and the last command and
    // once to fill the ring, and never kept: a capture thread held up for long finds many
    // handshakes at its next look, and what it keeps of them must not grow with their number.
    bool Handshakes(uint32_t echoes, uint32_t commands, const std::atomic<bool>& stop) {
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
                    Missed(*slot, Kind::MissedCommand, NotWhole::Missed);
                    ring_.Publish();
                    slot = Claim(stop, lookUs_);
                    if (slot == nullptr) {
                        return false;
                    }
                }
                if (k == lastEcho) {
                    Echo(*slot);
                } else {
                    Missed(*slot, Kind::MissedEcho, NotWhole::CountJumped);
                }
            } else {
                commandSets_ += 1;
                if (k == lastCommand) {
                    Command(*slot);
                } else {
                    Missed(*slot, Kind::MissedCommand, NotWhole::CountJumped);
                }
            }
            ring_.Publish();
        }
        return true;
    }

    // The words that the other side may write as soon as it takes the next set, read at once
    // when the event's word shows that set, and so before the look that follows: the shared
    // fields before a command, which the path server may answer in; the ready words and the
    // shared fields before an echo, which the controller rewrites. A side that spins on the
    // event takes it within a fraction of a microsecond. Until the set the words are read each
    // time round, which keeps them in this processor's cache as they are written, so that the
    // reads after the set are quick.
    void Early() {
        const bool echo = open_;
        EarlyWords& early = early_[echo ? 1 : 0];
        if (!events_.Counted()) {
            early = events_.Early(echo);
            return;
        }
        const std::vector<uint32_t>& words = words_.rewritten;
        const uint32_t next = (echo ? echoSets_ : commandSets_) + 1;
        const auto word = [this, echo] { return echo ? events_.Echo() : events_.Command(); };
        // Round after round until the set shows at the start of one: the sooner after the set
        // the words are read, the likelier the other side has not yet taken it.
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
    static bool StillSet(uint32_t word, uint32_t sets) {
        return EventCounts::Signalled(word) && EventCounts::Sets(word) == (sets & 0x7FFFFFFFu);
    }
    // Whether the other side has not yet taken the set after `sets`: none since, or one that is
    // still set.
    static bool NotYetTaken(uint32_t word, uint32_t sets) {
        const uint32_t since = EventCounts::SetsBetween(sets << 1, word);
        return since == 0 || (since == 1 && EventCounts::Signalled(word));
    }

    // A handshake that went by unseen, at the time of the look that found it: it went by before
    // then, and a capture thread that waits for room in the ring writes it down later.
    void Missed(Capture& slot, Kind kind, NotWhole why) {
        slot.kind = kind;
        slot.tUs = lookUs_;
        slot.whole = false;
        slot.why = why;
        slot.late = false;
        slot.codeKnown = false;
        slot.command = link_.ControlWord(CommandCodeWord);
        slot.echo = link_.ControlWord(EchoCodeWord);
        if (kind == Kind::MissedCommand) {
            initUnseen_ = false;  // the missed command was the new path server's first
            freshSeen_ = false;
            Open(slot);
        } else {
            slot.cycle = cycle_;
            open_ = false;
            lastEchoCode_.reset();
        }
    }

    void Open(Capture& slot) {
        slot.cycle = ++cycle_;
        open_ = true;
        openedUs_ = slot.tUs;
    }

    // Puts the words read first at a handshake (WordLists::rewritten) into the slot: as the
    // early look read them within this set, or else read now. Whether they came from the early
    // look, which proved them read before the other side took the set.
    bool TakeFirstWords(Capture& slot, EarlyWords& early, uint32_t sets) {
        const bool fromEarly = early.whole && early.sets == sets;
        for (std::size_t k = 0; k < words_.rewritten.size(); ++k) {
            const uint32_t w = words_.rewritten[k];
            slot.words[w] = fromEarly ? early.words[k] : link_.DataWord(w);
        }
        early.whole = false;
        return fromEarly;
    }

    void Command(Capture& slot) {
        // The ready words and the fields that both sides write first of all, unless they were
        // read early within this set: the path server may write them as soon as it has taken
        // the command.
        const bool onTime = TakeFirstWords(slot, early_[0], commandSets_) ||
                            StillSet(events_.Command(), commandSets_) || BeforeAnswer(commandSets_);
        slot.kind = Kind::Command;
        slot.tUs = Now();
        slot.late = false;
        slot.command = link_.ControlWord(CommandCodeWord);
        for (uint32_t w : words_.controllers) {
            slot.words[w] = link_.DataWord(w);
        }
        const uint32_t echo = events_.Echo();
        const uint32_t command = events_.Command();
        // On Windows the counts are the waiters', which can miss a set: only this event's own
        // state, with the code and no echo counted meanwhile, tells that no cycle went by.
        const bool restWhole = events_.Counted()
                                   ? StillSet(command, commandSets_) || NotYetTaken(echo, echoSets_)
                                   : StillSet(command, commandSets_) &&
                                         EventCounts::Sets(echo) == echoSets_ &&
                                         link_.ControlWord(CommandCodeWord) == slot.command;
        slot.codeKnown = restWhole;
        slot.whole = onTime && restWhole;
        slot.why = !onTime      ? NotWhole::AfterTake
                   : !restWhole ? NotWhole::AfterEcho
                                : NotWhole::Invalid;
        if (InitUnseen()) {
            // The first command of a path server whose Init the trace does not show: what came
            // before it tells nothing of that path server's state.
            slot.whole = false;
            slot.why = NotWhole::InitUnseen;
        }
        Open(slot);
    }

    // Whether a path server's Init zero-filled the link since the last echo without the trace
    // marking it fresh: a look between handshakes found the control block zero but the data
    // block not (the controller had written its words again), or the echo code went from the
    // last echo's to 0 with no echo since. Only Init writes the echo code but an echo; the
    // check costs one load at each command.
    bool InitUnseen() {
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

    void Echo(Capture& slot) {
        // The words that the controller rewrites first of all, unless they were read early
        // within this set.
        const bool onTime =
            TakeFirstWords(slot, early_[1], echoSets_) || StillSet(events_.Echo(), echoSets_);
        slot.kind = Kind::Echo;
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
        // On Windows no count tells that later handshakes went by: the code read is taken as
        // this echo's there.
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

    void Poll(Capture& slot) {
        slot.kind = Kind::Poll;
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

    const ControllerLink& link_;
    EventWords& events_;
    Ring& ring_;
    const int64_t intervalUs_;
    const int64_t answerAfterNs_;  // 0: no promise
    const Clock::time_point start_;
    const WordLists words_;
    // Words read early, before a command [0] and before an echo [1].
    EarlyWords early_[2] = {{std::vector<int32_t>(words_.rewritten.size())},
                            {std::vector<int32_t>(words_.rewritten.size())}};
    // What loads of the command event's word showed (NoteCommandWord): [0] the count of the
    // last load and the latest moment after which a load showed it, [1] the same for the
    // count before.
    struct Shown {
        uint32_t sets = 0;
        int64_t ns = 0;
    };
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

// The reasons of NotWhole, and the word of each, made once: a line is written in far less time
// than Name() takes. InitUnseen is the last of them.
constexpr std::size_t WhyCount = static_cast<std::size_t>(NotWhole::Lost) + 1;
const char* Why(NotWhole why) {
    if (why == NotWhole::Invalid) {
        throw std::logic_error("a line that is not whole needs its reason");
    }
    static const std::array<std::string, WhyCount> words = [] {
        std::array<std::string, WhyCount> all;
        for (std::size_t k = 1; k < WhyCount; ++k) {
            all[k] = Name(static_cast<NotWhole>(k));
        }
        return all;
    }();
    return words[static_cast<std::size_t>(why)].c_str();
}

// The main thread's side: reads the copies, in the order in which they were taken, into the
// trace's cycles and changes, and hands their lines to the output. It knows nothing of the link.
class CycleWriter {
  public:
    CycleWriter(TraceOutput& out, std::optional<int32_t> untilEcho)
        : out_(out), untilEcho_(untilEcho) {}

    // The block as the recording begins; an all-zero link is fresh from the start.
    void Start(const Capture& first) {
        lastUs_ = first.tUs;
        last_ = first.words;
        zero_ = false;
        lines_.clear();
        Fresh(first);
        out_.Append(lines_);
    }

    // A copy whose time is before one already written (a handshake that a look found missed is
    // stamped with that look's time, which may be before the last copy's) is written at the
    // time written last: the trace's time never goes backwards, as its reader requires.
    void Take(Capture& capture) {
        capture.tUs = std::max(capture.tUs, lastUs_);
        lastUs_ = capture.tUs;
        lines_.clear();
        Inferred(&capture);
        Lines(capture);
        out_.Append(lines_);
        appended_ += lines_.size();
    }

    // The bytes of lines handed to the output so far.
    uint64_t Appended() const { return appended_; }

    const std::vector<int32_t>& Block() const { return last_; }
    uint64_t Cycles() const { return cycle_; }
    uint64_t Answered() const { return answered_; }
    bool Open() const { return open_; }
    bool UntilEchoSeen() const { return untilEchoSeen_; }
    // The last cycle is counted when the recording ends.
    void Finish() {
        lines_.clear();
        Inferred(nullptr);
        out_.Append(lines_);
        CountCycle();
    }

    // "N cycles (...)", what the recording saw, for its summary line.
    std::string Summary() const {
        return std::to_string(cycle_) + " cycles (" + std::to_string(answered_) + " answered, " +
               std::to_string(whole_) + " whole)";
    }

    // The closing warning's counts: the cycles that are not whole, by reason; empty when all
    // are whole.
    void Tell(RecordSummary& summary) const {
        summary.cycles = cycle_;
        summary.answered = answered_;
        summary.whole = whole_;
        summary.notWhole = notWhole_;
        summary.counts = Summary();
        summary.notWholeText = NotWholeText();
    }

    std::string NotWholeText() const {
        if (notWhole_ == 0) {
            return "";
        }
        std::string text =
            std::to_string(notWhole_) + " of " + std::to_string(cycle_) + " cycles are not whole (";
        // By the reason's text, in the order of its letters.
        std::map<std::string, uint64_t> reasons;
        for (std::size_t k = 0; k < WhyCount; ++k) {
            if (commandReasons_[k] != 0) {
                reasons["command " + Name(static_cast<NotWhole>(k))] = commandReasons_[k];
            }
            if (echoReasons_[k] != 0) {
                reasons["echo " + Name(static_cast<NotWhole>(k))] = echoReasons_[k];
            }
        }
        if (unanswered_ != 0) {
            reasons["unanswered"] = unanswered_;
        }
        const char* sep = "";
        for (const auto& [what, count] : reasons) {
            text += sep + std::to_string(count) + " " + what;
            sep = ", ";
        }
        return text + ")";
    }

  private:
    enum class Writes { Anyone, Controller, PathServer };

    void Lines(const Capture& capture) {
        switch (capture.kind) {
            case Kind::Poll:
                Diff(capture, Writes::Anyone, open_ ? Phase::Answer : Phase::Setup,
                     cycle_ + !open_);
                Fresh(capture);
                break;
            case Kind::Command:
                Diff(capture, Writes::Controller, Phase::Setup, capture.cycle);
                Opened(capture, "event");
                break;
            case Kind::MissedCommand:
                Opened(capture, "inferred");
                break;
            case Kind::Echo:
                Diff(capture, Writes::PathServer, Phase::Answer, capture.cycle);
                Closed(capture, "event");
                break;
            case Kind::MissedEcho:
                Closed(capture, "missed");
                break;
        }
    }

    // An inferred command's line waits for what follows: the echo of its own cycle tells its
    // code, when the echo's code is known to be that echo's; otherwise the code is the one that
    // the block held when the loss was found.
    void Inferred(const Capture* next) {
        if (!inferred_) {
            return;
        }
        int32_t code = inferred_->command;
        if (next != nullptr && next->kind == Kind::Echo && next->cycle == inferred_->cycle &&
            next->codeKnown) {
            code = next->echo;
        }
        AppendCommandLine(lines_, inferred_->tUs, inferred_->cycle, code, "inferred", false,
                          Why(inferred_->why));
        inferred_.reset();
    }

    void Opened(const Capture& capture, const char* seen) {
        CountCycle();
        cycle_ = capture.cycle;
        open_ = true;
        commandWhole_ = capture.whole;
        commandWhy_ = capture.why;
        if (capture.kind == Kind::MissedCommand) {
            inferred_ = InferredCommand{capture.tUs, capture.cycle, capture.command, capture.why};
        } else {
            AppendCommandLine(lines_, capture.tUs, cycle_, capture.command, seen, capture.whole,
                              capture.whole ? nullptr : Why(capture.why));
        }
        answeredOpen_ = false;
    }

    void Closed(const Capture& capture, const char* seen) {
        AppendEchoLine(lines_, capture.tUs, capture.cycle, capture.echo, seen, capture.whole,
                       capture.whole ? nullptr : Why(capture.why), capture.late);
        open_ = false;
        answeredOpen_ = true;
        echoWhole_ = capture.whole;
        echoWhy_ = capture.why;
        ++answered_;
        // An echo's code that may be a later one's (a missed echo's, or one read when the
        // recorder had fallen behind) does not end the recording.
        if (untilEcho_ && capture.codeKnown && capture.echo == *untilEcho_) {
            untilEchoSeen_ = true;
        }
    }

    // Counts the cycle before the next one, once its command and echo are both known.
    void CountCycle() {
        if (cycle_ == 0) {
            return;
        }
        const bool echoWhole = answeredOpen_ && echoWhole_;
        if (commandWhole_ && echoWhole) {
            ++whole_;
            return;
        }
        ++notWhole_;
        if (!commandWhole_) {
            ++commandReasons_[static_cast<std::size_t>(commandWhy_)];
        }
        if (!answeredOpen_) {
            ++unanswered_;
        } else if (!echoWhole) {
            ++echoReasons_[static_cast<std::size_t>(echoWhy_)];
        }
    }

    // A fresh line once both blocks are seen all zero (a path server's Init), and again only
    // after they held something else in between.
    void Fresh(const Capture& capture) {
        const bool zero = capture.controlZero &&
                          std::all_of(last_.begin(), last_.end(), [](int32_t w) { return w == 0; });
        if (zero && !zero_) {
            lines_ += (FreshLine(capture.tUs, cycle_ + 1));
        }
        zero_ = zero;
    }

    // Writes every item that the copy holds and that differs from the trace so far, in the
    // order of AllItems(). Only the fields of the side that wrote the copy are compared, a
    // field whose words are all unchanged in one comparison, and a changed field by runs of
    // words, so that a wide table in which a few entries changed costs little more than a
    // comparison of its words.
    void Diff(const Capture& capture, Writes writes, Phase phase, uint64_t cycle) {
        const int32_t* now = capture.words.data();
        const int32_t* last = last_.data();
        constexpr uint32_t Run = 16;
        for (const FieldItems& field : fieldsOf_[static_cast<std::size_t>(writes)]) {
            const uint32_t first = field.info->firstWord;
            const uint32_t end = first + field.info->words;
            if (std::equal(now + first, now + end, last + first)) {
                continue;
            }
            changed_.clear();
            for (uint32_t w = first; w < end; w += Run) {
                const uint32_t runEnd = std::min(end, w + Run);
                if (std::equal(now + w, now + runEnd, last + w)) {
                    continue;
                }
                for (uint32_t v = w; v < runEnd; ++v) {
                    if (now[v] != last[v] && itemOfWord_[v] != NoItem &&
                        (changed_.empty() || changed_.back() != itemOfWord_[v])) {
                        changed_.push_back(itemOfWord_[v]);
                    }
                }
            }
            // An item once however many of its words (a table entry's columns) changed.
            std::sort(changed_.begin(), changed_.end());
            changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
            for (uint32_t k : changed_) {
                Write(k, now, phase, cycle, capture.tUs);
            }
        }
    }

    // The items of each field, which AllItems() lists one field after another.
    struct FieldItems {
        const FieldInfo* info;
        std::size_t firstItem;
        std::size_t endItem;
    };
    // Writes::Anyone: every field; Controller: those that the controller fills; PathServer:
    // those that the path server writes.
    static std::array<std::vector<FieldItems>, 3> ItemsByField() {
        std::vector<FieldItems> fields;
        const std::vector<Place>& items = AllItems();
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (fields.empty() || fields.back().info != items[k].field) {
                fields.push_back(FieldItems{items[k].field, k, k});
            }
            fields.back().endItem = k + 1;
        }
        std::array<std::vector<FieldItems>, 3> of;
        for (const FieldItems& field : fields) {
            of[static_cast<std::size_t>(Writes::Anyone)].push_back(field);
            // At a command the ready words are the controller's too: it clears them before it
            // posts, and a clear belongs to the next cycle's setup, not to its answer.
            if (field.info->ControllerFills() || field.info->ControllerClears()) {
                of[static_cast<std::size_t>(Writes::Controller)].push_back(field);
            }
            if (field.info->PathServerWrites()) {
                of[static_cast<std::size_t>(Writes::PathServer)].push_back(field);
            }
        }
        return of;
    }

    static constexpr uint32_t NoItem = UINT32_MAX;
    // The item of AllItems() that each word of the block belongs to, or NoItem.
    static std::vector<uint32_t> ItemOfWord() {
        const WordsOfItems items = AllItemWords();
        std::vector<uint32_t> of(vekps::DataBlockWords, NoItem);
        for (std::size_t k = 0; k + 1 < items.first.size(); ++k) {
            for (uint32_t j = items.first[k]; j < items.first[k + 1]; ++j) {
                of[items.words[j]] = static_cast<uint32_t>(k);
            }
        }
        return of;
    }

    // Appends item k's change to the lines of this copy and takes its new words.
    void Write(std::size_t k, const int32_t* now, Phase phase, uint64_t cycle, int64_t tUs) {
        const uint32_t* words = itemWords_.words.data() + itemWords_.first[k];
        const std::size_t count = itemWords_.first[k + 1] - itemWords_.first[k];
        AppendChangeLine(lines_, AllItems()[k], words, count, last_.data(), now, tUs, cycle, phase);
        for (std::size_t j = 0; j < count; ++j) {
            last_[words[j]] = now[words[j]];
        }
    }

    // The words of every item of AllItems(), one after another: item k's are from first[k] to
    // first[k + 1].
    struct WordsOfItems {
        std::vector<uint32_t> words;
        std::vector<uint32_t> first;
    };
    static WordsOfItems AllItemWords() {
        WordsOfItems all;
        for (const Place& item : AllItems()) {
            all.first.push_back(static_cast<uint32_t>(all.words.size()));
            for (uint32_t w : item.Words()) {
                all.words.push_back(w);
            }
        }
        all.first.push_back(static_cast<uint32_t>(all.words.size()));
        return all;
    }

    TraceOutput& out_;
    const std::optional<int32_t> untilEcho_;
    const WordsOfItems itemWords_ = AllItemWords();
    const std::array<std::vector<FieldItems>, 3> fieldsOf_ = ItemsByField();
    const std::vector<uint32_t> itemOfWord_ = ItemOfWord();
    std::vector<uint32_t> changed_;  // the items of a field that changed, reused
    std::vector<int32_t> last_;      // the block as the trace has it
    std::string lines_;              // the lines of the copy being taken
    uint64_t appended_ = 0;
    int64_t lastUs_ = 0;  // the time of the last copy written
    struct InferredCommand {
        int64_t tUs;
        uint64_t cycle;
        int32_t command;
        NotWhole why;
    };
    std::optional<InferredCommand> inferred_;  // a command line waiting for its code
    bool zero_ = false;                        // both blocks were all zero at the last look
    uint64_t cycle_ = 0;                       // the last cycle opened
    bool open_ = false;                        // waiting for its echo
    bool untilEchoSeen_ = false;
    uint64_t answered_ = 0;
    // The last cycle's command and echo, counted when the next one opens.
    bool commandWhole_ = false;
    NotWhole commandWhy_ = NotWhole::Invalid;
    bool answeredOpen_ = false;
    bool echoWhole_ = false;
    NotWhole echoWhy_ = NotWhole::Invalid;
    uint64_t whole_ = 0;
    uint64_t notWhole_ = 0;
    // The cycles that are not whole, by the reason of their command and of their echo, and
    // those that went unanswered: counters, since at a fast link nearly every cycle is one.
    std::array<uint64_t, WhyCount> commandReasons_{};
    std::array<uint64_t, WhyCount> echoReasons_{};
    uint64_t unanswered_ = 0;
};

class Recorder {
  public:
    Recorder(const RecordOptions& options, ControllerLink& link,
             std::vector<vekps::tools::ObjectIdentity> objects, const EventCounts& counts)
        : options_(options),
          link_(link),
          objects_(std::move(objects)),
          out_(options, options.intervalUs),
          cycles_(out_, options.untilEcho),
          start_(Clock::now()),
          events_(link, counts, lists_.rewritten),
          ring_(std::make_unique<Ring>()),
          capturer_(link, events_, *ring_, options.intervalUs, options.answerAfterUs, start_) {}

    RecordSummary Run() {
        {
            Capture first;
            first.words.assign(vekps::DataBlockWords, 0);
            capturer_.Begin(first);
            out_.Begin(first.words, 0, 1);
            cycles_.Start(first);
        }
        std::thread capture([this] { capturer_.Run(stop_); });
        if (options_.started) {
            options_.started();
        }
        const char* reason = "stopped";
        try {
            reason = Loop();
        } catch (...) {
            stop_.store(true);
            capture.join();
            throw;
        }
        stop_.store(true);
        capture.join();
        // What the capture thread took before it stopped belongs to the trace too.
        while (Drain(false)) {
            out_.Flush();
        }
        cycles_.Finish();
        out_.End(Now(), cycles_.Cycles(), reason);
        RecordSummary summary;
        cycles_.Tell(summary);
        summary.seconds = static_cast<double>(Now()) / 1e6;
        summary.source = "observer";
        summary.reason = reason;
        summary.written = out_.Written();
        return summary;
    }

  private:
    int64_t Now() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    }

    // Why the recording ends, or nullptr while it goes on.
    const char* Ended() const {
        return RecordingEnded(options_, Now(), cycles_.Answered(), cycles_.UntilEchoSeen());
    }

    // Takes a pass of what the ring holds (PassCopies); with `stopping`, up to a copy that ends
    // the recording. Whether it took any.
    bool Drain(bool stopping) {
        const int64_t began = Now();
        const uint64_t appended = cycles_.Appended();
        std::size_t taken = 0;
        while (Capture* capture = ring_->Oldest()) {
            cycles_.Take(*capture);
            ring_->Release();
            ++taken;
            if (stopping && Ended() != nullptr) {
                break;
            }
            const uint64_t bytes = cycles_.Appended() - appended;
            const bool full = taken >= PassCopies || bytes >= PassBytes ||
                              (taken % 16 == 0 && Now() - began >= PassUs);
            const bool stretched =
                taken >= PassStretch * PassCopies || bytes >= PassStretch * PassBytes;
            if ((full && !cycles_.Open()) || stretched) {
                break;
            }
        }
        return taken != 0;
    }

    const char* Loop() {
        int64_t flushedUs = 0;
        for (;;) {
            if (const char* reason = Ended()) {
                return reason;
            }
            const bool took = Drain(true);
            if (!took && capturer_.Behind()) {
                throw Failure(
                    "the link's handshakes came faster than the recorder could write them: it "
                    "fell " +
                    std::to_string(BehindUs / 1000000) +
                    " s behind the link, and the recording ends with what it wrote (give the "
                    "recorder processors of its own)");
            }
            const int64_t now = Now();
            if (took || now - flushedUs >= FlushUs) {
                out_.Flush();
                flushedUs = now;
            }
            if (!cycles_.Open() && out_.WantsSplit(now)) {
                out_.Split(cycles_.Block(), now, cycles_.Cycles());
            }
            if (now - linkCheckedUs_ >= LinkCheckUs) {
                linkCheckedUs_ = now;
                CheckLink();
            }
            if (!took) {
                std::this_thread::sleep_for(DrainPause);
            }
        }
    }

    // Whether the objects of the namespace are still the four that the recorder has mapped.
    // One that was removed (rtapi_clean --force) stays mapped here, and so does one whose name
    // a new link has taken: the recorder would go on looking at objects that nobody uses any
    // more and record an idle link, so the recording ends. What was recorded stays valid.
    void CheckLink() {
        const std::vector<vekps::tools::ObjectIdentity> now =
            vekps::tools::LinkIdentity(link_.Namespace());
        for (std::size_t i = 0; i < objects_.size() && i < now.size(); ++i) {
            if (!now[i].SameObject(objects_[i])) {
                throw Failure(std::string(objects_[i].name) +
                              (now[i].exists ? " was replaced by another object" : " was removed") +
                              " in namespace '" + link_.Namespace() +
                              "' during the recording: the link that the recorder follows is "
                              "gone, and the recording ends with what it saw until then");
            }
        }
    }

    const RecordOptions& options_;
    ControllerLink& link_;
    const std::vector<vekps::tools::ObjectIdentity> objects_;  // the objects as the link opened
    int64_t linkCheckedUs_ = 0;
    TraceOutput out_;
    CycleWriter cycles_;
    const Clock::time_point start_;
    const WordLists lists_;
    EventWords events_;
    std::unique_ptr<Ring> ring_;
    Capturer capturer_;
    std::atomic<bool> stop_{false};
};

}  // namespace

uint64_t SmallestMaxSize() {
    // Every number of the header and every word of every item at its widest. A piece that
    // begins under the limit is split only once what the link did has added lines to it, so
    // an idle link keeps one piece however long it lasts.
    static const uint64_t bytes = [] {
        const HeaderInfo widest{INT64_MIN, UINT32_MAX, UINT64_MAX,
                                std::string(UtcTextBytes - 1, '0'), UINT32_MAX};
        uint64_t total = HeaderLine(widest).size();
        for (const Place& item : AllItems()) {
            total += StateLine(item, std::vector<int32_t>(item.Words().size(), INT32_MIN)).size();
        }
        return total + 1;
    }();
    return bytes;
}

std::string RecordSummaryLine(const RecordSummary& summary) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", summary.seconds);
    return "record: " + summary.counts +
           (summary.source == "journal" ? " from the journal" : " observed") + " in " + seconds +
           " s, " + summary.reason + ", to " + summary.written;
}

std::string RecordWarningLine(const RecordSummary& summary) {
    return summary.notWholeText.empty() ? "" : "record: warning: " + summary.notWholeText;
}

const char* RecordingEnded(const RecordOptions& options, int64_t elapsedUs, uint64_t answered,
                           bool untilEchoSeen) {
    if (StopRequested() || (options.stop != nullptr && options.stop->load())) {
        return "stopped";
    }
    if (options.durationMs && elapsedUs >= int64_t{*options.durationMs} * 1000) {
        return "duration";
    }
    if (options.cycles && answered >= *options.cycles) {
        return "cycles";
    }
    if (untilEchoSeen) {
        return "until-echo";
    }
    return nullptr;
}

RecordSummary Record(const RecordOptions& options) {
    if (options.path.empty()) {
        throw UsageError(
            "give the file (or, with --max-size or --max-duration, the "
            "folder) to write");
    }
    if (options.maxSizeBytes && *options.maxSizeBytes < SmallestMaxSize()) {
        throw UsageError("--max-size " + std::to_string(*options.maxSizeBytes) +
                         " is too small: a piece begins with a header and the state of the "
                         "block, which can take " +
                         std::to_string(SmallestMaxSize() - 1) + " bytes, so give at least " +
                         std::to_string(SmallestMaxSize()));
    }
    TraceOutput::CheckOptions(options);
    if (options.observer) {
        return RecordObserver(options);
    }
    const auto began = std::chrono::steady_clock::now();
    if (std::optional<RecordSummary> summary = RecordJournal(options)) {
        return *summary;
    }
    // The observer takes over the time that is left of --duration.
    RecordOptions rest = options;
    if (rest.durationMs) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - began)
                               .count();
        rest.durationMs =
            static_cast<uint32_t>(std::max<int64_t>(1, int64_t{*rest.durationMs} - spent));
    }
    return RecordObserver(rest);
}

RecordSummary RecordObserver(const RecordOptions& options) {
    // The objects as they are named before and after they are opened: the same on both sides
    // are the ones that were opened.
    const std::string ns = ControllerLink::NamespaceName();
    const std::vector<vekps::tools::ObjectIdentity> before = vekps::tools::LinkIdentity(ns);
    ControllerLink link(OpenMode::Observe);
    std::vector<vekps::tools::ObjectIdentity> objects = vekps::tools::LinkIdentity(ns);
    for (std::size_t i = 0; i < objects.size() && i < before.size(); ++i) {
        if (!objects[i].SameObject(before[i])) {
            throw Failure(std::string(objects[i].name) + " in namespace '" + ns +
                          "' changed while the recorder opened it; try again");
        }
    }
    const EventCounts counts(ns);
    if (!counts.Available() && !EventsKeepNoCount) {
        throw Failure("cannot follow the events: " + counts.Why());
    }
    if (counts.Available() && objects.size() == 4 &&
        !(counts.Identities()[0].SameObject(objects[2]) &&
          counts.Identities()[1].SameObject(objects[3]))) {
        throw Failure("the events in namespace '" + ns +
                      "' changed while the recorder opened them; try again");
    }
    if (options.opened) {
        options.opened();
    }
    if (options.stopHandlers) {
        InstallStopHandlers();
    }
    Recorder recorder(options, link, std::move(objects), counts);
    return recorder.Run();
}

}  // namespace vekctl
