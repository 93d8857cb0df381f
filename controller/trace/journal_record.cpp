// The journal's recorder: drains the journal (journal_drain.h) and writes its events as a trace
// of version 3 with "source":"journal" (trace/format.h, docs/trace.md).
//
// It needs no link: it creates the journal and waits. A path server whose library finds the
// journal at its Init journals from there (a fresh line); one that was running already attaches
// at a later Check_Command (a joined line: what it did before is unknown). Every cycle that the
// library journals is recorded whole, since the library says what it loaded and stored; a cycle
// of which the library dropped records for want of room is marked lost, never whole.
//
// When no library attaches while the link's handshakes go by (a path server on another library),
// the journal can tell nothing: the recorder then leaves the file untouched and Record observes
// the link instead. Only Linux can tell that handshakes go by without touching the link: the
// stand-in's event files count every set (event_counts.h).
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/event_counts.h"
#include "controller/stop.h"
#include "controller/trace/format.h"
#include "controller/trace/journal_drain.h"
#include "controller/trace/journal_record.h"
#include "controller/trace/output.h"

namespace vekctl {

namespace {

using namespace trace;
using Clock = std::chrono::steady_clock;
using Kind = JournalEvent::Kind;

// The longest the recorder keeps lines before it hands them to the system, as the observer.
constexpr int64_t FlushUs = 100000;
// How long the recorder sleeps when the ring is empty: at full speed the library fills less
// than a tenth of the ring meanwhile, and the drain takes a small share of a processor.
constexpr auto DrainPause = std::chrono::milliseconds(1);
// The records that the capture thread takes off the ring at one look, and the writer decodes
// and writes in one round: at most a ring's worth of words.
constexpr std::size_t RecordsPerCapture = 4096;
// The most text that a round keeps before it hands it to the output, at an echo.
constexpr std::size_t RoundTextBytes = 64 * 1024;
// The words that the capture thread keeps for the writer, taken off the ring but not yet
// written: 64 MiB, some 200,000 cycles of the demo. A writer slower than the path server for
// longer than that leaves them in the ring, which fills, and the library drops cycles whole
// (marked lost) rather than the recorder growing.
constexpr std::size_t QueueWords = std::size_t{16} << 20;
// And at most this far behind: what a killed recorder loses is what it took off the ring and
// had not written yet, which must stay under a second with the flushes' 100 ms on top.
constexpr auto QueueAge = std::chrono::milliseconds(500);
// No library has attached once the link's echo event was set this often since the journal was
// laid out, and at least this long has passed: a library that looked for the journal before it
// existed looks again at a Check_Command at most AttachRetryNs later.
constexpr uint32_t EchoesWithoutAttach = 2;
constexpr auto AttachGrace = std::chrono::milliseconds(300);
// The looks after a stop: more than a full ring holds.
constexpr uint32_t FinalLooks = vekps::journal::RingWords / RecordsPerCapture + 1;
// How often the recorder looks for the link's events while it waits for a library.
constexpr auto EventLookInterval = std::chrono::milliseconds(100);

// The events of the journal as a trace's lines, cycle by cycle.
class JournalCycles {
  public:
    JournalCycles(std::optional<int32_t> untilEcho, bool joined)
        : untilEcho_(untilEcho), joined_(joined) {}

    // The lines of one event, at the recording's time tUs.
    void Take(const JournalEvent& event, int64_t tUs, std::string& lines) {
        if (event.kind != Kind::Loss) {
            tUs_ = std::max(tUs_, tUs);
        }
        if (joined_) {
            // A taken-over journal whose first record is not an Init: what the path server did
            // before is unknown.
            joined_ = false;
            if (event.kind != Kind::Init) {
                lines += JoinedLine(tUs_, cycle_ + 1);
            }
        }
        switch (event.kind) {
            case Kind::Init:
            case Kind::Attach:
                // A new path server, or this library attached late: the state starts anew (or
                // is unknown), and a loss before it no longer matters.
                CloseOpen();
                lines += event.kind == Kind::Init ? FreshLine(tUs_, cycle_ + 1)
                                                  : JoinedLine(tUs_, cycle_ + 1);
                lostOutside_ = false;
                outside_ = 0;
                break;
            case Kind::Command:
                CloseOpen();
                Open(event.code, tUs_, !lostOutside_, lines);
                break;
            case Kind::Echo:
                if (!open_) {
                    // Its command was dropped: the cycle is lost, its code told by its echo.
                    Open(event.code, tUs_, false, lines, "inferred");
                    lostInCycle_ = true;
                }
                Close(event.code, lines);
                break;
            case Kind::Close:
                CloseOpen();
                lines += CloseLine(tUs_);
                break;
            case Kind::Call:
                for (const JournalItem& item : event.items) {
                    AppendJournalItemLine(lines, tUs_, open_ ? cycle_ : cycle_ + 1, item, !open_);
                }
                if (!open_) {
                    outside_ += event.items.size();
                }
                break;
            case Kind::Loss:
                (open_ ? lostInCycle_ : lostOutside_) = true;
                ++losses_;
                break;
        }
    }

    // The last cycle is counted when the recording ends.
    void Finish() { CloseOpen(); }

    uint64_t Cycles() const { return cycle_; }
    uint64_t Answered() const { return answered_; }
    bool UntilEchoSeen() const { return untilEchoSeen_; }
    // A new piece may begin here: no cycle is open and nothing of the next one is written yet.
    bool BetweenCycles() const { return !open_ && outside_ == 0; }

    void Tell(RecordSummary& summary) const {
        summary.cycles = cycle_;
        summary.answered = answered_;
        summary.whole = whole_;
        summary.notWhole = notWhole_;
        summary.counts = std::to_string(cycle_) + " cycles (" + std::to_string(answered_) +
                         " answered, " + std::to_string(whole_) + " whole)";
        if (notWhole_ != 0) {
            std::string text = std::to_string(notWhole_) + " of " + std::to_string(cycle_) +
                               " cycles are not whole (";
            const char* sep = "";
            for (const auto& [what, count] : reasons_) {
                text += sep + std::to_string(count) + " " + what;
                sep = ", ";
            }
            summary.notWholeText = text + ")";
        }
    }

  private:
    void Open(int32_t code, int64_t tUs, bool whole, std::string& lines,
              const char* seen = "journal") {
        ++cycle_;
        open_ = true;
        commandWhole_ = whole;
        lostInCycle_ = false;
        lostOutside_ = false;
        outside_ = 0;
        lines += CommandLine(tUs, cycle_, code, seen, whole,
                             whole ? nullptr : Name(NotWhole::Lost).c_str());
    }

    void Close(int32_t code, std::string& lines) {
        const bool whole = !lostInCycle_;
        lines += EchoLine(tUs_, cycle_, code, "journal", whole,
                          whole ? nullptr : Name(NotWhole::Lost).c_str());
        open_ = false;
        ++answered_;
        if (commandWhole_ && whole) {
            ++whole_;
        } else {
            ++notWhole_;
            ++reasons_[commandWhole_ ? "echo lost" : "command lost"];
        }
        if (untilEcho_ && code == *untilEcho_) {
            untilEchoSeen_ = true;
        }
    }

    // A cycle that its path server left without an echo (it ended, or called Check_Command
    // again): unanswered, and so not whole.
    void CloseOpen() {
        if (!open_) {
            return;
        }
        open_ = false;
        ++notWhole_;
        ++reasons_["unanswered"];
    }

    const std::optional<int32_t> untilEcho_;
    bool joined_;
    int64_t tUs_ = 0;
    uint64_t cycle_ = 0;
    bool open_ = false;
    bool commandWhole_ = false;
    bool lostInCycle_ = false;  // a loss since this cycle's command
    bool lostOutside_ = false;  // a loss since the last echo, before the next command
    std::size_t outside_ = 0;   // items written since the last echo, before the next command
    uint64_t answered_ = 0;
    uint64_t whole_ = 0;
    uint64_t notWhole_ = 0;
    uint64_t losses_ = 0;
    bool untilEchoSeen_ = false;
    std::map<std::string, uint64_t> reasons_;
};

// Whether the link's handshakes go by with no library attached: the echo event's set count,
// read from the stand-in's event file without touching the event (Linux only).
class AttachWatch {
  public:
    AttachWatch(std::string ns, Clock::time_point laidOut) : ns_(std::move(ns)), since_(laidOut) {}

    bool NobodyAttaches() {
        const auto now = Clock::now();
        if (!counts_ || !counts_->Available()) {
            if (now - lastLook_ < EventLookInterval) {
                return false;
            }
            lastLook_ = now;
            counts_.emplace(ns_);
            if (!counts_->Available()) {
                return false;
            }
            echoes_ = counts_->PsToSys();
        }
        if (vekps::tools::EventCounts::SetsBetween(echoes_, counts_->PsToSys()) <
            EchoesWithoutAttach) {
            return false;
        }
        // The echoes went by; a library gets AttachGrace from then on to show itself, since at
        // full speed two echoes take microseconds and its first record comes after them.
        if (!echoesSeen_) {
            echoesSeen_ = now;
        }
        return now - since_ >= AttachGrace && now - *echoesSeen_ >= AttachGrace;
    }

  private:
    std::string ns_;
    Clock::time_point since_;
    Clock::time_point lastLook_{};
    std::optional<vekps::tools::EventCounts> counts_;
    uint32_t echoes_ = 0;
    std::optional<Clock::time_point> echoesSeen_;  // when the echoes were first seen gone by
};

// The capture thread: takes the records off the ring as they come, undecoded, and keeps them for
// the writer, so that the ring's room depends on how fast records can be copied, not on how
// fast their lines can be made and written. It alone touches the drain; it keeps the heartbeat.
class Capture {
  public:
    explicit Capture(JournalDrain& drain) : drain_(drain), thread_([this] { Run(); }) {}
    ~Capture() { Stop(false); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Records taken and not yet handed on, the oldest first; false when there are none.
    bool Take(std::vector<uint32_t>& words) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_) {
            std::rethrow_exception(error_);
        }
        if (queue_.empty()) {
            return false;
        }
        words = std::move(queue_.front().words);
        queue_.pop_front();
        queued_ -= words.size();
        return true;
    }
    // Ends the thread; `last`: after it has taken what the ring holds, a ring's worth at most.
    void Stop(bool last) {
        if (thread_.joinable()) {
            last_.store(last, std::memory_order_relaxed);
            stop_.store(true, std::memory_order_release);
            thread_.join();
        }
    }
    // The epoch that the drain follows (0 while no library has attached).
    uint32_t Epoch() const { return epoch_.load(std::memory_order_acquire); }

  private:
    void Run() {
        try {
            while (!stop_.load(std::memory_order_acquire)) {
                if (!Look()) {
                    drain_.Beat();
                    std::this_thread::sleep_for(DrainPause);
                }
            }
            if (last_.load(std::memory_order_relaxed)) {
                for (uint32_t look = 0; look < FinalLooks && Look(); ++look) {
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
        }
    }
    // One look at the ring; false when it had nothing or the writer has all it can keep.
    bool Look() {
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queued_ >= QueueWords ||
                (!queue_.empty() && now - queue_.front().taken >= QueueAge)) {
                return false;
            }
        }
        std::vector<uint32_t> words;
        const std::size_t taken = drain_.PollRaw(words, RecordsPerCapture);
        epoch_.store(drain_.Epoch(), std::memory_order_release);
        if (!words.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            queued_ += words.size();
            queue_.push_back(Taken{std::move(words), now});
        }
        return taken != 0;
    }

    JournalDrain& drain_;
    std::mutex mutex_;
    struct Taken {
        std::vector<uint32_t> words;
        Clock::time_point taken;
    };
    std::deque<Taken> queue_;   // guarded by mutex_
    std::size_t queued_ = 0;    // words in queue_; guarded by mutex_
    std::exception_ptr error_;  // guarded by mutex_
    std::atomic<bool> stop_{false};
    std::atomic<bool> last_{false};
    std::atomic<uint32_t> epoch_{0};
    std::thread thread_;  // last: it runs on the members above
};

class JournalRecorder {
    static std::unique_ptr<TraceOutput> OpenOutput(const RecordOptions& options) {
        if (options.opened) {
            options.opened();
        }
        return std::make_unique<TraceOutput>(options, 0, TraceSource::Journal);
    }

  public:
    explicit JournalRecorder(const RecordOptions& options)
        : options_(options),
          out_(OpenOutput(options)),
          start_(Clock::now()),
          startNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(start_.time_since_epoch())
                       .count()),
          cycles_(options.untilEcho, drain_.TookOver()),
          watch_(drain_.Namespace(), Clock::now()) {
        folderMade_ = options.maxSizeBytes || options.maxDurationMs;
    }

    // Empty when no library attached while handshakes went by: nothing is left of the file.
    std::optional<RecordSummary> Run() {
        // The file begins at once, so that a path that cannot be written is refused before
        // anything waits.
        BeginOnce();
        capture_.emplace(drain_);
        if (options_.started) {
            options_.started();
        }
        const char* reason = Loop();
        // What the library wrote before a stop belongs to the trace too, as far as a ring's
        // worth: a path server that goes on at full speed would keep the drain for ever.
        capture_->Stop(reason != nullptr && !CountReached());
        if (reason == nullptr) {
            // The observer opens the link of the namespace that the environment names now; a
            // caller that set it only until `started` (the C API) would observe another one.
            if (ControllerLink::NamespaceName() != drain_.Namespace()) {
                throw Failure("no library attached to the journal of namespace '" +
                              drain_.Namespace() +
                              "' while the link's handshakes went by; record it as an observer");
            }
            // The file, or the folder of pieces, is this recorder's own: the observer writes
            // its trace in its place.
            out_.reset();
            std::error_code error;
            if (folderMade_) {
                std::filesystem::remove_all(options_.path, error);
            } else {
                std::filesystem::remove(options_.path, error);
            }
            return std::nullopt;
        }
        if (!CountReached()) {
            while (Round() && !CountReached()) {
            }
        }
        cycles_.Finish();
        BeginOnce();
        out_->End(Now(), cycles_.Cycles(), reason);
        RecordSummary summary;
        cycles_.Tell(summary);
        summary.seconds = static_cast<double>(Now()) / 1e6;
        summary.source = "journal";
        summary.reason = reason;
        summary.written = out_->Written();
        return summary;
    }

  private:
    int64_t Now() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    }
    // A record's time on the recording's clock; one from before the recording began is 0.
    int64_t TimeOf(const JournalEvent& event) const {
        return std::max<int64_t>(0, (event.ns - startNs_) / 1000);
    }

    const char* Ended() const {
        return RecordingEnded(options_, Now(), cycles_.Answered(), cycles_.UntilEchoSeen());
    }

    // The recording ends at an echo: --cycles or --until-echo.
    bool CountReached() const {
        return (options_.cycles && cycles_.Answered() >= *options_.cycles) ||
               cycles_.UntilEchoSeen();
    }

    void BeginOnce() {
        if (!begun_) {
            begun_ = true;
            out_->Begin(std::vector<int32_t>(vekps::DataBlockWords, 0), 0, 1);
        }
    }

    // One round: the lines of what the capture thread took off the ring, handed on. False when
    // it had taken nothing.
    bool Round() {
        if (!capture_->Take(words_)) {
            return false;
        }
        events_.clear();
        DecodeRaw(words_.data(), words_.size(), events_);
        if (events_.empty()) {
            return true;
        }
        BeginOnce();
        lines_.clear();
        attached_ = true;
        for (const JournalEvent& event : events_) {
            cycles_.Take(event, TimeOf(event), lines_);
            if (event.kind != Kind::Echo) {
                continue;
            }
            if (CountReached()) {
                break;  // the rest belongs after the end (--cycles, --until-echo)
            }
            // The lines so far go to the output now and then inside a round, so that its size
            // says where the piece stands.
            if (lines_.size() >= RoundTextBytes) {
                out_->Append(lines_);
                lines_.clear();
                out_->Flush();
            }
            // A piece ends between two cycles: at the echo that finds it full, also inside a
            // round, which at speed always ends inside a cycle.
            if (cycles_.BetweenCycles() && out_->WantsSplit(Now())) {
                out_->Append(lines_);
                lines_.clear();
                out_->Flush();
                out_->Split(std::vector<int32_t>(vekps::DataBlockWords, 0), Now(),
                            cycles_.Cycles());
            }
        }
        out_->Append(lines_);
        return true;
    }

    // Why the recording ended, or nullptr when no library attached while the link ran.
    const char* Loop() {
        int64_t flushedUs = 0;
        for (;;) {
            if (const char* reason = Ended()) {
                return reason;
            }
            const bool took = Round();
            if (capture_->Epoch() == 0 && cycles_.Cycles() == 0 && !attached_ &&
                watch_.NobodyAttaches()) {
                return nullptr;
            }
            const int64_t now = Now();
            if (took || now - flushedUs >= FlushUs) {
                out_->Flush();
                flushedUs = now;
            }
            if (cycles_.BetweenCycles() && out_->WantsSplit(now)) {
                out_->Split(std::vector<int32_t>(vekps::DataBlockWords, 0), now, cycles_.Cycles());
            }
            if (!took) {
                std::this_thread::sleep_for(DrainPause);
            }
        }
    }

    const RecordOptions& options_;
    // The journal first: the file is begun only once the journal exists, and without the lock
    // of a caller that holds one while the recorder's objects are made (`opened`).
    JournalDrain drain_;
    std::unique_ptr<TraceOutput> out_;
    const Clock::time_point start_;
    const int64_t startNs_;
    JournalCycles cycles_;
    AttachWatch watch_;
    bool folderMade_ = false;
    bool begun_ = false;
    bool attached_ = false;  // a record came: the trace is the journal's
    std::vector<uint32_t> words_;
    std::vector<JournalEvent> events_;
    std::string lines_;
    std::optional<Capture> capture_;  // last: it stops before the rest goes
};

}  // namespace

std::optional<RecordSummary> RecordJournal(const RecordOptions& options) {
    if (options.stopHandlers) {
        InstallStopHandlers();
    }
    std::optional<RecordSummary> summary = JournalRecorder(options).Run();
    if (summary) {
        return summary;
    }
    if (options.notice) {
        options.notice(
            "no library attached to the journal while the link's handshakes went by (a path "
            "server on another library?): observing the link instead");
    }
    return std::nullopt;
}

}  // namespace vekctl
