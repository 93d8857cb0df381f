// record: an observer that writes a trace of the link (trace/format.h).
//
// It opens the four objects as an observer and writes nothing to any of them, the events' words
// included. Two threads share the work. The capture thread (capturer.h) follows the handshake,
// copies raw words into buffers allocated beforehand (a ring, capture.h) and proves each copy
// whole or says why not; the events' words it follows are each system's own (event_words.h).
// The main thread reads the copies in order into cycles and changes (cycle_writer.h), writes
// the lines and flushes them (output.h), a bounded pass at a time, so that a link of any speed
// keeps the recorder within its memory, its pieces within their size, its loss at a kill under
// a second and its look at the link's objects within its period. A main thread that falls
// behind holds the capture thread up at a full ring; the handshakes meanwhile are counted by the
// events and written as count-jumped cycles, and the recorder's memory does not grow.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/event_counts.h"
#include "controller/stop.h"
#include "controller/trace/capture.h"
#include "controller/trace/capturer.h"
#include "controller/trace/cycle_writer.h"
#include "controller/event_words.h"
#include "controller/trace/format.h"
#include "controller/trace/journal_record.h"
#include "controller/trace/output.h"
#include "controller/trace/record.h"
#include "controller/trace/record_words.h"
#include "controller/wording.h"
#include "link_objects.h"

namespace vekctl {

namespace {

using namespace trace;
using vekps::tools::EventCounts;
using Clock = std::chrono::steady_clock;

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

class Recorder {
  public:
    Recorder(const RecordOptions& options, ControllerLink& link,
             std::vector<vekps::tools::ObjectIdentity> objects, EventWords& events)
        : options_(options),
          link_(link),
          objects_(std::move(objects)),
          out_(options, options.intervalUs),
          cycles_(options.untilEcho),
          start_(Clock::now()),
          ring_(MakeCaptureRing()),
          capturer_(link, events, *ring_, options.intervalUs, options.answerAfterUs, start_) {}

    RecordSummary Run() {
        {
            Capture first;
            first.words.assign(vekps::DataBlockWords, 0);
            capturer_.Begin(first);
            out_.Begin(first.words, 0, 1);
            out_.Append(cycles_.Start(first));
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
        out_.Append(cycles_.Finish());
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
            out_.Append(cycles_.Take(*capture));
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
                    std::to_string(Capturer::BehindUs / 1000000) +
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
    std::unique_ptr<CaptureRing> ring_;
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
        throw UsageError("give the file (or, with " + Option("max_size") + " or " +
                         Option("max_duration") + ", the folder) to write");
    }
    if (options.maxSizeBytes && *options.maxSizeBytes < SmallestMaxSize()) {
        throw UsageError(Option("max_size") + " " + std::to_string(*options.maxSizeBytes) +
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
    // Refuses events that this system cannot follow.
    EventWords events(link, counts, WordLists().rewritten);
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
    Recorder recorder(options, link, std::move(objects), events);
    return recorder.Run();
}

}  // namespace vekctl
