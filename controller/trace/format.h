// trace/format.h: a trace of the link, as `vek-controller record` writes it and `replay`,
// `trace info` and `trace show` read it: JSON Lines, one event per line. The format (each
// line type and its members, a folder of pieces and its index, what the reader refuses) is
// written in docs/trace.md, whose example trace a test reads with this reader.
#ifndef VEKPSLINK_CONTROLLER_TRACE_FORMAT_H
#define VEKPSLINK_CONTROLLER_TRACE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/place.h"
#include "exchange/field_table.h"
#include "exchange/layout_documents.h"

namespace vekctl::trace {

inline constexpr const char* FormatName = "vekpslink-trace";
inline constexpr const char* IndexFormatName = "vekpslink-trace-index";
// The version that the recorder writes; the reader reads every version from 1 on and upgrades
// what it reads to this one.
inline constexpr int FormatVersion = 3;
inline constexpr const char* IndexFileName = "index.json";
// The index's own version; the reader reads every version from 1 on.
inline constexpr int IndexVersion = 2;

// The layout digest of this build, as a trace writes it ("0x" and 16 hex digits), is the field
// table's own text of it (exchange/layout_documents.h).
using vekps::LayoutDigestText;

// An item of a trace is an entry of the block (Place::Entry): a word field, one word of a
// record, or one entry of a table. Every item of the block, in block order.
const std::vector<Place>& AllItems();

// The closed vocabularies of the format. The first enumerator of each is no word of the format:
// it is what a word that the format does not have reads as, and the reader refuses it.
enum class Phase { Invalid, Setup, Answer };
// How the recorder knew of a command: a snapshot at its event, its code changing without the
// event being seen, told by its echo, or the path server's own journal.
enum class CommandSeen { Invalid, Event, Code, Inferred, Journal };
// How the recorder knew of an echo (Cycle::echoSeen).
enum class EchoSeen { Invalid, Event, Overlapped, Code, Missed, Journal };
// Why a command or an echo is not whole (Cycle::commandWhy, Cycle::echoWhy): the recorder saw
// no set of its event ("missed"); the event's set count rose by more than one between two looks
// ("count-jumped"); the words that the other side may write as soon as it takes the handshake
// were read after it took it ("after-take": at a command the fields that both sides write,
// which the path server may answer in; at an echo the ready words and those fields, which the
// controller rewrites); the controller's words were copied after the controller could have
// taken the echo ("after-echo"); the path server's words were copied after it could have taken
// the next command ("after-command"); a path server's Init zero-filled the link before this
// command and no look saw the link all zero, so the command is the first of a new path server
// whose Init the trace does not mark fresh ("init-unseen"); the path server's journal dropped
// records of the cycle for want of room, or held records that could not be read ("lost").
enum class NotWhole {
    Invalid,
    Missed,
    CountJumped,
    AfterEcho,
    AfterTake,
    AfterCommand,
    InitUnseen,
    Lost  // the last: the recorder counts the reasons in an array of this size
};
// Why the recorder ended a file.
enum class EndReason { Invalid, Stopped, Duration, Cycles, UntilEcho, Split };

// The word of the format for each value: "setup", "event", "until-echo"; Invalid has none
// (std::logic_error).
std::string Name(Phase phase);
std::string Name(CommandSeen seen);
std::string Name(EchoSeen seen);
std::string Name(NotWhole why);
std::string Name(EndReason reason);

// Where a trace comes from: an observer of the two blocks, or the journal that the path
// server's own library wrote (journal_drain.h).
enum class TraceSource { Observer, Journal };
std::string Name(TraceSource source);

// Whether the path server loaded an item (a getter gave it) or stored it (a setter).
enum class JournalAccess { Read, Write };

// One item of the block as the path server's library loaded or stored it, in the order it did:
// the exported function, the item (Place::Entry), and its words.
struct JournalItem {
    JournalAccess access = JournalAccess::Read;
    std::string call;  // "GetSortStatus"
    Place item;
    std::vector<int32_t> words;
    // Called outside a Check_Command to Echo_Command pair: before the cycle's command.
    bool outside = false;
    int64_t tUs = 0;  // of its line; no part of what the path server did, so not compared

    bool operator==(const JournalItem& other) const {
        return access == other.access && call == other.call && item.field == other.item.field &&
               item.index == other.item.index && words == other.words && outside == other.outside;
    }
};

struct Change {
    Place item;
    std::vector<int32_t> oldWords;
    std::vector<int32_t> newWords;
    int64_t tUs = 0;
};

// A command and what went with it.
struct Cycle {
    uint64_t number = 0;
    int32_t command = 0;
    CommandSeen commandSeen = CommandSeen::Invalid;
    int64_t commandUs = 0;
    std::optional<int32_t> echo;  // empty: no echo was recorded
    // "event": a snapshot was taken at the echo; "overlapped": one was, but the path server
    // may have answered the next command before it was done; "code": the echo code told it,
    // no snapshot; "missed": what followed told it, and the code is the one the block held.
    EchoSeen echoSeen = EchoSeen::Invalid;
    // The echo's snapshot began after the controller had taken the echo: the words that the
    // controller itself writes into the path server's fields (the ready words it clears) may
    // already be the controller's.
    bool echoLate = false;
    int64_t echoUs = 0;
    // Whole: every word that the controller fills is recorded as it stood at the command; every
    // word that the path server writes as it stood at the echo (a word that the controller
    // rewrites after the echo only where it was read before the controller could write it).
    // The why is a word of NotWhole, or UntoldWhy in a trace that the reader upgraded; ""
    // when whole.
    bool commandWhole = false;
    std::string commandWhy;
    bool echoWhole = false;
    std::string echoWhy;
    std::vector<Change> setup;   // what changed before the command was posted
    std::vector<Change> answer;  // what changed between the command and its echo
    // A journal's trace: what the path server read and wrote in this cycle, in order, the calls
    // before its command (outside) first. A journal cycle has no setup and no answer.
    std::vector<JournalItem> journal;
    std::string where;  // "FILE:LINE" of the command, for messages
};

// The why of a handshake of an older trace, which did not tell whether the words of its
// handshakes are whole, that the reader's upgrade does not take as whole: its words are not
// known as they stood, its code is taken as its own.
inline constexpr const char* UntoldWhy = "version 1";

// The oldest pieces that a recording within a total size has dropped, as its index says.
struct Dropped {
    uint64_t pieces = 0;
    uint64_t cycles = 0;
    uint64_t throughCycle = 0;  // the last cycle dropped; the trace begins after it
    int64_t endUs = 0;          // when the last piece dropped ended
};

// A trace as the reader gives it: in the current format whatever the version of its file, which
// the reader upgrades as it reads it, so that nothing that uses a trace knows of versions.
struct Trace {
    int version = FormatVersion;  // the file's, as its header says; nothing follows from it
    TraceSource source = TraceSource::Observer;  // the header's
    std::vector<std::string> files;              // the pieces read, in order
    std::optional<Dropped> dropped;              // of a folder whose oldest pieces were dropped
    std::vector<int32_t> initial;                // the block when the recording began, every word
    std::vector<Cycle> cycles;                   // in order; the last one may have no echo
    std::vector<Change> trailing;  // changes after the last cycle, with no command after them
    // A journal's items after the last cycle's echo, with no command after them.
    std::vector<JournalItem> trailingJournal;
    // The cycle before whose command the recorder saw both blocks all zero (a path server's
    // Init), for every fresh line, in order.
    std::vector<uint64_t> freshBefore;
    // A journal's trace: the cycles before whose command the library attached to a running
    // path server (a joined line), whose state before is unknown, in order.
    std::vector<uint64_t> joinedBefore;
    int64_t intervalUs = 0;
    int64_t endUs = 0;                   // t_us of the last line
    std::optional<EndReason> endReason;  // empty when the recording did not end cleanly
    // "FILE:LINE" of a last line cut short, which was left out; empty when there was none.
    std::string cutShort;
    // By word of the data block, those that a replay does not judge after an echo marked late
    // (Cycle::echoLate): the path server's words that the trace saw the controller change
    // between an echo and the next command, which a copy made after the controller took the
    // echo may hold as the controller left them. Empty where the trace marks a late echo not
    // whole, as the recorder does, so that its words are not judged at all.
    std::vector<bool> lateEchoUnjudged;
    // What the reader has to tell of what it read that is no fault of the trace, one line each
    // ("FILE:LINE: the last line is cut short ..."), for its caller to show; it prints nothing.
    std::vector<std::string> notes;
};

// Whether the trace knows what the path server was given and what it left after this cycle's
// echo: the cycle was answered, and its command and its echo are whole.
bool AnswerKnown(const Cycle& cycle);

// Whether the trace knows a cycle's command code (its event or the journal told it, whole) or
// its echo code (the same for the echo); a code that the recorder inferred, or read in a look
// that is not whole, may be another handshake's.
bool CommandCodeKnown(const Cycle& cycle);
bool EchoCodeKnown(const Cycle& cycle);
// Whether the echo code that the trace has for an answered cycle is that echo's own, whether or
// not the echo is whole: whole, or not whole only for the words that the controller rewrites
// ("after-take", the recorder read the code before it proved that the path server had not yet
// taken the next command), or of an older trace, which has only the codes it saw (UntoldWhy).
// Any other reason leaves the code possibly a later handshake's.
bool EchoCodeOwn(const Cycle& cycle);

// The codes of a trace, how often each came: those it knows, and apart those it does not.
struct CodeCounts {
    std::map<int32_t, uint64_t> commands;
    std::map<int32_t, uint64_t> commandsInferred;
    std::map<int32_t, uint64_t> echoes;
    std::map<int32_t, uint64_t> echoesInferred;
};
CodeCounts CountCodes(const Trace& trace);
// The same, a cycle at a time.
void CountCodes(CodeCounts& counts, const Cycle& cycle);

// The deepest nesting of arrays and objects that a line of a trace or the index may have: the
// format itself needs three.
inline constexpr std::size_t MaxNesting = 8;
// The largest index of a folder of pieces.
inline constexpr std::size_t MaxIndexBytes = std::size_t{16} << 20;
// How often the recorder may look at the blocks between handshakes (--interval-us), which a
// header's interval_us must be within.
inline constexpr int64_t MinIntervalUs = 50;
inline constexpr int64_t MaxIntervalUs = 1000000;
// The latest t_us that a trace may have: 100 years of 365 days after the recording began, far
// beyond any recording, and far enough below INT64_MAX that a difference of two times never
// overflows.
inline constexpr int64_t MaxTraceUs = int64_t{100} * 365 * 24 * 3600 * 1000000;

// Reads a trace file, or a folder of pieces as one recording. Throws Failure with "FILE:LINE:"
// and what is wrong: an unreadable file or one that is not a regular file, another format or
// layout, a malformed line or one cut short before the last file's end, a line longer than
// MaxLineBytes (input_file.h) or nested deeper than MaxNesting, a word that the format does not
// have, a change that does not follow from the lines before it, a missing piece, an index that
// does not agree with its pieces (their cycles, their times), a member name given twice in one
// object, a t_us that goes backwards or lies beyond MaxTraceUs, and a piece that is a symbolic
// link. A last line cut short is left out, with a note (Trace::notes); so is the last unit of a
// compressed file cut short (what it held up to its last whole line is read), and one cut short
// in a piece that is not the last is refused. A file of an older version is upgraded to the
// current format as it is read. A file is
// plain or compressed (compression.h), whatever its name. The file's text in a message is
// escaped and cut short (input_file.h).
// It reads them through TraceReader, and holds every cycle at once.
Trace ReadTrace(const std::string& path);

// The one reader of traces, a cycle at a time: what ReadTrace says of a trace holds for it, and
// it refuses what ReadTrace refuses, with the same message, as it comes to it. It holds the
// line being read, the block as the lines so far have it, and the cycle being read; the facts
// that outlast a cycle are few (the pieces' names, the cycles before which a path server's
// Init or join came). So its memory is bounded by the longest line and the largest cycle,
// whatever the length of the trace.
class TraceReader {
  public:
    // Opens the trace and reads its header: Facts() then tells the version, the source, the
    // interval, the pieces and what was dropped, and the block as the recording began. Throws
    // Failure as ReadTrace does.
    explicit TraceReader(const std::string& path);
    ~TraceReader();
    TraceReader(TraceReader&&) noexcept;
    TraceReader& operator=(TraceReader&&) noexcept;

    // The trace without its cycles: the header's facts from the start, the rest (the changes
    // after the last cycle, the end, a last line cut short, the notes) once Next has returned
    // false. Its cycles are the reader's own, at most the one being read: Next gives them.
    const Trace& Facts() const;
    // The next cycle, upgraded to the current format; false at the end. Throws Failure for a
    // fault of the trace that it comes to, after the cycles before it.
    bool Next(Cycle& cycle);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The lines the recorder writes, each with its newline. A seen or a reason must be a word of
// its vocabulary (std::logic_error otherwise), so that the reader reads back whatever the
// recorder writes.
struct HeaderInfo {
    int64_t intervalUs = 0;
    uint32_t piece = 1;
    uint64_t firstCycle = 1;
    std::string startedUtc;
    // The path server's answer time that the recorder was promised (--answer-after-us), written
    // only when there is one: readers take no notice of a member that they do not know.
    uint32_t answerAfterUs = 0;
    // Written in every header of version 3; "observer" is the wider word.
    TraceSource source = TraceSource::Observer;
};
std::string HeaderLine(const HeaderInfo& header);
std::string StateLine(const Place& item, const std::vector<int32_t>& words);
std::string ChangeLine(const Change& change, uint64_t cycle, Phase phase);
// The same line appended to `line`, for the item whose `count` words are `words` (in the order
// of Place::Words), from two whole blocks: the recorder's way, which makes no vector.
void AppendChangeLine(std::string& line, const Place& item, const uint32_t* words,
                      std::size_t count, const int32_t* oldBlock, const int32_t* newBlock,
                      int64_t tUs, uint64_t cycle, Phase phase);
// why: a word of NotWhole when the line is not whole; nullptr (or ignored) when it is.
std::string CommandLine(int64_t tUs, uint64_t cycle, int32_t code, const char* seen, bool whole,
                        const char* why);
std::string EchoLine(int64_t tUs, uint64_t cycle, int32_t code, const char* seen, bool whole,
                     const char* why, bool late = false);
// The same lines appended to `line`, the recorder's way: seen and why must be words of the
// format, which these do not check.
void AppendCommandLine(std::string& line, int64_t tUs, uint64_t cycle, int32_t code,
                       const char* seen, bool whole, const char* why);
void AppendEchoLine(std::string& line, int64_t tUs, uint64_t cycle, int32_t code, const char* seen,
                    bool whole, const char* why, bool late);
// Both blocks all zero before cycle `cycle`'s command.
std::string FreshLine(int64_t tUs, uint64_t cycle);
// A journal's trace: the library attached to a running path server before cycle `cycle`'s
// command; the path server's Close; an item that the path server read or wrote in cycle
// `cycle` (an item outside a command's pair belongs to the cycle whose command follows it).
std::string JoinedLine(int64_t tUs, uint64_t cycle);
std::string CloseLine(int64_t tUs);
std::string JournalItemLine(int64_t tUs, uint64_t cycle, const JournalItem& item);
// The same line appended to `line`, with `outside` for the item's own: the recorder's way,
// which makes no JSON value and copies no item.
void AppendJournalItemLine(std::string& line, int64_t tUs, uint64_t cycle, const JournalItem& item,
                           bool outside);
std::string EndLine(int64_t tUs, uint64_t cycles, const char* reason);

// Words of one item out of a whole block.
std::vector<int32_t> ItemWords(const Place& item, const std::vector<int32_t>& block);

}  // namespace vekctl::trace

#endif  // VEKPSLINK_CONTROLLER_TRACE_FORMAT_H
