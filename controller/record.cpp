// record: an observer that writes a trace of the link (trace_format.h).
//
// It opens the four objects as an observer (it never creates, writes or resets anything) and
// follows the handshake in three threads. Two waiters block on one event each and note the
// moment it is set; the main thread takes a snapshot of both blocks at each such moment and,
// between them, every interval. A set can still be missed: a waiter that the platform releases
// only if the event is still signalled when it runs misses a set that the other side reset at
// once, and a waiter that is busy noting the last set misses the next. So the main thread also
// reads the command and echo codes at every snapshot: a code that changed without its event
// is recorded too ("seen": "code"), and an echo whose command was missed opens that command's
// cycle after the fact ("seen": "inferred").
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/record.h"
#include "controller/stop.h"
#include "controller/trace_format.h"
#include "controller/trace_output.h"
#include "link_objects.h"

namespace vekctl {

namespace {

using namespace trace;
using vekps::FieldInfo;
using vekps::FieldShape;
using Clock = std::chrono::steady_clock;

constexpr uint32_t CommandCodeWord = offsetof(vekps::ControlBlock, CommandCode) / 4;
constexpr uint32_t EchoCodeWord = offsetof(vekps::ControlBlock, EchoCode) / 4;
// How long a waiter blocks before it looks whether the recording has ended.
constexpr uint32_t WaiterSliceMs = 20;
// How long a command's snapshot waits for the echo of the command before it.
constexpr auto PendingEchoWait = std::chrono::milliseconds(2);
// How long a waiter looks busily for the reset after a set.
constexpr auto BusyLook = std::chrono::milliseconds(5);
// How often the main thread looks whether the link's objects are still the ones it has open.
constexpr int64_t LinkCheckUs = 100000;

// The two words that the controller clears (FieldInfo::ControllerClears).
constexpr std::array<uint32_t, 2> ReadyWordIndex = {vekps::Field("NextDieReady").firstWord,
                                                    vekps::Field("NextBinReady").firstWord};
static_assert(vekps::Field("NextDieReady").ControllerClears() &&
              vekps::Field("NextBinReady").ControllerClears());

// The order in which a snapshot reads the block's fields: at a command, first what the
// controller fills (the path server is about to answer and change the rest); at an echo and
// between handshakes, first the two ready words and the path server's fields (the controller
// is about to read them and clear the ready words).
std::vector<uint32_t> ReadingOrder(bool controllerFirst) {
    std::vector<uint32_t> first;
    std::vector<uint32_t> rest;
    for (const FieldInfo& field : vekps::DataBlockFields) {
        std::vector<uint32_t>& to = field.ControllerFills() == controllerFirst ? first : rest;
        for (uint32_t w = field.firstWord; w < field.firstWord + field.words; ++w) {
            to.push_back(w);
        }
    }
    if (!controllerFirst) {
        for (const uint32_t word : ReadyWordIndex) {
            first.erase(std::find(first.begin(), first.end(), word));
        }
        first.insert(first.begin(), ReadyWordIndex.begin(), ReadyWordIndex.end());
    }
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

enum class Moment { Command, Echo, Poll };

// Both blocks as one thread saw them at one moment.
struct Snapshot {
    Moment moment = Moment::Poll;
    int64_t wokeUs = 0;  // when the waiter returned from its wait
    int64_t tUs = 0;     // when the snapshot began
    int32_t command = 0;
    int32_t echo = 0;
    bool late = false;        // an echo seen after the controller had taken it
    bool overlapped = false;  // the path server may have answered the next command meanwhile
    std::vector<int32_t> words;
};

// Reads the snapshots, in the order in which they were taken, into the trace's cycles and
// changes, and hands their lines to the output. It knows nothing of the link or the threads
// that take the snapshots.
class CycleReader {
  public:
    CycleReader(TraceOutput& out, std::optional<int32_t> untilEcho)
        : out_(out), untilEcho_(untilEcho) {}

    // The block and the codes as the recording begins.
    void Start(const Snapshot& first) {
        last_ = first.words;
        lastCommand_ = first.command;
        lastEcho_ = first.echo;
    }

    // Takes the next snapshot in the order in which they were taken; a late one is taken for
    // a look (its moment becomes Poll).
    void Handle(Snapshot& snapshot) {
        if (snapshot.moment != Moment::Poll && Late(snapshot)) {
            snapshot.moment = Moment::Poll;
            ++late_;
        }
        switch (snapshot.moment) {
            case Moment::Command:
                Command(snapshot, "event");
                break;
            case Moment::Echo:
                Echo(snapshot, "event");
                break;
            case Moment::Poll:
                Poll(snapshot);
                break;
        }
    }

    const std::vector<int32_t>& Block() const { return last_; }
    uint64_t Cycles() const { return cycle_; }
    uint64_t Answered() const { return answered_; }
    bool Open() const { return open_; }
    bool UntilEchoSeen() const { return untilEchoSeen_; }

    // "record: N cycles (...)", what the recording saw, for its last line on standard output.
    std::string Summary() const {
        return std::to_string(cycle_) + " cycles (" + std::to_string(answered_) +
               " answered; commands seen by their event " + std::to_string(seenByEvent_) +
               ", by their code " + std::to_string(seenByCode_) + ", inferred from the echo " +
               std::to_string(inferred_) + "; echoes seen by their event " +
               std::to_string(echoesByEvent_) + ", late " + std::to_string(late_) + ")";
    }

  private:
    // A waiter that was held up between its wake and its snapshot can take the snapshot after
    // a later handshake was already taken: its set belongs to a cycle that is behind us, and
    // the snapshot is only a look at the block.
    bool Late(const Snapshot& snapshot) const {
        return snapshot.wokeUs < (open_ ? openedUs_ : closedUs_);
    }

    // Between handshakes: the block's changes, and a code that changed without its event. A
    // code change is taken for a missed set only when the next snapshot still does not
    // explain it, so that a waiter that is merely slow is not counted twice.
    void Poll(const Snapshot& snapshot) {
        const bool commandChanged = snapshot.command != lastCommand_;
        const bool echoChanged = open_ && snapshot.echo != lastEcho_;
        if ((commandChanged || echoChanged) && codeChangeSeen_) {
            codeChangeSeen_ = false;
            if (echoChanged) {
                MissedEcho(snapshot);
            } else {
                Command(snapshot, "code");
            }
            return;
        }
        codeChangeSeen_ = commandChanged || echoChanged;
        Diff(snapshot, open_ ? Phase::Answer : Phase::Setup);
    }

    bool PathServerChanged(const Snapshot& snapshot) const {
        for (const FieldInfo& field : vekps::DataBlockFields) {
            if (field.writer != vekps::FieldWriter::PathServer) {
                continue;
            }
            for (uint32_t w = field.firstWord; w < field.firstWord + field.words; ++w) {
                if (snapshot.words[w] != last_[w]) {
                    return true;
                }
            }
        }
        return false;
    }

    // The controller writes its fields between an echo and its next command. A command
    // snapshot, which reads them first, that finds them changed while a cycle is open says
    // that the open cycle's echo went by unseen.
    bool ControllerChanged(const Snapshot& snapshot) const {
        for (const FieldInfo& field : vekps::DataBlockFields) {
            if (!field.ControllerFills()) {
                continue;
            }
            for (uint32_t w = field.firstWord; w < field.firstWord + field.words; ++w) {
                if (snapshot.words[w] != last_[w]) {
                    return true;
                }
            }
        }
        return false;
    }

    void Command(const Snapshot& snapshot, const char* seen) {
        codeChangeSeen_ = false;
        if (open_ && snapshot.command == lastCommand_ && !ControllerChanged(snapshot)) {
            // The open command again, seen by a waiter that was told to look again before
            // the path server had taken it (or the controller posting it once more): a look.
            Diff(snapshot, Phase::Answer);
            return;
        }
        if (open_) {
            // A second command before an echo: either the echo was missed, which a changed
            // echo code tells, or the command went unanswered.
            if (snapshot.echo != lastEcho_) {
                MissedEcho(snapshot);
            } else if (ControllerChanged(snapshot)) {
                CloseCycle(snapshot, snapshot.echo, "missed");
            }
            open_ = false;
        }
        Diff(snapshot, Phase::Setup);
        OpenCycle(snapshot, snapshot.command, seen);
    }

    // An echo that the codes told, with no snapshot taken at it: what changed is left to the
    // next cycle's setup, and the cycle is closed with no answer recorded, which the replay
    // knows not to compare ("seen": "code").
    void MissedEcho(const Snapshot& snapshot) { CloseCycle(snapshot, snapshot.echo, "code"); }

    void Echo(const Snapshot& snapshot, const char* seen) {
        codeChangeSeen_ = false;
        if (open_ && snapshot.echo == lastEcho_ && !PathServerChanged(snapshot)) {
            // Nothing new from the path server, not even the code: a waiter that the
            // scheduler held up, looking at the echo before this command. The cycle stays
            // open for its own echo.
            Diff(snapshot, Phase::Answer);
            return;
        }
        if (!open_) {
            // The command's set was missed and its code told nothing (the same code again):
            // the echo tells that there was one. Of what changed since the last echo, the
            // controller's fields are taken as the setup and the rest as the answer.
            Diff(snapshot, Phase::Setup, Fields::Controllers);
            OpenCycle(snapshot, snapshot.command, "inferred");
        }
        Diff(snapshot, Phase::Answer);
        CloseCycle(snapshot, snapshot.echo, snapshot.overlapped ? "overlapped" : seen,
                   snapshot.late);
    }

    void OpenCycle(const Snapshot& snapshot, int32_t code, const char* seen) {
        ++cycle_;
        openedUs_ = snapshot.tUs;
        out_.Append(
            CommandLine(snapshot.tUs, cycle_, code, seen, std::string(seen) == "event", "missed"));
        lastCommand_ = code;
        open_ = true;
        const std::string how = seen;
        (how == "event" ? seenByEvent_ : how == "code" ? seenByCode_ : inferred_) += 1;
    }

    void CloseCycle(const Snapshot& snapshot, int32_t code, const char* seen, bool late = false) {
        closedUs_ = snapshot.tUs;
        out_.Append(EchoLine(snapshot.tUs, cycle_, code, seen,
                             std::string(seen) == "event" && !late, late ? "after-take" : "missed",
                             late));
        lastEcho_ = code;
        open_ = false;
        ++answered_;
        if (std::string(seen) == "event") {
            ++echoesByEvent_;
        }
        if (untilEcho_ && code == *untilEcho_) {
            untilEchoSeen_ = true;
        }
    }

    enum class Fields { All, Controllers };

    // Writes every item of the snapshot that differs from the trace so far.
    void Diff(const Snapshot& snapshot, Phase phase, Fields fields = Fields::All) {
        const uint64_t cycle = phase == Phase::Setup ? cycle_ + 1 : cycle_;
        // Plain pointers: this runs at every snapshot over the whole block, and must not keep
        // the waiters from the processor even in a build without optimisation.
        const int32_t* now = snapshot.words.data();
        const int32_t* last = last_.data();
        const uint32_t* words = itemWords_.words.data();
        const std::vector<Place>& items = AllItems();
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (fields == Fields::Controllers && !items[k].field->ControllerFills()) {
                continue;
            }
            // An item once however many of its words (a table entry's columns) changed.
            for (uint32_t j = itemWords_.first[k]; j < itemWords_.first[k + 1]; ++j) {
                if (now[words[j]] != last[words[j]]) {
                    Write(items[k], snapshot.words, phase, cycle, snapshot.tUs);
                    break;
                }
            }
        }
    }

    void Write(const Place& item, const std::vector<int32_t>& now, Phase phase, uint64_t cycle,
               int64_t tUs) {
        const Change change{item, ItemWords(item, last_), ItemWords(item, now), tUs};
        out_.Append(ChangeLine(change, cycle, phase));
        for (uint32_t w : item.Words()) {
            last_[w] = now[w];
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
    std::vector<int32_t> last_;  // the block as the trace has it
    uint64_t cycle_ = 0;         // the last cycle opened
    bool open_ = false;          // waiting for its echo
    int32_t lastCommand_ = 0;
    int32_t lastEcho_ = 0;
    bool codeChangeSeen_ = false;
    bool untilEchoSeen_ = false;
    uint64_t answered_ = 0;
    uint64_t seenByEvent_ = 0;
    uint64_t seenByCode_ = 0;
    uint64_t inferred_ = 0;
    uint64_t echoesByEvent_ = 0;
    uint64_t late_ = 0;      // snapshots of waiters that were held up, taken as looks
    int64_t openedUs_ = -1;  // the snapshot that opened the open cycle
    int64_t closedUs_ = -1;  // the snapshot that closed the last cycle
};

class Recorder {
  public:
    Recorder(const RecordOptions& options, ControllerLink& link,
             std::vector<vekps::tools::ObjectIdentity> objects)
        : options_(options),
          link_(link),
          objects_(std::move(objects)),
          out_(options, options.intervalUs),
          cycles_(out_, options.untilEcho),
          start_(Clock::now()),
          commandOrder_(ReadingOrder(true)),
          echoOrder_(ReadingOrder(false)) {}

    int Run() {
        Snapshot first = Take(Moment::Poll, -1);
        cycles_.Start(first);
        Recycle(std::move(first));
        out_.Begin(cycles_.Block(), 0, 1);
        std::thread commands([this] { Follow(LinkEvent::SysToPs); });
        std::thread echoes([this] { Follow(LinkEvent::PsToSys); });
        const char* reason = "stopped";
        try {
            reason = Loop();
        } catch (...) {
            Stop();
            commands.join();
            echoes.join();
            throw;
        }
        Stop();
        commands.join();
        echoes.join();
        // What the waiters took before they stopped belongs to the trace too.
        std::deque<Snapshot> rest;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rest.swap(queue_);
        }
        for (Snapshot& snapshot : rest) {
            Handle(std::move(snapshot));
        }
        out_.End(Now(), cycles_.Cycles(), reason);
        std::printf("record: %s in %.3f s, %s, to %s\n", cycles_.Summary().c_str(),
                    static_cast<double>(Now()) / 1e6, reason, out_.Written().c_str());
        return ExitOk;
    }

  private:
    // Snapshots waiting for the main thread; beyond this a waiter waits for the main thread
    // instead of taking more (and the codes tell what it misses meanwhile).
    static constexpr std::size_t MaxQueued = 1024;

    int64_t Now() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        room_.notify_all();
    }

    bool Stopping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    }

    using ReadyWords = std::array<int32_t, 2>;
    ReadyWords ReadReady() const {
        return {link_.DataWord(ReadyWordIndex[0]), link_.DataWord(ReadyWordIndex[1])};
    }

    // Takes a snapshot now, reading the fields in the order that suits the moment.
    Snapshot Take(Moment moment, int64_t wokeUs) {
        Snapshot snapshot;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                snapshot = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        snapshot.words.resize(vekps::DataBlockWords);
        snapshot.moment = moment;
        snapshot.tUs = Now();
        snapshot.wokeUs = wokeUs < 0 ? snapshot.tUs : wokeUs;
        // The codes first: the command that an echo answers is the one the block holds when
        // the echo is seen, not one that the controller posts while the snapshot goes on.
        snapshot.command = link_.ControlWord(CommandCodeWord);
        snapshot.echo = link_.ControlWord(EchoCodeWord);
        for (uint32_t w : moment == Moment::Command ? commandOrder_ : echoOrder_) {
            snapshot.words[w] = link_.DataWord(w);
        }
        return snapshot;
    }

    // Takes a snapshot and queues it; the two happen under one lock, so that the queue holds
    // the snapshots in the order in which they were taken.
    void TakeAndQueue(Moment moment, int64_t wokeUs = -1, const ReadyWords* ready = nullptr,
                      bool late = false) {
        {
            std::lock_guard<std::mutex> ordered(queueing_);
            Snapshot snapshot = Take(moment, wokeUs);
            snapshot.late = late;
            // A command posted while this echo's snapshot went on, and already taken by the
            // path server: it may have answered it before the snapshot was done, and the words
            // read are of two cycles.
            snapshot.overlapped = moment == Moment::Echo && woke_[0].load() > snapshot.wokeUs &&
                                  !link_.Signalled(LinkEvent::SysToPs);
            if (ready != nullptr) {
                snapshot.words[ReadyWordIndex[0]] = (*ready)[0];
                snapshot.words[ReadyWordIndex[1]] = (*ready)[1];
            }
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(snapshot));
        }
        wake_.notify_all();
    }

    void Recycle(Snapshot snapshot) {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(snapshot));
    }

    // A waiter: takes a snapshot at every set of its event that it sees. After a set it looks,
    // without waiting, until the other side has reset the event or the other waiter has woken
    // for the answering set, so that one set is taken once and the next one is not taken for
    // it: busily at first, since the other side usually resets at once and the next set can
    // follow within microseconds, then every 50 us.
    void Follow(LinkEvent event) {
        const Moment moment = event == LinkEvent::SysToPs ? Moment::Command : Moment::Echo;
        const std::size_t mine = event == LinkEvent::SysToPs ? 0 : 1;
        while (!Stopping()) {
            if (link_.Wait(event, WaiterSliceMs) != RT_WAIT_OBJECT_0) {
                continue;
            }
            const int64_t wokeUs = Now();
            // The ready words first of all, before anything can hold this thread up: they are
            // the path server's words that the controller clears right after an echo.
            const ReadyWords ready = ReadReady();
            // Still set after that look: the controller, which resets the echo event before
            // it writes anything, had not yet taken the echo, so the ready words are the path
            // server's. Otherwise they may already be the controller's.
            const bool late = moment == Moment::Echo && !link_.Signalled(event);
            woke_[mine].store(wokeUs);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                room_.wait(lock, [this] { return stop_ || queue_.size() < MaxQueued; });
            }
            if (moment == Moment::Command) {
                AwaitPendingEcho();
            }
            TakeAndQueue(moment, wokeUs, moment == Moment::Echo ? &ready : nullptr, late);
            taken_[mine].fetch_add(1);
            const auto since = Clock::now();
            while (link_.Signalled(event) && woke_[1 - mine].load() <= wokeUs && !Stopping()) {
                if (Clock::now() - since < BusyLook) {
                    std::this_thread::yield();
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
        }
    }

    // A command that follows a command whose echo has not been taken: the echo waiter may be
    // on its way with it, held up by the scheduler, and its snapshot must come first or the
    // echo is taken for this command's. It gets a little time.
    void AwaitPendingEcho() {
        const auto until = Clock::now() + PendingEchoWait;
        while (taken_[0].load() > taken_[1].load() && Clock::now() < until && !Stopping()) {
            std::this_thread::yield();
        }
    }

    // Why the recording ends, or nullptr while it goes on.
    const char* Ended() const {
        if (StopRequested()) {
            return "stopped";
        }
        if (options_.durationMs && Now() >= int64_t{*options_.durationMs} * 1000) {
            return "duration";
        }
        if (options_.cycles && cycles_.Answered() >= *options_.cycles) {
            return "cycles";
        }
        if (cycles_.UntilEchoSeen()) {
            return "until-echo";
        }
        return nullptr;
    }

    const char* Loop() {
        for (;;) {
            if (const char* reason = Ended()) {
                return reason;
            }
            std::deque<Snapshot> taken;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                const bool woken =
                    wake_.wait_for(lock, std::chrono::microseconds(options_.intervalUs),
                                   [this] { return !queue_.empty(); });
                if (!woken) {
                    lock.unlock();
                    TakeAndQueue(Moment::Poll);
                    lock.lock();
                }
                taken.swap(queue_);
            }
            room_.notify_all();
            for (Snapshot& snapshot : taken) {
                Handle(std::move(snapshot));
                if (Ended() != nullptr) {
                    break;
                }
            }
            out_.Flush();
            if (!cycles_.Open() && out_.WantsSplit(Now())) {
                out_.Split(cycles_.Block(), Now(), cycles_.Cycles());
            }
            if (Now() - linkCheckedUs_ >= LinkCheckUs) {
                linkCheckedUs_ = Now();
                CheckLink();
            }
        }
    }

    // The snapshot goes to the cycles, and back to be taken again.
    void Handle(Snapshot snapshot) {
        cycles_.Handle(snapshot);
        Recycle(std::move(snapshot));
    }

    // Whether the objects of the namespace are still the four that the recorder has mapped.
    // One that was removed (rtapi_clean --force) stays mapped here, and so does one whose name
    // a new link has taken: the recorder would go on looking at objects that nobody uses any
    // more and record an idle link, so the recording ends. What was recorded stays valid.
    void CheckLink() {
        const std::vector<vekps::tools::ObjectIdentity> now =
            vekps::tools::LinkIdentity(ControllerLink::NamespaceName());
        for (std::size_t i = 0; i < objects_.size() && i < now.size(); ++i) {
            if (!now[i].SameObject(objects_[i])) {
                throw Failure(std::string("record: ") + objects_[i].name +
                              (now[i].exists ? " was replaced by another object" : " was removed") +
                              " in namespace '" + ControllerLink::NamespaceName() +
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
    CycleReader cycles_;
    const Clock::time_point start_;
    const std::vector<uint32_t> commandOrder_;
    const std::vector<uint32_t> echoOrder_;

    std::atomic<int64_t> woke_[2] = {-1, -1};  // when each waiter last woke for a set
    std::atomic<uint64_t> taken_[2] = {0, 0};  // snapshots taken by each waiter
    std::mutex queueing_;                      // one snapshot taken and queued at a time
    std::mutex mutex_;
    std::condition_variable wake_;  // a snapshot was queued
    std::condition_variable room_;  // the queue has room again
    std::deque<Snapshot> queue_;    // under mutex_
    std::vector<Snapshot> spare_;   // under mutex_: snapshots to take again
    bool stop_ = false;             // under mutex_
};

}  // namespace

uint64_t SmallestMaxSize() {
    // Every number of the header and every word of every item at its widest. A piece that
    // begins under the limit is split only once what the link did has added lines to it, so
    // an idle link keeps one piece however long it lasts.
    static const uint64_t bytes = [] {
        const HeaderInfo widest{INT64_MIN, UINT32_MAX, UINT64_MAX,
                                std::string(UtcTextBytes - 1, '0')};
        uint64_t total = HeaderLine(widest).size();
        for (const Place& item : AllItems()) {
            total += StateLine(item, std::vector<int32_t>(item.Words().size(), INT32_MIN)).size();
        }
        return total + 1;
    }();
    return bytes;
}

int Record(const RecordOptions& options) {
    if (options.path.empty()) {
        throw UsageError(
            "record: give the file (or, with --max-size or --max-duration, the "
            "folder) to write");
    }
    if (options.maxSizeBytes && *options.maxSizeBytes < SmallestMaxSize()) {
        throw UsageError("record: --max-size " + std::to_string(*options.maxSizeBytes) +
                         " is too small: a piece begins with a header and the state of the "
                         "block, which can take " +
                         std::to_string(SmallestMaxSize() - 1) + " bytes, so give at least " +
                         std::to_string(SmallestMaxSize()));
    }
    // The objects as they are named before and after they are opened: the same on both sides
    // are the ones that were opened.
    const std::string ns = ControllerLink::NamespaceName();
    const std::vector<vekps::tools::ObjectIdentity> before = vekps::tools::LinkIdentity(ns);
    ControllerLink link(OpenMode::Observe);
    std::vector<vekps::tools::ObjectIdentity> objects = vekps::tools::LinkIdentity(ns);
    for (std::size_t i = 0; i < objects.size() && i < before.size(); ++i) {
        if (!objects[i].SameObject(before[i])) {
            throw Failure(std::string("record: ") + objects[i].name + " in namespace '" + ns +
                          "' changed while the recorder opened it; try again");
        }
    }
    InstallStopHandlers();
    Recorder recorder(options, link, std::move(objects));
    return recorder.Run();
}

}  // namespace vekctl
