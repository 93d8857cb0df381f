// The C API over the controller's core (vekctl.h). Every entry point parses its arguments with
// the core's own functions, calls the core and turns what the core throws into a status and a
// one-line text that the calling thread keeps; no exception leaves an entry point.
#include "vekctl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/option_limits.h"
#include "controller/path_server_program.h"
#include "controller/place.h"
#include "controller/printable.h"
#include "controller/scenario.h"
#include "controller/trace/answer_times.h"
#include "controller/trace/csv_rows.h"
#include "controller/trace/format.h"
#include "controller/trace/record.h"
#include "controller/trace/replay.h"
#include "controller/wording.h"
#include "link_objects.h"
#include "namespace_variable.h"
#include "rtapi_standin.h"

// Puts plain C functions with handles, fixed structures and status codes over a C++ controller for
// a shared data block, its recordings, its replays and a path server process. An entry point's
// body runs inside Guarded, which turns exceptions into a status and keeps the text per thread for
// vekctl_last_error. Handles are heap objects that pass to the caller through release() once a
// call has succeeded, and go back through the matching close, stop or free call. Opening in a
// named namespace changes a process-wide environment variable, so opens, recordings, replays and
// removals share one lock while they depend on it. Small argument helpers check input before
// anything is opened or stored, and converters copy core results into the C structures.
struct vekctl_link {
    std::unique_ptr<vekctl::ControllerLink> link;
    bool control = false;
    std::string ns;  // the namespace that it was opened in by name; empty: the environment's
};

// One running recording, shared between the thread that records and the caller that stops it. The
// thread writes summary and error, and vekctl_record_stop reads them only after the join, so
// neither needs a lock. The thread must be joined before this object is destroyed: destroying a
// joinable std::thread ends the process.
struct vekctl_recording {
    vekctl::RecordOptions options;
    // Written by the caller's thread while the recording reads it through options.stop, hence
    // atomic. Its address is handed out, so the object must stay where it was allocated.
    std::atomic<bool> stop{false};
    std::thread thread;
    // Set by the thread when it ends: what Record returned, or what it threw.
    vekctl::RecordSummary summary;
    // Holds only a failure that came after the start was reported. An earlier one goes to
    // vekctl_record_start through the promise and leaves this null.
    std::exception_ptr error;
};

namespace vekctl::api {
namespace {

using vekps::FieldInfo;
using vekps::FieldShape;

// A call that returns a status other than usage, failure or internal, with its text.
struct Outcome : std::runtime_error {
    // The status travels beside the text so that one type can carry a time-out, an unsupported
    // platform or the status of a nested call; Guarded returns it unchanged.
    Outcome(int32_t code, const std::string& message) : std::runtime_error(message), status(code) {}
    int32_t status;
};

// The text of the calling thread's last call as the core gave it, with its marks
// (controller/wording.h), and in C's words: each option that it marks named as vekctl.h names
// it, the parameter or member of the same name ("force", "from_start").
thread_local std::string lastMarked;
thread_local std::string lastError;

// Returning each marked name as it stands is what gives C's spelling: the marks go, and the name
// between them stays without any dashes.
std::string CWords(const std::string& message) {
    return Worded(message, [](std::string_view name) { return std::string(name); });
}

// Keeps the text of a call. The text's own allocation may fail too; then a fixed text stands
// in, so that the caller still learns what kind of failure it was. An option that the core's
// text marks (wording.h) is named as the tool names it ("--from").
int32_t Keep(int32_t status, const char* text) noexcept {
    // Both copies can throw, and this function is noexcept, so an escaping exception would end the
    // process. The inner try covers the fallback text for the same reason; if even that fails, the
    // texts may stay empty but the status is still returned.
    try {
        lastMarked = text;
        lastError = CWords(lastMarked);
    } catch (...) {
        lastMarked.clear();
        lastError.clear();
        try {
            lastMarked = "out of memory";
            lastError = lastMarked;
        } catch (...) {
        }
    }
    return status;
}

// Runs an entry point's body, mapping what the core throws onto the statuses.
template <typename Body>
int32_t Guarded(Body&& body) noexcept {
    // Order matters among these handlers: Outcome and std::bad_alloc derive from std::exception,
    // so the general handler has to come after them or their own status would be lost. The last
    // handler takes anything that is not a std::exception, since nothing may pass a noexcept
    // function.
    try {
        body();
        // Success empties both texts, so a text read after a call belongs to that call and not to
        // an earlier failure on the same thread.
        lastMarked.clear();
        lastError.clear();
        return VEKCTL_OK;
    } catch (const UsageError& e) {
        return Keep(VEKCTL_USAGE, e.what());
    } catch (const NotJudgedError& e) {
        return Keep(VEKCTL_NOT_JUDGED, e.what());
    } catch (const Failure& e) {
        return Keep(VEKCTL_FAILURE, e.what());
    } catch (const Outcome& e) {
        return Keep(e.status, e.what());
    } catch (const std::bad_alloc&) {
        return Keep(VEKCTL_INTERNAL, "out of memory");
    } catch (const std::exception& e) {
        return Keep(VEKCTL_INTERNAL, e.what());
    } catch (...) {
        return Keep(VEKCTL_INTERNAL, "an unknown exception inside the library");
    }
}

// The environment variable is the process's: every open and every removal takes this lock for
// the time it has the variable set to its namespace.
std::mutex& NamespaceLock() {
    // A function-local static is initialised once even when several threads arrive together. The
    // mutex is not recursive: code that holds it must not call an entry point that takes it, such
    // as vekctl_open or vekctl_remove_namespace.
    static std::mutex* const lock = new std::mutex;  // never destroyed: see ProcessHandles
    return *lock;
}

// Sets RTAPI_NAMESPACE to a namespace for the life of the object, and restores what it was.
class NamespaceScope {
  public:
    // Create this only while holding NamespaceLock, and let it go before the lock is released. If
    // it throws, the scope_ member is already built and is still destroyed, so whatever that
    // member undoes is undone.
    explicit NamespaceScope(const std::string& ns) : scope_(ns) {
        if (!scope_.Set()) {
            throw Failure("cannot set RTAPI_NAMESPACE to '" + ns + "'");
        }
    }

  private:
    vekps::tools::NamespaceScope scope_;
};

// A namespace argument: empty for NULL or "" (the environment's), otherwise a valid name.
std::string NamespaceArgument(const char* text) {
    // NULL and "" mean the same here, so callers need only test the result for empty. A name that
    // is not valid is refused with the reason that the check wrote into why, before the
    // environment is touched.
    if (text == nullptr || *text == '\0') {
        return {};
    }
    std::string ns(text);
    std::string why;
    if (!vekps::tools::ValidNamespaceName(ns, &why)) {
        throw UsageError("namespace '" + Excerpt(ns) + "': " + why);
    }
    return ns;
}

// On the real platform the variable names nothing, and an open "in a namespace" would be an
// open of the machine's own link. The stand-in's own functions are found at run time in the
// platform's library (rtapi_standin.h), and are missing from the real platform's.
void RequireNamespaces(const std::string& ns) {
    if (!ns.empty() && RtStandInFind() == nullptr) {
        throw Outcome(VEKCTL_UNSUPPORTED,
                      "namespace '" + ns +
                          "': the platform has no namespaces (it is not a stand-in); open with "
                          "NULL");
    }
}

// The name given in what becomes the start of the message: "path" gives "path is NULL". The status
// is usage, as for any other wrong argument.
void RequirePointer(const void* pointer, const char* what) {
    if (pointer == nullptr) {
        throw UsageError(std::string(what) + " is NULL");
    }
}

vekctl_link& Link(vekctl_link* link) {
    RequirePointer(link, "the link");
    return *link;
}

// The gate for calls that store, post or wait for an echo: a link opened with VEKCTL_OBSERVE is
// refused before the core is asked. The text in what names the refused action at the start of the
// message. Calls that only read go through Link instead and take both kinds.
ControllerLink& Controller(vekctl_link* link, const char* what) {
    vekctl_link& held = Link(link);
    if (!held.control) {
        throw UsageError(std::string(what) +
                         ": the link is open for observing only (open it with VEKCTL_CONTROL)");
    }
    return *held.link;
}

// Needs no link, so a place can be parsed and described before anything is opened.
Place PlaceArgument(const char* text) {
    RequirePointer(text, "the place");
    return ParsePlace(text);
}

static_assert(VEKCTL_MAX_TIMEOUT_MS == MaxWaitMs, "vekctl.h gives the core's longest wait");

// A time-out as the scenario language takes one: at most the core's longest wait, never the
// platform's INFINITE.
uint32_t Timeout(uint32_t ms) {
    // Turning the number into text and parsing it again lets the core's own bound and wording
    // apply, so a value above MaxWaitMs is refused in the same way as one typed in a scenario.
    return ParseCount(std::to_string(ms), "time-out", MaxWaitMs);
}

// The values as the core's parser takes them, so that the counts and the writer are checked
// by the very rules of `vek-controller set`. The count is checked before the first value is
// read: the caller's array holds count values only if count is right, and a wrong one must not
// make the library read past it.
Assignment Assign(const Place& place, const int32_t* values, uint32_t count, bool force) {
    RequireValueCount(place, count);
    // A count of 0 that the place accepts reads nothing, so values may then be NULL.
    if (count > 0) {
        RequirePointer(values, "values");
    }
    std::vector<std::string> texts;
    texts.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        texts.push_back(std::to_string(values[k]));
    }
    // The flag is passed inverted: force = true hands the parser false, which lifts the check on
    // who may write the place. The value count was checked above regardless of force.
    return ParseAssignment(place, texts, !force);
}

// words and values run in parallel: values[k] belongs to words[k]. The stores are made one after
// another in that order, so all checks have to be finished before this is called; a refusal
// halfway would leave part of the values in the block.
void Store(ControllerLink& link, const Assignment& assignment) {
    for (std::size_t k = 0; k < assignment.words.size(); ++k) {
        link.StoreDataWord(assignment.words[k], assignment.values[k]);
    }
}

// A whole table has a varying number of entries, so the single-place write cannot take it. Naming
// an entry, or any field that is not a table, passes. The message gives the valid index range,
// which ends at TableCapacity - 1, and the call to use instead.
void RequireEntryOrField(const Place& place, const char* instead) {
    if (place.field->IsTable() && !place.index) {
        throw UsageError(std::string(place.field->name) + " is a table: name one entry, " +
                         place.field->name + "[0.." + std::to_string(vekps::TableCapacity - 1) +
                         "], or use " + instead);
    }
}

// DataBlockWords is a count, so the last valid word is one below it. Place::OfWord and DataWord
// are given a raw number only after this check.
uint32_t WordArgument(uint32_t word) {
    if (word >= vekps::DataBlockWords) {
        throw UsageError("word " + std::to_string(word) + " is outside the data block (0.." +
                         std::to_string(vekps::DataBlockWords - 1) + ")");
    }
    return word;
}

// An option of a recording or a replay, checked against the core's range
// (controller/option_limits.h), which vek-controller's option of that name takes too; 0 leaves it
// out.
template <typename T>
std::optional<T> OptionArgument(T value, const char* option, T min, T max) {
    // Zero is tested before the range, so it means "not given" even where the minimum is above 0.
    // For duration_ms, 0 sets no limit, 1 is the smallest limit and MaxDurationMs the largest. All
    // three arguments deduce the same T, which is why callers write 1u or uint64_t{1} to match the
    // member's type.
    if (value == 0) {
        return std::nullopt;
    }
    if (value < min || value > max) {
        throw UsageError(std::string(option) + ": '" + std::to_string(value) +
                         "' is not a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max));
    }
    return value;
}

// Stricter than the force parameters, which take any non-zero value as true: a 2 here is a usage
// error, so a structure filled with stray values is noticed.
bool FlagArgument(int32_t value, const char* what) {
    if (value != 0 && value != 1) {
        throw UsageError(std::string(what) + ": '" + std::to_string(value) + "' is not 0 or 1");
    }
    return value == 1;
}

// Builds the core's options from the C structure, where zero means "keep the core's default". A
// NULL structure is replaced by one full of zeros, so both cases run through the same lines. The
// stop flag is not set here; vekctl_record_start adds it.
RecordOptions RecordOptionsOf(const char* path, const vekctl_record_options* given) {
    RequirePointer(path, "path");
    RecordOptions options;
    options.path = path;
    const vekctl_record_options none{};
    const vekctl_record_options& o = given != nullptr ? *given : none;
    // The mode is shown in octal, as file modes are written: 512 appears as 01000. The buffer
    // suffices, since a 32-bit value has at most 11 octal digits, which makes 13 bytes with the
    // leading 0 and the end.
    if (o.file_mode > FileModeBits) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "0%o", static_cast<unsigned>(o.file_mode));
        throw UsageError(std::string("file_mode: '") + mode +
                         "' has bits beyond 0777 (read, write and execute of owner, group and "
                         "others)");
    }
    // Because 0 selects the default, a file without any permission bits cannot be asked for.
    options.fileMode = o.file_mode != 0 ? o.file_mode : DefaultFileMode;
    // The second use of options.intervalUs is the core's default, read before it is overwritten;
    // value_or keeps it when the caller gave 0.
    options.intervalUs =
        OptionArgument(o.interval_us, "interval_us", MinRecordIntervalUs, MaxRecordIntervalUs)
            .value_or(options.intervalUs);
    options.durationMs = OptionArgument(o.duration_ms, "duration_ms", 1u, MaxDurationMs);
    options.cycles = OptionArgument(o.cycles, "cycles", uint64_t{1}, MaxCycle);
    // Any number, 0 included, may be the echo to stop at, so a separate flag says whether
    // until_echo counts. With has_until_echo = 0 the value is ignored.
    if (FlagArgument(o.has_until_echo, "has_until_echo")) {
        options.untilEcho = o.until_echo;
    }
    options.maxSizeBytes =
        OptionArgument(o.max_size_bytes, "max_size_bytes", uint64_t{1}, MaxPieceBytes);
    options.maxDurationMs = OptionArgument(o.max_duration_ms, "max_duration_ms", 1u, MaxDurationMs);
    options.maxTotalBytes =
        OptionArgument(o.max_total_bytes, "max_total_bytes", uint64_t{1}, MaxTraceBytes);
    // A recording started here is ended through options.stop, which vekctl_record_stop sets, so
    // the core's stop handlers are left off.
    options.stopHandlers = false;
    return options;
}

// Shared by vekctl_replay and, through ReplayOptionsExOf, by the extended calls. minJudged is left
// at the core's default, which is what vekctl_replay uses. The two time-outs fall back to the
// core's values when 0, while from and to stay unset.
ReplayOptions ReplayOptionsOf(const char* tracePath, const vekctl_replay_options* given) {
    RequirePointer(tracePath, "the trace path");
    ReplayOptions options;
    options.path = tracePath;
    const vekctl_replay_options none{};
    const vekctl_replay_options& o = given != nullptr ? *given : none;
    options.from = OptionArgument(o.from, "from", uint64_t{1}, MaxCycle);
    options.to = OptionArgument(o.to, "to", uint64_t{1}, MaxCycle);
    options.timeoutMs =
        OptionArgument(o.timeout_ms, "timeout_ms", 1u, MaxWaitMs).value_or(options.timeoutMs);
    options.startTimeoutMs = OptionArgument(o.start_timeout_ms, "start_timeout_ms", 1u, MaxWaitMs)
                                 .value_or(options.startTimeoutMs);
    options.acrossGaps = FlagArgument(o.across_gaps, "across_gaps");
    options.fromStart = FlagArgument(o.from_start, "from_start");
    return options;
}

// The first layout of vekctl_replay_options_ex, and the largest struct that a caller may give.
constexpr uint32_t ReplayOptionsExSize = 56;
// Callers compiled against the header rely on this layout. A member that was moved, or added
// without a new size, would stop the build here instead of being misread at run time.
static_assert(sizeof(vekctl_replay_options_ex) == ReplayOptionsExSize);
static_assert(offsetof(vekctl_replay_options_ex, min_judged) == 48);
constexpr uint32_t MaxOptionsSize = 4096;

// The caller's struct as this library knows it: the members it has (size says how many), and
// zeros for the rest. Bytes past what this library knows must be zero: a newer caller's option
// that this library cannot honour is refused rather than passed over.
vekctl_replay_options_ex KnownOptions(const vekctl_replay_options_ex* given) {
    // With NULL the result is all zeros, its size member included; the size check applies only to
    // a structure that was really given.
    vekctl_replay_options_ex known{};
    if (given == nullptr) {
        return known;
    }
    uint32_t size = 0;
    // Only the first four bytes are read until the size has been checked, since nothing yet shows
    // how large the caller's structure is.
    std::memcpy(&size, given, sizeof size);
    // The lower bound makes the later copy of ReplayOptionsExSize bytes stay within the caller's
    // structure. The upper bound limits how far the scan below can read when size was left
    // uninitialised and holds a huge number.
    if (size < ReplayOptionsExSize || size > MaxOptionsSize) {
        throw UsageError("size: '" + std::to_string(size) +
                         "' is not the size of a vekctl_replay_options_ex (" +
                         std::to_string(ReplayOptionsExSize) + " bytes, or up to " +
                         std::to_string(MaxOptionsSize) + " from a newer header)");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(given);
    // With size 64, bytes 56 to 63 are looked at and each must be 0; with size 56 the loop does
    // not run.
    for (uint32_t k = ReplayOptionsExSize; k < size; ++k) {
        if (bytes[k] != 0) {
            throw UsageError("size: byte " + std::to_string(k) +
                             " of the options is not 0: an option that this library does not "
                             "know (it knows " +
                             std::to_string(ReplayOptionsExSize) + " bytes)");
        }
    }
    std::memcpy(&known, given, ReplayOptionsExSize);
    return known;
}

ReplayOptions ReplayOptionsExOf(const char* tracePath, const vekctl_replay_options_ex* given) {
    const vekctl_replay_options_ex o = KnownOptions(given);
    // Non-zero reserved members are refused so that they can be given a meaning later without
    // changing what existing callers get. The message shows the first of the two that is not 0.
    if (o.reserved != 0 || o.reserved2 != 0) {
        throw UsageError("reserved: '" +
                         std::to_string(o.reserved != 0 ? o.reserved : o.reserved2) + "' is not 0");
    }
    // The common members go through the older structure, so both replay calls apply the same
    // ranges and defaults from one place. Only the judging rule is added below.
    vekctl_replay_options first{};
    first.from = o.from;
    first.to = o.to;
    first.timeout_ms = o.timeout_ms;
    first.start_timeout_ms = o.start_timeout_ms;
    first.across_gaps = o.across_gaps;
    first.from_start = o.from_start;
    ReplayOptions options = ReplayOptionsOf(tracePath, &first);
    switch (o.min_judged_kind) {
        case VEKCTL_JUDGE_ALL:
            // A number without a kind would have no effect, so it is refused instead of being
            // dropped in silence. Otherwise options.minJudged stays as the core set it.
            if (o.min_judged != 0) {
                throw UsageError("min_judged: '" + std::to_string(o.min_judged) +
                                 "' is given, but min_judged_kind is VEKCTL_JUDGE_ALL");
            }
            break;
        case VEKCTL_JUDGE_CYCLES:
            options.minJudged = {MinJudged::Kind::Cycles, o.min_judged};
            break;
        case VEKCTL_JUDGE_PERCENT:
            // The share is counted in hundredths of a percent, so 9950 means 99.5 %. A cycle
            // count, in the case above, has no upper bound here.
            if (o.min_judged > MaxMinJudgedHundredths) {
                throw UsageError(
                    "min_judged: '" + std::to_string(o.min_judged) + "' is not a share from 0 to " +
                    std::to_string(MaxMinJudgedHundredths) + " hundredths of a percent");
            }
            options.minJudged = {MinJudged::Kind::Percent, o.min_judged};
            break;
        default:
            throw UsageError("min_judged_kind: '" + std::to_string(o.min_judged_kind) +
                             "' is not a vekctl_min_judged (0, 1 or 2)");
    }
    return options;
}

// Copies a text into a fixed array, cut to fit and always ended.
template <std::size_t N>
void CopyText(char (&to)[N], const std::string& text) {
    // One byte is kept for the end: an array of 8 takes at most 7 bytes of a 10-byte text, and
    // to[7] ends it. Bytes beyond the end are not touched; the callers here start from zeroed
    // structures.
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// The structure starts zeroed, so values and texts that are not filled stay 0 or empty. An entry
// of 0 is valid, which is why has_entry tells it apart from a divergence without an entry.
vekctl_divergence DivergenceOf(const Divergence& divergence) {
    vekctl_divergence out{};
    out.cycle = divergence.cycle;
    out.command = divergence.command;
    out.has_entry = divergence.entry ? 1 : 0;
    out.entry = divergence.entry.value_or(0);
    out.other_items = divergence.otherItems;
    // values_total is the number that the core found and values the number that fits into the
    // arrays; a caller sees that some were left out when the two differ.
    out.values_total = static_cast<uint32_t>(divergence.recorded.size());
    out.values = std::min<uint32_t>(out.values_total, VEKCTL_DIVERGENCE_VALUES);
    for (uint32_t k = 0; k < out.values; ++k) {
        out.recorded[k] = divergence.recorded[k];
        // The actual list may be shorter than the recorded one. Missing values are given as 0
        // instead of being read past the end of the vector.
        out.actual[k] = k < divergence.actual.size() ? divergence.actual[k] : 0;
    }
    CopyText(out.where, divergence.where);
    CopyText(out.item, divergence.item);
    CopyText(out.field, divergence.field);
    CopyText(out.text, DivergenceText(divergence));
    return out;
}

vekctl_replay_result ResultOf(const ReplayReport& report) {
    vekctl_replay_result result{};
    result.replayed = report.replayed;
    result.judged_words = report.counts.words;
    result.judged_echo_only = report.counts.echoOnly;
    result.not_judged = report.counts.NotJudgedTotal();
    result.matched = report.matched;
    result.diverged = report.divergences.size();
    // Without a divergence, first stays all zeros; diverged tells whether it holds anything.
    if (report.first) {
        result.first = DivergenceOf(*report.first);
    }
    return result;
}

// The recording's thread: opens the link in the namespace under the lock, with the variable
// set, until the link is open, then creates the trace without the lock (a file system may keep
// it waiting) and records until the end or a stop.
void RunRecording(vekctl_recording& recording, const std::string& ns, std::promise<void>& started) {
    // The lock is taken in this thread and not in vekctl_record_start, because a std::mutex must
    // be unlocked by the thread that locked it. It is held even with an empty namespace: otherwise
    // this open could run while another thread has the variable set to its own name.
    std::unique_lock<std::mutex> lock(NamespaceLock());
    std::optional<NamespaceScope> scope;
    bool told = false;
    // May be called repeatedly: here it runs from the opened callback, from tell and from the
    // error path. The variable is restored before the lock goes; in the other order, another
    // thread could set its namespace and have it overwritten by this restore.
    const auto release = [&] {
        scope.reset();
        if (lock.owns_lock()) {
            lock.unlock();
        }
    };
    recording.options.opened = release;
    // told makes sure that the promise is answered once. After that, vekctl_record_start may have
    // returned and its promise, a local there, may be gone, so started must not be touched again.
    const auto tell = [&] {
        release();
        if (!told) {
            told = true;
            started.set_value();
        }
    };
    recording.options.started = tell;
    try {
        if (!ns.empty()) {
            scope.emplace(ns);
        }
        recording.summary = Record(recording.options);
    } catch (...) {
        release();
        // A failure before the start was told belongs to the waiting vekctl_record_start, which
        // rethrows it. A later one has no caller waiting, so it is stored for vekctl_record_stop.
        if (!told) {
            told = true;
            started.set_exception(std::current_exception());
            return;
        }
        recording.error = std::current_exception();
    }
    // Covers a Record that returned without calling started: without this the caller would wait in
    // ready.get() for ever. If the start was already told, it does nothing more to the promise.
    tell();
}

// Three questions decide the kind: is the field a table, was an index given, and is the field a
// single word. In a table with 3 columns, one entry gives words = 3 and entries = 1, while the
// whole table gives the size of its full area, not the part in use.
vekctl_place Describe(const Place& place) {
    const FieldInfo& field = *place.field;
    vekctl_place info{};
    info.writable = WriteRefusal(field).empty() ? 1 : 0;
    if (field.IsTable()) {
        info.columns = field.columns;
        if (place.index) {
            info.kind = VEKCTL_PLACE_ENTRY;
            info.word = place.Words().front();
            info.words = field.columns;
            info.entries = 1;
        } else {
            info.kind = VEKCTL_PLACE_TABLE;
            info.word = field.firstWord;
            info.words = field.words;
            info.entries = field.Entries();
        }
        return info;
    }
    const std::vector<uint32_t> words = place.Words();
    // An index into a field that is not a table picks one of its words, so the result is a word as
    // well. Without an index, a field of several words is a record, and each word counts as one
    // entry.
    const bool one = field.shape == FieldShape::Word || place.index.has_value();
    info.kind = one ? VEKCTL_PLACE_WORD : VEKCTL_PLACE_RECORD;
    info.word = words.front();
    info.words = static_cast<uint32_t>(words.size());
    info.entries = info.words;
    return info;
}

// Both replay calls: the options checked first, then the namespace, and the trace told
// before the link is opened, which creates the objects that do not exist yet.
// With a program, the replay starts it afresh itself wherever the trace has it begin, as
// `replay --path-server` does.
void RunReplay(const char* namespaceName, const ReplayOptions& replay, vekctl_replay_result* result,
               PathServerProgram* program = nullptr) {
    // Everything that can be refused without the link, including reading the trace, comes before
    // the lock. A wrong option or unreadable trace therefore neither opens a link nor makes other
    // threads wait.
    const std::string ns = NamespaceArgument(namespaceName);
    RequirePointer(result, "result");
    RequireNamespaces(ns);
    const trace::Trace trace = ReadReplayTrace(replay);
    // The namespace is named, under the lock, until the replay has opened all that it opens
    // there: the link here, and for a journal's trace its own journal, which the replay lays
    // out before its first post and which the path server's library finds by the same name.
    std::unique_lock<std::mutex> lock(NamespaceLock());
    std::optional<NamespaceScope> scope;
    // Restores the variable first and unlocks second, so no other thread can see or replace the
    // variable in between. It can run more than once: from the opened callback, on an exception
    // and after the replay.
    const auto release = [&] {
        scope.reset();
        if (lock.owns_lock()) {
            lock.unlock();
        }
    };
    // The lock is held even when no name is given, so that the open below reads the environment's
    // namespace and not one that another thread has set for a moment.
    if (!ns.empty()) {
        scope.emplace(ns);
    }
    std::unique_ptr<ControllerLink> link;
    ReplayReport report;
    try {
        link = std::make_unique<ControllerLink>(OpenMode::Control);
        // A copy, because the caller's options are const and the callback refers to locals of this
        // call.
        ReplayOptions options = replay;
        options.opened = release;
        if (program != nullptr) {
            options.pathServer = program->Command();
        }
        report = ReplayTrace(trace, options, *link, program);
    } catch (...) {
        release();
        throw;
    }
    // Does nothing if the replay has already reported its opens; otherwise the variable and the
    // lock are given back here. The result is then written before any status is thrown, so a
    // caller that gets a time-out, a failure or "not judged" still has the counts.
    release();
    *result = ResultOf(report);
    // Tested before the general failure, since ReplayFailureText also has a text for a time-out,
    // and the caller would otherwise get VEKCTL_FAILURE for it.
    if (report.timedOut) {
        throw Outcome(VEKCTL_TIMEOUT, ReplayFailureText(report));
    }
    if (const std::string failure = ReplayFailureText(report); !failure.empty()) {
        throw Failure(failure);
    }
    // A divergence is a result; a replay that judged too little has shown nothing.
    if (report.divergences.empty()) {
        // Reached only without divergences: one found difference is returned as VEKCTL_OK with
        // diverged above 0, even if fewer cycles were judged than minJudged asks for.
        if (const std::string why = NotJudgedText(report, replay.minJudged); !why.empty()) {
            throw NotJudgedError(why);
        }
    }
}

// The value of a vekctl_limit_id: the core's own constants, which the checks above apply.
uint64_t LimitValue(int32_t limit) {
    switch (limit) {
        case VEKCTL_LIMIT_TIMEOUT_MS:
            return MaxWaitMs;
        case VEKCTL_LIMIT_DURATION_MS:
            return MaxDurationMs;
        case VEKCTL_LIMIT_CYCLE:
            return MaxCycle;
        case VEKCTL_LIMIT_MIN_INTERVAL_US:
            return MinRecordIntervalUs;
        case VEKCTL_LIMIT_MAX_INTERVAL_US:
            return MaxRecordIntervalUs;
        case VEKCTL_LIMIT_MAX_SIZE_BYTES:
            return MaxPieceBytes;
        case VEKCTL_LIMIT_MAX_TOTAL_BYTES:
            return MaxTraceBytes;
        case VEKCTL_LIMIT_MIN_JUDGED_PERCENT:
            // Given in hundredths of a percent despite the name of the limit, the same unit that
            // min_judged takes with VEKCTL_JUDGE_PERCENT.
            return MaxMinJudgedHundredths;
        case VEKCTL_LIMIT_TABLE_ENTRIES:
            return vekps::TableCapacity;
        case VEKCTL_LIMIT_DATA_BLOCK_WORDS:
            return vekps::DataBlockWords;
        case VEKCTL_LIMIT_PATH_SHOWN:
            return PathExcerptBytes;
        default:
            throw UsageError("limit " + std::to_string(limit) + ": not a vekctl_limit_id (" +
                             std::to_string(VEKCTL_LIMIT_TIMEOUT_MS) + " to " +
                             std::to_string(VEKCTL_LIMIT_PATH_SHOWN) + ")");
    }
}

}  // namespace

}  // namespace vekctl::api

using namespace vekctl;
using namespace vekctl::api;

extern "C" {

// The pointer refers to this thread's own string and holds only until the thread's next guarded
// call changes it or the thread ends; copy the text to keep it. After a success it is "". Reading
// it does not change the stored text.
const char* VEKCTL_CALL vekctl_last_error(void) {
    return lastError.c_str();
}

// The same text with the core's marks still in it, for callers that want to put their own spelling
// on option names. It holds as long as the pointer of vekctl_last_error does.
const char* VEKCTL_CALL vekctl_last_error_marked(void) {
    return lastMarked.c_str();
}

// Returns fixed literals, so the pointer stays valid and the stored error text is not disturbed. A
// status that is not listed gives "unknown" instead of NULL.
const char* VEKCTL_CALL vekctl_status_name(int32_t status) {
    switch (status) {
        case VEKCTL_OK:
            return "ok";
        case VEKCTL_USAGE:
            return "usage";
        case VEKCTL_FAILURE:
            return "failure";
        case VEKCTL_TIMEOUT:
            return "timeout";
        case VEKCTL_UNSUPPORTED:
            return "unsupported";
        case VEKCTL_INTERNAL:
            return "internal";
        case VEKCTL_NOT_JUDGED:
            return "not-judged";
        default:
            return "unknown";
    }
}

int32_t VEKCTL_CALL vekctl_open(const char* namespaceName, int32_t mode, vekctl_link** link) {
    return Guarded([&] {
        // The caller's pointer is cleared right after this check, so that every later failure
        // leaves NULL there and not an old handle.
        RequirePointer(link, "link");
        *link = nullptr;
        if (mode != VEKCTL_CONTROL && mode != VEKCTL_OBSERVE) {
            throw UsageError("mode " + std::to_string(mode) +
                             ": not VEKCTL_CONTROL (0) or VEKCTL_OBSERVE (1)");
        }
        const std::string ns = NamespaceArgument(namespaceName);
        auto held = std::make_unique<vekctl_link>();
        held->control = mode == VEKCTL_CONTROL;
        // Kept because the variable is restored before this call returns:
        // vekctl_program_start_until_init reads it to start its program in the link's namespace.
        held->ns = ns;
        const OpenMode openMode = held->control ? OpenMode::Control : OpenMode::Observe;
        // Taken for an unnamed open too, since that one depends on the variable having its usual
        // value.
        const std::lock_guard<std::mutex> lock(NamespaceLock());
        if (ns.empty()) {
            held->link = std::make_unique<ControllerLink>(openMode);
        } else {
            RequireNamespaces(ns);
            // Lives only for this block, so the variable is restored before the lock, declared
            // earlier, is released. The link must be built inside it.
            const NamespaceScope scope(ns);
            held->link = std::make_unique<ControllerLink>(openMode);
        }
        *link = held.release();
    });
}

// NULL is accepted and does nothing, as delete does. Any other handle is gone after the call and
// must not be used again.
int32_t VEKCTL_CALL vekctl_close(vekctl_link* link) {
    return Guarded([&] { delete link; });
}

int32_t VEKCTL_CALL vekctl_remove_namespace(const char* namespaceName, int32_t* removed) {
    return Guarded([&] {
        const std::string ns = NamespaceArgument(namespaceName);
        const RtStandInFunctions* standIn = RtStandInFind();
        if (standIn == nullptr) {
            throw Outcome(VEKCTL_UNSUPPORTED,
                          "the platform has no RtStandInRemoveNamespace (it is not a stand-in): "
                          "its named objects cannot be removed");
        }
        // Also covers reading the environment's namespace below, so that a name set for a moment
        // by another thread is not the one removed. That name goes through the same check as an
        // argument.
        const std::lock_guard<std::mutex> lock(NamespaceLock());
        // The stand-in takes NULL for the default namespace, not the environment's.
        const std::string chosen =
            ns.empty() ? NamespaceArgument(ControllerLink::NamespaceName().c_str()) : ns;
        const int32_t count = standIn->removeNamespace(chosen.c_str());
        if (count < 0) {
            throw Failure("namespace '" + chosen + "': the platform refused to remove it");
        }
        // The count is optional: vekctl_namespace_fresh passes NULL because it needs only the
        // status.
        if (removed != nullptr) {
            *removed = count;
        }
    });
}

int32_t VEKCTL_CALL vekctl_parse_word(const char* text, int32_t* value) {
    return Guarded([&] {
        RequirePointer(text, "the value");
        RequirePointer(value, "value");
        *value = ParseWord(text);
    });
}

int32_t VEKCTL_CALL vekctl_describe(const char* place, vekctl_place* info) {
    return Guarded([&] {
        const Place parsed = PlaceArgument(place);
        RequirePointer(info, "info");
        *info = Describe(parsed);
    });
}

int32_t VEKCTL_CALL vekctl_read(vekctl_link* link, const char* place, int32_t* values,
                                uint32_t capacity, uint32_t* count) {
    return Guarded([&] {
        // Link and not Controller: reading is allowed on an observing link as well.
        const ControllerLink& held = *Link(link).link;
        const Place parsed = PlaceArgument(place);
        RequirePointer(count, "count");
        std::vector<uint32_t> words;
        // A whole table is read only as far as it is in use: the count word is read first and
        // turned into a number of entries, then the words are listed entry by entry. With 2
        // entries of 3 columns, the caller gets 6 values, the second entry starting at values[3].
        if (parsed.field->IsTable() && !parsed.index) {
            const uint32_t entries = EntriesInUse(held.DataWord(parsed.field->countWord));
            for (uint32_t i = 0; i < entries; ++i) {
                for (const uint32_t word : Place{parsed.field, i}.Words()) {
                    words.push_back(word);
                }
            }
        } else {
            words = parsed.Words();
        }
        *count = static_cast<uint32_t>(words.size());
        // The needed count has already been written at this point, so a caller can ask with
        // capacity 0 and values NULL, take count from the usage error and call again. Nothing is
        // copied in part. A table can grow between the two calls, so the second may be refused
        // too.
        if (words.size() > capacity) {
            throw UsageError(parsed.Text() + ": " + std::to_string(words.size()) +
                             " words do not fit into " + std::to_string(capacity));
        }
        // An empty table needs no array, so NULL is fine there.
        if (!words.empty()) {
            RequirePointer(values, "values");
        }
        for (std::size_t k = 0; k < words.size(); ++k) {
            values[k] = held.DataWord(words[k]);
        }
    });
}

int32_t VEKCTL_CALL vekctl_write(vekctl_link* link, const char* place, const int32_t* values,
                                 uint32_t count, int32_t force) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "write");
        const Place parsed = PlaceArgument(place);
        RequireEntryOrField(parsed, "vekctl_write_table");
        // Assign finishes all checks before Store begins, so a refused call leaves the block as it
        // was.
        Store(held, Assign(parsed, values, count, force != 0));
    });
}

int32_t VEKCTL_CALL vekctl_write_table(vekctl_link* link, const char* table, const int32_t* values,
                                       uint32_t entries, int32_t force) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "write");
        const Place parsed = PlaceArgument(table);
        if (!parsed.field->IsTable()) {
            throw UsageError(parsed.Text() + " is not a table (use vekctl_write)");
        }
        if (parsed.index) {
            throw UsageError(parsed.Text() + " is not a whole table (use vekctl_write)");
        }
        const FieldInfo& field = *parsed.field;
        // With 0 entries no value is read: the call then stores only the count, and the old
        // entries stay in the block.
        if (entries > 0) {
            RequirePointer(values, "values");
        }
        // Only the check matters, so the result is dropped. It has to come before the loop, which
        // would otherwise read the caller's array for more entries than a table can have.
        ParseCount(std::to_string(entries), std::string(field.name) + " entries",
                   static_cast<uint32_t>(vekps::TableCapacity));
        // Every entry and the count are checked before the first store.
        std::vector<Assignment> assignments;
        for (uint32_t i = 0; i < entries; ++i) {
            // Values lie entry after entry: with 3 columns, entry 2 takes values[6] to values[8].
            // The index is widened to size_t so that the product is not computed in 32 bits.
            assignments.push_back(Assign(Place{&field, i}, values + std::size_t{i} * field.columns,
                                         field.columns, force != 0));
        }
        const int32_t count = static_cast<int32_t>(entries);
        // Added last and therefore stored last: when a table grows, a reader that goes by the
        // count does not meet entries that are not written yet. The cast above cannot overflow,
        // since entries is at most TableCapacity here.
        assignments.push_back(Assign(ParsePlace(field.countField), &count, 1, force != 0));
        for (const Assignment& assignment : assignments) {
            Store(held, assignment);
        }
    });
}

int32_t VEKCTL_CALL vekctl_read_word(vekctl_link* link, uint32_t word, int32_t* value) {
    return Guarded([&] {
        const ControllerLink& held = *Link(link).link;
        RequirePointer(value, "value");
        *value = held.DataWord(WordArgument(word));
    });
}

// Writes by raw word number, but the rule on who may write comes from the field that the word
// belongs to. force skips only that rule; the range check and the need for a control link remain.
int32_t VEKCTL_CALL vekctl_write_word(vekctl_link* link, uint32_t word, int32_t value,
                                      int32_t force) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "write");
        const Place place = Place::OfWord(WordArgument(word));
        if (const std::string refusal = WriteRefusal(*place.field);
            force == 0 && !refusal.empty()) {
            throw UsageError(refusal);
        }
        held.StoreDataWord(word, value);
    });
}

// Returns once the code is posted and does not wait for an answer; vekctl_wait_echo or
// vekctl_post_until_answered do that.
int32_t VEKCTL_CALL vekctl_post(vekctl_link* link, int32_t code) {
    return Guarded([&] { Controller(link, "post").Post(code); });
}

int32_t VEKCTL_CALL vekctl_wait_echo(vekctl_link* link, uint32_t timeoutMs, int32_t* echo) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "wait for the echo");
        // Required here, since the echo is all that this call returns; vekctl_post_until_answered
        // lets it be NULL.
        RequirePointer(echo, "echo");
        const uint32_t ms = Timeout(timeoutMs);
        const auto answer = held.WaitEcho(ms);
        if (!answer) {
            // No code is named, because this call does not know which post it is waiting for;
            // vekctl_post_until_answered passes its code to the same text.
            throw Outcome(VEKCTL_TIMEOUT, held.NoEcho(std::nullopt, ms));
        }
        *echo = *answer;
    });
}

int32_t VEKCTL_CALL vekctl_post_until_answered(vekctl_link* link, int32_t code, uint32_t timeoutMs,
                                               uint32_t repostMs, int32_t sameCode, int32_t* echo) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "post");
        // Both times are checked against MaxWaitMs before anything is posted, so a wrong repostMs
        // cannot leave a command behind in the block. Any non-zero sameCode counts as true, and
        // echo may be NULL.
        AnswerWait wait;
        wait.timeoutMs = Timeout(timeoutMs);
        wait.repostMs = ParseCount(std::to_string(repostMs), "repost", MaxWaitMs);
        wait.sameCode = sameCode != 0;
        const auto answer = PostUntilAnswered(held, code, wait);
        if (!answer) {
            throw Outcome(VEKCTL_TIMEOUT, held.NoEcho(code, wait.timeoutMs));
        }
        if (echo != nullptr) {
            *echo = *answer;
        }
    });
}

int32_t VEKCTL_CALL vekctl_wait_ready(vekctl_link* link, const char* ready, uint32_t timeoutMs) {
    return Guarded([&] {
        ControllerLink& held = Controller(link, "wait for a ready word");
        RequirePointer(ready, "the ready word");
        const FieldInfo& field = ParseReadyWord(ready);
        const uint32_t ms = Timeout(timeoutMs);
        const uint32_t word = Place{&field, std::nullopt}.Words().front();
        // The path server stores the ready word last, after its record: polled every
        // millisecond, as a scenario's wait-ready does.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The steady clock keeps the wait's length independent of changes to the system time. The
        // word is tested before the clock, so a word that is already 1 returns without sleeping.
        // Only the value 1 counts as ready.
        while (held.DataWord(word) != 1 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Read again after the loop, so a word that turned 1 during the last sleep is still
        // accepted although the time is up.
        const int32_t value = held.DataWord(word);
        if (value != 1) {
            throw Outcome(VEKCTL_TIMEOUT, "wait-ready " + std::string(field.name) + ": still " +
                                              std::to_string(value) + " after " +
                                              std::to_string(ms) + " ms");
        }
        // Clearing the word consumes the signal, so the next wait needs a new one. This store is
        // why the call asks for a control link. After a time-out the word is left alone.
        held.StoreDataWord(word, 0);
    });
}

int32_t VEKCTL_CALL vekctl_record_start(const char* namespaceName, const char* path,
                                        const vekctl_record_options* options,
                                        vekctl_recording** recording) {
    return Guarded([&] {
        RequirePointer(recording, "recording");
        *recording = nullptr;
        const std::string ns = NamespaceArgument(namespaceName);
        auto held = std::make_unique<vekctl_recording>();
        held->options = RecordOptionsOf(path, options);
        // Points into the heap object, whose address stays the same when release() hands it to the
        // caller.
        held->options.stop = &held->stop;
        // Checked in the caller's thread, so an unsupported namespace is reported without starting
        // a thread.
        RequireNamespaces(ns);
        std::promise<void> started;
        std::future<void> ready = started.get_future();
        vekctl_recording& running = *held;
        // ns is copied because the thread goes on after this call returns. started is only
        // referred to, which is enough since RunRecording leaves it alone once it has been
        // answered.
        held->thread =
            std::thread([&running, ns, &started] { RunRecording(running, ns, started); });
        try {
            // Blocks until the recording has reported its start or its failure, so a returned
            // handle belongs to a recording that did start. On failure the thread is joined before
            // the exception goes on, because destroying held with a joinable thread would end the
            // process.
            ready.get();
        } catch (...) {
            held->thread.join();
            throw;
        }
        *recording = held.release();
    });
}

int32_t VEKCTL_CALL vekctl_record_stop(vekctl_recording* recording,
                                       vekctl_record_summary* summary) {
    return Guarded([&] {
        RequirePointer(recording, "recording");
        // Ownership is taken at once, so the handle is freed whether the call succeeds or fails
        // and must not be passed again. The flag is set before the join, which then waits for the
        // recording to finish.
        const std::unique_ptr<vekctl_recording> held(recording);
        held->stop.store(true);
        held->thread.join();
        // An error of the thread becomes this call's status, and summary is then not written.
        if (held->error) {
            std::rethrow_exception(held->error);
        }
        if (summary != nullptr) {
            vekctl_record_summary out{};
            out.cycles = held->summary.cycles;
            out.answered = held->summary.answered;
            out.whole = held->summary.whole;
            out.not_whole = held->summary.notWhole;
            out.seconds = held->summary.seconds;
            CopyText(out.reason, held->summary.reason);
            *summary = out;
        }
    });
}

int32_t VEKCTL_CALL vekctl_replay(const char* namespaceName, const char* tracePath,
                                  const vekctl_replay_options* options,
                                  vekctl_replay_result* result) {
    // The options are converted inside the guarded body, so that a wrong one becomes a status like
    // any other error.
    return Guarded([&] { RunReplay(namespaceName, ReplayOptionsOf(tracePath, options), result); });
}

int32_t VEKCTL_CALL vekctl_replay_ex(const char* namespaceName, const char* tracePath,
                                     const vekctl_replay_options_ex* options,
                                     vekctl_replay_result* result) {
    return Guarded(
        [&] { RunReplay(namespaceName, ReplayOptionsExOf(tracePath, options), result); });
}

int32_t VEKCTL_CALL vekctl_limit(int32_t limit, uint64_t* value) {
    return Guarded([&] {
        // Looked up before the pointer is checked, and written only when both are fine, so an
        // unknown limit leaves the caller's value unchanged.
        const uint64_t known = LimitValue(limit);
        RequirePointer(value, "value");
        *value = known;
    });
}

}  // extern "C"

// ---- The path server as a program ---------------------------------------------------------

struct vekctl_program {
    std::unique_ptr<vekctl::PathServerProgram> program;  // stops its group when it goes
};

namespace vekctl::api {
namespace {

static_assert(VEKCTL_PROGRAM_GRACE_MS == ProgramGrace.count(), "vekctl.h gives the core's grace");

vekctl_program& Program(vekctl_program* program) {
    RequirePointer(program, "the program");
    return *program;
}

// A program and its arguments, up to the NULL that ends them.
std::vector<std::string> CommandArgument(const char* const* arguments) {
    // The texts are copied, so the caller's array need not outlive the call. An array without its
    // closing NULL would be read past its end; that is the caller's duty.
    RequirePointer(arguments, "arguments");
    std::vector<std::string> command;
    for (const char* const* argument = arguments; *argument != nullptr; ++argument) {
        command.emplace_back(*argument);
    }
    // The empty list is tested first, because front() on an empty vector is not allowed. Empty
    // arguments after the program's name are let through.
    if (command.empty() || command.front().empty()) {
        throw UsageError("arguments: give the program first, and end the list with NULL");
    }
    return command;
}

// Starts a program up to its Init over a link; a program that did not get there is stopped
// again, and what outlived that stop is told too.
std::unique_ptr<vekctl_program> StartProgramUntilInit(vekctl_link* link,
                                                      std::vector<std::string> command,
                                                      uint32_t initTimeoutMs) {
    ControllerLink& controller = Controller(link, "the program's Init");
    // Unlike the options where 0 means "not given", 0 is refused here: this call has no default
    // for the wait.
    if (initTimeoutMs == 0 || initTimeoutMs > VEKCTL_MAX_TIMEOUT_MS) {
        throw UsageError("initTimeoutMs: '" + std::to_string(initTimeoutMs) +
                         "' is not a whole number from 1 to " +
                         std::to_string(VEKCTL_MAX_TIMEOUT_MS));
    }
    auto held = std::make_unique<vekctl_program>();
    // The program gets the namespace that the link was opened in by name, so both use the same
    // objects; an empty name becomes "none given", which leaves the environment's.
    held->program = std::make_unique<PathServerProgram>(
        std::move(command), link->ns.empty() ? std::nullopt : std::optional<std::string>(link->ns));
    const InitWait wait =
        StartUntilInit(*held->program, controller, std::chrono::milliseconds(initTimeoutMs));
    if (wait.outcome == InitWait::Outcome::Done) {
        return held;
    }
    std::string why =
        wait.outcome == InitWait::Outcome::Stopped
            ? "the path server " + Excerpt(held->program->Name()) + ": stopped before its Init"
            : wait.why;
    // Stopped explicitly, although destroying held would stop it too, because only this result
    // tells what outlived the stop. This comes before the throw so that the text can hold both
    // facts.
    if (const ProgramStop stop = held->program->Stop(); !stop.outlived.empty()) {
        why += "; " + stop.outlived;
    }
    if (wait.outcome == InitWait::Outcome::TimedOut) {
        throw Outcome(VEKCTL_TIMEOUT, why);
    }
    throw Failure(why);
}

// ended = 0 with all else zero means that there is no end to report. exited tells an exit status
// of 0 apart from an end without one, in which case exit_status is only a filler.
vekctl_program_end ProgramEndOf(const std::optional<ProgramEnd>& end) {
    vekctl_program_end out{};
    if (end) {
        out.ended = 1;
        out.exited = end->exitStatus ? 1 : 0;
        out.exit_status = end->exitStatus.value_or(0);
        out.signal = end->signal.value_or(0);
        CopyText(out.text, end->text);
    }
    return out;
}

}  // namespace
}  // namespace vekctl::api

extern "C" {

int32_t VEKCTL_CALL vekctl_program_start(const char* const* arguments, const char* namespaceName,
                                         vekctl_program** program) {
    return Guarded([&] {
        RequirePointer(program, "program");
        *program = nullptr;
        std::vector<std::string> command = CommandArgument(arguments);
        const std::string ns = NamespaceArgument(namespaceName);
        RequireNamespaces(ns);
        auto held = std::make_unique<vekctl_program>();
        held->program = std::make_unique<PathServerProgram>(
            std::move(command), ns.empty() ? std::nullopt : std::optional<std::string>(ns));
        // Only starts the program and does not wait for its Init; vekctl_program_start_until_init
        // does both. If it throws, held is destroyed and the caller's pointer stays NULL.
        held->program->Start();
        *program = held.release();
    });
}

int32_t VEKCTL_CALL vekctl_program_ended(vekctl_program* program, vekctl_program_end* end) {
    return Guarded([&] {
        vekctl_program& held = Program(program);
        RequirePointer(end, "end");
        *end = ProgramEndOf(held.program->End());
    });
}

int32_t VEKCTL_CALL vekctl_program_stop(vekctl_program* program, vekctl_program_end* end) {
    return Guarded([&] {
        vekctl_program& held = Program(program);
        const ProgramStop stop = held.program->Stop();
        // Written before the check for what outlived the stop, so the caller learns the program's
        // end even when the call fails. The handle stays valid afterwards and still has to go to
        // vekctl_program_free.
        if (end != nullptr) {
            *end = ProgramEndOf(stop.end);
        }
        if (!stop.outlived.empty()) {
            throw Failure("the path server " + Excerpt(held.program->Name()) + ": " +
                          stop.outlived);
        }
    });
}

// Stops a program that is still running, since the destructor does so, but reports nothing about
// it; call vekctl_program_stop first to learn its end. NULL does nothing.
int32_t VEKCTL_CALL vekctl_program_free(vekctl_program* program) {
    return Guarded([&] { delete program; });
}

int32_t VEKCTL_CALL vekctl_namespace_fresh(const char* tag, char* name, uint32_t capacity) {
    return Guarded([&] {
        RequirePointer(name, "name");
        // Checked against the fixed constant and not the length of this name, so that a buffer
        // which is too small fails at once and not only with a long tag.
        if (capacity < VEKCTL_NAMESPACE_CAPACITY) {
            throw UsageError("capacity: " + std::to_string(capacity) +
                             " bytes, fewer than VEKCTL_NAMESPACE_CAPACITY (" +
                             std::to_string(VEKCTL_NAMESPACE_CAPACITY) + ")");
        }
        // Shared by all threads, so that two calls in this process get different numbers; the
        // process id separates processes that run at the same time. Process 4711 gets
        // "vekctl-4711-3" on its third call, or "vekctl-4711-3-run" with the tag "run".
        static std::atomic<uint64_t> made{0};
        std::string ns = "vekctl-" + std::to_string(vekps::tools::ThisProcessId()) + "-" +
                         std::to_string(++made);
        const std::size_t untagged = ns.size();
        std::string why;
        if (tag != nullptr && *tag != '\0') {
            ns += '-';
            for (const char* c = tag; *c != '\0'; ++c) {
                // Each character is tested as a name of its own, and a refused one becomes '_'.
                // The tag thus keeps its length and cannot make the name invalid through its
                // characters.
                ns += vekps::tools::ValidNamespaceName(std::string(1, *c), &why) ? *c : '_';
            }
        }
        // The characters are the names' own now; only the length can be beyond the limit.
        while (ns.size() > untagged && !vekps::tools::ValidNamespaceName(ns, &why)) {
            // Shortens from the end and stops at the untagged part, so a long tag is cut but the
            // process id and number that make the name unique are kept.
            ns.pop_back();
        }
        if (!vekps::tools::ValidNamespaceName(ns, &why) || ns.size() >= capacity) {
            throw InternalError("namespace '" + ns + "': " + why);
        }
        RequireNamespaces(ns);
        // A process id can be used again, so objects under this name may remain from an earlier
        // process; removing them makes the namespace start empty. The nested call takes
        // NamespaceLock itself, so this function must not hold it.
        if (const int32_t status = vekctl_remove_namespace(ns.c_str(), nullptr);
            status != VEKCTL_OK) {
            // The nested call has left its text in this thread's store. The exception copies it,
            // so it survives when the outer call stores its own text.
            throw Outcome(status, vekctl_last_error());
        }
        // One byte more than the size, for the closing NUL; the test above made sure that size is
        // below capacity.
        std::memcpy(name, ns.c_str(), ns.size() + 1);
    });
}

int32_t VEKCTL_CALL vekctl_program_start_until_init(vekctl_link* link, const char* const* arguments,
                                                    uint32_t initTimeoutMs,
                                                    vekctl_program** program) {
    return Guarded([&] {
        RequirePointer(program, "program");
        *program = nullptr;
        *program = StartProgramUntilInit(link, CommandArgument(arguments), initTimeoutMs).release();
    });
}

int32_t VEKCTL_CALL vekctl_program_replay(vekctl_program* program, const char* tracePath,
                                          const vekctl_replay_options_ex* options,
                                          vekctl_replay_result* result) {
    return Guarded([&] {
        PathServerProgram& held = *Program(program).program;
        const ReplayOptions replay = ReplayOptionsExOf(tracePath, options);
        // The namespace is taken from the program and not from the caller, so that the replay's
        // link and the program cannot end up in different ones.
        const std::optional<std::string>& ns = held.Namespace();
        RunReplay(ns ? ns->c_str() : nullptr, replay, result, &held);
    });
}

}  // extern "C"

// ---- Reading a trace ------------------------------------------------------------------------

struct vekctl_trace {
    vekctl::trace::TraceReader reader;
};

namespace vekctl::api {
namespace {

static_assert(sizeof(vekctl_trace_info) == 32, "vekctl_trace_info's first layout");
static_assert(sizeof(vekctl_trace_cycle) == 96, "vekctl_trace_cycle's first layout");

// A structure that the caller sized: the size that this library knows, and no other, since it
// writes the whole of it.
template <typename Struct>
void RequireSize(const Struct* given, const char* what, const char* type) {
    // The caller must set size before the call. Larger sizes are refused too, unlike in
    // KnownOptions: there a newer caller's extra bytes can be checked for zero, while here they
    // would stay unwritten without the caller knowing.
    RequirePointer(given, what);
    uint32_t size = 0;
    std::memcpy(&size, given, sizeof size);
    if (size != sizeof(Struct)) {
        throw UsageError(std::string(what) + "->size: '" + std::to_string(size) +
                         "' is not the size of a " + type + " (" + std::to_string(sizeof(Struct)) +
                         ")");
    }
}

vekctl_trace& TraceOf(vekctl_trace* trace) {
    RequirePointer(trace, "the trace");
    return *trace;
}

vekctl_trace_info InfoOf(const trace::Trace& facts) {
    vekctl_trace_info out{};
    out.size = sizeof out;
    out.source = facts.source == trace::TraceSource::Journal ? 1 : 0;
    out.version = static_cast<uint32_t>(facts.version);
    out.interval_us = facts.intervalUs;
    // 0 stands both for no dropped cycles and for a trace that says nothing about them.
    out.dropped_cycles = facts.dropped ? facts.dropped->cycles : 0;
    return out;
}

// Missing times are -1, because 0 is a possible time. A missing echo is 0 with has_echo = 0, since
// each int32 value could be a real echo.
vekctl_trace_cycle CycleOf(const trace::Cycle& cycle) {
    vekctl_trace_cycle out{};
    out.size = sizeof out;
    out.cycle = cycle.number;
    out.command_us = cycle.commandUs;
    out.echo_us = cycle.echo ? cycle.echoUs : -1;
    out.answer_us = trace::AnswerUs(cycle).value_or(-1);
    out.command = cycle.command;
    out.echo = cycle.echo.value_or(0);
    out.has_echo = cycle.echo ? 1 : 0;
    out.whole = trace::CycleWhole(cycle) ? 1 : 0;
    CopyText(out.why, trace::CycleWhy(cycle));
    out.changed_fields = trace::ChangedItems(cycle);
    return out;
}

}  // namespace
}  // namespace vekctl::api

extern "C" {

int32_t VEKCTL_CALL vekctl_trace_open(const char* path, vekctl_trace_info* info,
                                      vekctl_trace** trace) {
    return Guarded([&] {
        RequirePointer(trace, "trace");
        *trace = nullptr;
        RequirePointer(path, "path");
        // info is required and checked before the file is opened. It is filled before the handle
        // is given out, and only once the reader has been built, so a failed open leaves it
        // unchanged.
        RequireSize(info, "info", "vekctl_trace_info");
        auto opened = std::make_unique<vekctl_trace>(vekctl_trace{trace::TraceReader(path)});
        *info = InfoOf(opened->reader.Facts());
        *trace = opened.release();
    });
}

int32_t VEKCTL_CALL vekctl_trace_next(vekctl_trace* trace, vekctl_trace_cycle* cycle,
                                      int32_t* got) {
    return Guarded([&] {
        vekctl_trace& held = TraceOf(trace);
        RequireSize(cycle, "cycle", "vekctl_trace_cycle");
        RequirePointer(got, "got");
        trace::Cycle next;
        // The end of the trace is not an error: the call returns VEKCTL_OK with got = 0 and leaves
        // cycle unchanged. A reader that throws gives a failing status and leaves got unchanged as
        // well, so check the status before got.
        if (!held.reader.Next(next)) {
            *got = 0;
            return;
        }
        *cycle = CycleOf(next);
        *got = 1;
    });
}

// Accepts NULL. The info and cycles already handed out are copies and stay usable.
int32_t VEKCTL_CALL vekctl_trace_close(vekctl_trace* trace) {
    return Guarded([&] { delete trace; });
}

int32_t VEKCTL_CALL vekctl_trace_note(vekctl_trace* trace, uint32_t index, char* text,
                                      uint32_t capacity, uint32_t* count) {
    return Guarded([&] {
        const std::vector<std::string>& notes = TraceOf(trace).reader.Facts().notes;
        RequirePointer(count, "count");
        // With text NULL and capacity 0 the call only tells the count, as it does for an index
        // past the last note; in that case text is not written. A caller can ask once for the
        // count and then fetch notes 0 to count - 1.
        if (index < notes.size() && (text != nullptr || capacity != 0)) {
            RequirePointer(text, "text");
            if (capacity == 0) {
                throw UsageError("capacity: 0 leaves no room for the text's end");
            }
            // Cut to fit like CopyText, but for a size known only at run time: capacity 8 takes 7
            // bytes of a longer note plus the end. The subtraction cannot wrap, as capacity 0 was
            // refused above.
            const std::size_t n = std::min<std::size_t>(notes[index].size(), capacity - 1);
            std::memcpy(text, notes[index].data(), n);
            text[n] = '\0';
        }
        *count = static_cast<uint32_t>(notes.size());
    });
}

}  // extern "C"
