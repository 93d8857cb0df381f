#include "controller/trace/format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/trace/journal_calls.h"

namespace vekctl::trace {

using vekps::FieldInfo;
using vekps::FieldShape;
using Json = nlohmann::ordered_json;

// A string that no mapping names converts to the first pair, the invalid value.
NLOHMANN_JSON_SERIALIZE_ENUM(Phase, {{Phase::Invalid, nullptr},
                                     {Phase::Setup, "setup"},
                                     {Phase::Answer, "answer"}})
NLOHMANN_JSON_SERIALIZE_ENUM(CommandSeen, {{CommandSeen::Invalid, nullptr},
                                           {CommandSeen::Event, "event"},
                                           {CommandSeen::Code, "code"},
                                           {CommandSeen::Inferred, "inferred"},
                                           {CommandSeen::Journal, "journal"}})
NLOHMANN_JSON_SERIALIZE_ENUM(EchoSeen, {{EchoSeen::Invalid, nullptr},
                                        {EchoSeen::Event, "event"},
                                        {EchoSeen::Overlapped, "overlapped"},
                                        {EchoSeen::Code, "code"},
                                        {EchoSeen::Missed, "missed"},
                                        {EchoSeen::Journal, "journal"}})
NLOHMANN_JSON_SERIALIZE_ENUM(NotWhole, {{NotWhole::Invalid, nullptr},
                                        {NotWhole::Missed, "missed"},
                                        {NotWhole::CountJumped, "count-jumped"},
                                        {NotWhole::AfterEcho, "after-echo"},
                                        {NotWhole::AfterTake, "after-take"},
                                        {NotWhole::AfterCommand, "after-command"},
                                        {NotWhole::InitUnseen, "init-unseen"},
                                        {NotWhole::Lost, "lost"}})
NLOHMANN_JSON_SERIALIZE_ENUM(EndReason, {{EndReason::Invalid, nullptr},
                                         {EndReason::Stopped, "stopped"},
                                         {EndReason::Duration, "duration"},
                                         {EndReason::Cycles, "cycles"},
                                         {EndReason::UntilEcho, "until-echo"},
                                         {EndReason::Split, "split"}})

namespace {

template <typename Enum>
std::string WordOf(Enum value) {
    const Json word = value;
    if (!word.is_string()) {
        throw std::logic_error("the invalid value has no word in the trace format");
    }
    return word.get<std::string>();
}

// The writer's check that a word is one of its vocabulary.
template <typename Enum>
const char* Checked(const char* word) {
    if (Json(word).get<Enum>() == Enum::Invalid) {
        throw std::logic_error(std::string("not a word of the trace format: ") + word);
    }
    return word;
}

}  // namespace

std::string Name(Phase phase) {
    return WordOf(phase);
}
std::string Name(CommandSeen seen) {
    return WordOf(seen);
}
std::string Name(EchoSeen seen) {
    return WordOf(seen);
}
std::string Name(NotWhole why) {
    return WordOf(why);
}
std::string Name(EndReason reason) {
    return WordOf(reason);
}
std::string Name(TraceSource source) {
    return source == TraceSource::Journal ? "journal" : "observer";
}

const std::vector<Place>& AllItems() {
    static const std::vector<Place> items = [] {
        std::vector<Place> all;
        for (const FieldInfo& field : vekps::DataBlockFields) {
            const uint32_t entries = field.shape == FieldShape::Word ? 1 : field.Entries();
            for (uint32_t i = 0; i < entries; ++i) {
                all.push_back(Place::Entry(field, i));
            }
        }
        return all;
    }();
    return items;
}

std::vector<int32_t> ItemWords(const Place& item, const std::vector<int32_t>& block) {
    std::vector<int32_t> words;
    for (uint32_t word : item.Words()) {
        words.push_back(block[word]);
    }
    return words;
}

bool AnswerKnown(const Cycle& cycle) {
    return cycle.echo && cycle.commandWhole && cycle.echoWhole;
}

bool CommandCodeKnown(const Cycle& cycle) {
    return cycle.commandWhole &&
           (cycle.commandSeen == CommandSeen::Event || cycle.commandSeen == CommandSeen::Journal);
}

bool EchoCodeKnown(const Cycle& cycle) {
    return cycle.echo && cycle.echoWhole &&
           (cycle.echoSeen == EchoSeen::Event || cycle.echoSeen == EchoSeen::Journal);
}

bool EchoCodeOwn(const Cycle& cycle) {
    return cycle.echo && (cycle.echoWhole || cycle.echoWhy == Name(NotWhole::AfterTake) ||
                          cycle.echoWhy == UntoldWhy);
}

void CountCodes(CodeCounts& counts, const Cycle& cycle) {
    ++(CommandCodeKnown(cycle) ? counts.commands : counts.commandsInferred)[cycle.command];
    if (cycle.echo) {
        ++(EchoCodeKnown(cycle) ? counts.echoes : counts.echoesInferred)[*cycle.echo];
    }
}

CodeCounts CountCodes(const Trace& trace) {
    CodeCounts counts;
    for (const Cycle& cycle : trace.cycles) {
        CountCodes(counts, cycle);
    }
    return counts;
}

// ---- Writing

namespace {

std::string Line(const Json& event) {
    return event.dump() + "\n";
}

Json ItemJson(Json event, const Place& item) {
    event["field"] = item.field->name;
    if (item.HasEntry()) {
        event["entry"] = *item.index;
    }
    return event;
}

}  // namespace

std::string HeaderLine(const HeaderInfo& header) {
    Json line{{"type", "header"},
              {"format", FormatName},
              {"version", FormatVersion},
              {"source", Name(header.source)},
              {"layout",
               {{"data_block_bytes", vekps::DataBlockSize},
                {"control_block_bytes", vekps::ControlBlockSize},
                {"digest", LayoutDigestText()}}},
              {"started_utc", header.startedUtc},
              {"interval_us", header.intervalUs},
              {"piece", header.piece},
              {"first_cycle", header.firstCycle}};
    if (header.answerAfterUs != 0) {
        line["answer_after_us"] = header.answerAfterUs;
    }
    return Line(line);
}

std::string StateLine(const Place& item, const std::vector<int32_t>& words) {
    Json event = ItemJson(Json{{"type", "state"}, {"t_us", 0}}, item);
    event["words"] = words;
    return Line(event);
}

namespace {

void AppendNumber(std::string& line, int64_t number) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    line.append(text, end);
}

void AppendWords(std::string& line, const uint32_t* words, std::size_t count,
                 const int32_t* block) {
    line += '[';
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) {
            line += ',';
        }
        AppendNumber(line, block[words[k]]);
    }
    line += ']';
}

}  // namespace

// A change line is the one that the recorder writes by the thousand each second, so it is
// made by hand rather than through a JSON value: the same text as the JSON library's compact
// dump, since field names and phases are plain words that need no escaping.
void AppendChangeLine(std::string& line, const Place& item, const uint32_t* words,
                      std::size_t count, const int32_t* oldBlock, const int32_t* newBlock,
                      int64_t tUs, uint64_t cycle, Phase phase) {
    line += "{\"type\":\"change\",\"t_us\":";
    AppendNumber(line, tUs);
    line += ",\"cycle\":";
    AppendNumber(line, static_cast<int64_t>(cycle));
    line += ",\"phase\":\"";
    line += phase == Phase::Setup ? "setup" : phase == Phase::Answer ? "answer" : Name(phase);
    line += "\",\"field\":\"";
    line += item.field->name;
    line += '"';
    if (item.HasEntry()) {
        line += ",\"entry\":";
        AppendNumber(line, *item.index);
    }
    line += ",\"old\":";
    AppendWords(line, words, count, oldBlock);
    line += ",\"new\":";
    AppendWords(line, words, count, newBlock);
    line += "}\n";
}

std::string ChangeLine(const Change& change, uint64_t cycle, Phase phase) {
    // The words of the change as two blocks of their own: word k of the item is word k.
    const std::size_t count = change.oldWords.size();
    std::vector<uint32_t> words(count);
    for (std::size_t k = 0; k < count; ++k) {
        words[k] = static_cast<uint32_t>(k);
    }
    if (change.newWords.size() != count) {
        throw std::logic_error("a change's old and new words differ in number");
    }
    std::string line;
    AppendChangeLine(line, change.item, words.data(), count, change.oldWords.data(),
                     change.newWords.data(), change.tUs, cycle, phase);
    return line;
}

namespace {

// The writer's check of a reason, which a line that is not whole must have.
void CheckedWhy(const char* why) {
    if (why == nullptr) {
        throw std::logic_error("a line that is not whole needs its reason");
    }
    Checked<NotWhole>(why);
}

// The code, how it was seen, and "whole":true or "whole":false with the reason.
void AppendSeenAndWhole(std::string& line, int32_t code, const char* seen, bool whole,
                        const char* why) {
    line += ",\"code\":";
    AppendNumber(line, code);
    line += ",\"seen\":\"";
    line += seen;
    line += whole ? "\",\"whole\":true" : "\",\"whole\":false,\"why\":\"";
    if (!whole) {
        line += why;
        line += '"';
    }
}

}  // namespace

// Command and echo lines, like change lines, are made by hand: the recorder writes two of them
// for every cycle, which at the stand-in's fastest is hundreds of thousands a second.
void AppendCommandLine(std::string& line, int64_t tUs, uint64_t cycle, int32_t code,
                       const char* seen, bool whole, const char* why) {
    line += "{\"type\":\"command\",\"t_us\":";
    AppendNumber(line, tUs);
    line += ",\"cycle\":";
    AppendNumber(line, static_cast<int64_t>(cycle));
    AppendSeenAndWhole(line, code, seen, whole, why);
    line += "}\n";
}

void AppendEchoLine(std::string& line, int64_t tUs, uint64_t cycle, int32_t code, const char* seen,
                    bool whole, const char* why, bool late) {
    line += "{\"type\":\"echo\",\"t_us\":";
    AppendNumber(line, tUs);
    line += ",\"cycle\":";
    AppendNumber(line, static_cast<int64_t>(cycle));
    AppendSeenAndWhole(line, code, seen, whole, why);
    line += late ? ",\"late\":true}\n" : "}\n";
}

std::string CommandLine(int64_t tUs, uint64_t cycle, int32_t code, const char* seen, bool whole,
                        const char* why) {
    Checked<CommandSeen>(seen);
    if (!whole) {
        CheckedWhy(why);
    }
    std::string line;
    AppendCommandLine(line, tUs, cycle, code, seen, whole, why);
    return line;
}

std::string EchoLine(int64_t tUs, uint64_t cycle, int32_t code, const char* seen, bool whole,
                     const char* why, bool late) {
    Checked<EchoSeen>(seen);
    if (!whole) {
        CheckedWhy(why);
    }
    std::string line;
    AppendEchoLine(line, tUs, cycle, code, seen, whole, why, late);
    return line;
}

std::string FreshLine(int64_t tUs, uint64_t cycle) {
    return Line(Json{{"type", "fresh"}, {"t_us", tUs}, {"cycle", cycle}});
}

std::string JoinedLine(int64_t tUs, uint64_t cycle) {
    return Line(Json{{"type", "joined"}, {"t_us", tUs}, {"cycle", cycle}});
}

std::string CloseLine(int64_t tUs) {
    return Line(Json{{"type", "close"}, {"t_us", tUs}});
}

std::string JournalItemLine(int64_t tUs, uint64_t cycle, const JournalItem& item) {
    std::string line;
    AppendJournalItemLine(line, tUs, cycle, item, item.outside);
    return line;
}

void AppendJournalItemLine(std::string& line, int64_t tUs, uint64_t cycle, const JournalItem& item,
                           bool outside) {
    // By hand, as the JSON library would write it: a journal's trace has a line for every item
    // that the path server read or wrote, and the recorder must make them as fast as a path
    // server at full speed calls. The call's and the field's names are the format's own words.
    line += item.access == JournalAccess::Read ? "{\"type\":\"read\",\"t_us\":"
                                               : "{\"type\":\"write\",\"t_us\":";
    AppendNumber(line, tUs);
    line += ",\"cycle\":";
    AppendNumber(line, static_cast<int64_t>(cycle));
    line += ",\"call\":\"";
    line += item.call;
    line += "\",\"field\":\"";
    line += item.item.field->name;
    line += '"';
    if (item.item.HasEntry()) {
        line += ",\"entry\":";
        AppendNumber(line, static_cast<int64_t>(*item.item.index));
    }
    line += ",\"words\":[";
    for (std::size_t k = 0; k < item.words.size(); ++k) {
        if (k != 0) {
            line += ',';
        }
        AppendNumber(line, item.words[k]);
    }
    line += outside ? "],\"outside\":true}\n" : "]}\n";
}

std::string EndLine(int64_t tUs, uint64_t cycles, const char* reason) {
    return Line(Json{{"type", "end"},
                     {"t_us", tUs},
                     {"cycles", cycles},
                     {"reason", Checked<EndReason>(reason)}});
}

// ---- Reading

namespace {

// The reader keeps objects in std::map: ordered_json finds a member by a linear search, which
// makes a line of many members cost the square of its length.
using InJson = nlohmann::json;

// What a look at a JSON text finds before the parser reads it: where it nests arrays and
// objects deeper than MaxNesting, and the first member name that an object has twice. The
// parser would build a value for each bracket of a line of brackets, and it keeps one of two
// members of the same name without a word (RFC 8259 leaves it to the reader), so that a line
// could say one thing to a reader and another to whoever looks at it.
struct TextShape {
    std::size_t tooDeep = 0;      // the byte of the bracket that goes too deep, or the size
    std::size_t duplicateAt = 0;  // the byte of the name given a second time, or the size
    std::string duplicate;        // that name, as the parser reads it
};

// A member name as the parser reads it, escapes and all; its text as written where it does
// not read (the parser then refuses the line).
std::string NameOf(std::string_view quoted) {
    try {
        return InJson::parse(quoted).get<std::string>();
    } catch (const InJson::exception&) {
        return std::string(quoted);
    }
}

TextShape ShapeOf(std::string_view text) {
    TextShape shape{text.size(), text.size(), ""};
    // For each open array or object: whether it is an object, and where its names begin in
    // `names`. A name is a view of the text, or of `decoded` where it has escapes, which few
    // names have: a line costs a look at each byte and no allocation.
    struct Open {
        bool object;
        std::size_t names;
    };
    Open open[MaxNesting];
    std::size_t depth = 0;
    thread_local std::vector<std::string_view> names;
    names.clear();
    std::deque<std::string> decoded;
    for (std::size_t k = text.find_first_of("\"[]{}"); k < text.size();
         k = text.find_first_of("\"[]{}", k + 1)) {
        const char c = text[k];
        if (c == '"') {
            const std::size_t begin = k;
            bool escaped = false;
            for (k = text.find_first_of("\"\\", k + 1); k < text.size() && text[k] == '\\';
                 k = text.find_first_of("\"\\", k + 2)) {
                escaped = true;
            }
            if (k >= text.size()) {
                break;
            }
            if (depth == 0 || !open[depth - 1].object) {
                continue;
            }
            const std::size_t next = text.find_first_not_of(" \t\n\r", k + 1);
            if (next == std::string_view::npos || text[next] != ':') {
                continue;
            }
            std::string_view name = text.substr(begin + 1, k - begin - 1);
            if (escaped) {
                name = decoded.emplace_back(NameOf(text.substr(begin, k + 1 - begin)));
            }
            const auto from = names.begin() + static_cast<std::ptrdiff_t>(open[depth - 1].names);
            if (shape.duplicateAt == text.size() &&
                std::find(from, names.end(), name) != names.end()) {
                shape.duplicateAt = begin;
                shape.duplicate = std::string(name);
            }
            names.push_back(name);
        } else if (c == '[' || c == '{') {
            if (depth == MaxNesting) {
                shape.tooDeep = k;
                return shape;
            }
            open[depth++] = Open{c == '{', names.size()};
        } else if (depth > 0) {
            names.resize(open[--depth].names);
        }
    }
    return shape;
}

const std::string TooDeepWhy = "arrays or objects nested deeper than " + std::to_string(MaxNesting);

std::string TwiceWhy(const TextShape& shape) {
    return "\"" + Excerpt(shape.duplicate) + "\" is given twice in one object";
}

// What the json library says went wrong, without its "[json.exception...] " prefix. Its
// messages quote member names, so they are cut short and escaped like any text of the file.
std::string LibraryWhy(const InJson::exception& error) {
    std::string_view why = error.what();
    if (const std::size_t end = why.find("] "); end != std::string_view::npos) {
        why.remove_prefix(end + 2);
    }
    return Excerpt(why, 2 * ExcerptBytes);
}

// Where a JSON text failed to parse: the text around the byte that the parser names.
std::string NearByte(std::string_view text, std::size_t byte) {
    const std::size_t at = std::min(byte > 0 ? byte - 1 : 0, text.size());
    const std::size_t from = at > ExcerptBytes / 2 ? at - ExcerptBytes / 2 : 0;
    return "at byte " + std::to_string(at + 1) + ", near '" +
           Excerpt(text.substr(from), ExcerptBytes) + "'";
}

// Reads one file of a trace into the trace built so far, a line at a time; `first` is true for
// the first piece, whose state lines give the block at the start. Later pieces must continue
// the trace. The trace's cycles are only those not yet given on (TraceReader): at most the open
// one, and one that a line has just ended.
class PieceReader {
  public:
    // `last`: the last file of the recording, which a recorder that was stopped abruptly can
    // leave with its last line cut short.
    // `lastUs`: the t_us of the last line of the trace so far that happened in the link (a
    // change, a command, an echo, a fresh line), which no later such line may be before.
    // `lastCycle`: the number of the last command of the trace so far, or the one before the
    // first piece's first cycle.
    // `inFolder`: the file is a piece of a folder, which must be a file of the folder, not a
    // link to one elsewhere.
    PieceReader(Trace& trace, std::vector<int32_t>& block, int64_t& lastUs, uint64_t& lastCycle,
                std::string file, bool first, bool last, bool inFolder,
                std::vector<Change> pendingSetup, std::vector<JournalItem> pendingJournal)
        : trace_(trace),
          block_(block),
          lastUs_(lastUs),
          lastCycle_(lastCycle),
          file_(std::move(file)),
          shown_(ShownPath(file_)),
          first_(first),
          last_(last),
          inFolder_(inFolder),
          pendingSetup_(std::move(pendingSetup)),
          pendingJournal_(std::move(pendingJournal)) {}

    // Reads the next line; false once the file has ended and was found whole.
    bool Step() {
        try {
            if (!in_) {
                in_ = std::make_unique<InputFile>(
                    file_, "cannot read the trace",
                    inFolder_ ? InputFile::Links::Refuse : InputFile::Links::Follow);
            }
            bool whole = false;
            if (in_->NextLine(text_, whole)) {
                line_ = in_->LineNumber();
                if (!text_.empty()) {
                    TakeLine(text_, whole);
                }
                return true;
            }
            // The writer hands the system whole units; the last one of a recorder that was
            // stopped while the system took it is cut short, and what it held of whole lines
            // was read.
            if (in_->EndsInsideUnit()) {
                const std::string next = shown_ + ":" + std::to_string(line_ + 1);
                if (!last_) {
                    throw Failure(next + ": truncated " + Name(in_->Compressed()) +
                                  " data: the file ends inside a compressed unit (was the "
                                  "recorder killed while writing?)");
                }
                unitCut_ = next;
            }
        } catch (const InputError& error) {
            throw Failure(error.what());
        }
        in_.reset();
        Finish();
        return false;
    }

    // Whether the block as the recording began is known: the first piece's state lines were
    // taken.
    bool StateTaken() const { return stateTaken_; }

    // The setup changes after the last command of the last piece.
    std::vector<Change> TakePending() { return std::move(pendingSetup_); }
    // A journal's items outside a cycle after the last command.
    std::vector<JournalItem> TakePendingJournal() { return std::move(pendingJournal_); }
    bool Ended() const { return ended_; }
    // The t_us of the end line, once Ended().
    int64_t EndUs() const { return endUs_; }
    // "FILE:LINE" where a compressed last unit cut short begins to be left out; empty when
    // there was none.
    const std::string& UnitCut() const { return unitCut_; }
    uint64_t FirstCycle() const { return firstCycle_; }
    // The cycles whose command is in this file.
    uint64_t Cycles() const { return NextCycle() - firstCycle_; }
    // "FILE:LINE" of the last line read.
    std::string Where() const { return shown_ + ":" + std::to_string(line_); }

  private:
    void Finish() {
        if (!unitCut_.empty() && !sawHeader_) {
            throw Failure(unitCut_ +
                          ": truncated compressed data: the file ends inside its first unit, "
                          "before the header line");
        }
        if (line_ == 0 || !sawHeader_) {
            Fail("empty trace: no header line");
        }
        if (first_ && !stateTaken_) {
            TakeState();
        }
    }

    // whole: a newline ended the line (false only for a last line that the file ends inside).
    void TakeLine(const std::string& line, bool whole) {
        const TextShape shape = ShapeOf(line);
        if (shape.tooDeep < line.size()) {
            Fail("malformed line: " + TooDeepWhy);
        }
        if (shape.duplicateAt < line.size()) {
            Fail("malformed line: " + TwiceWhy(shape));
        }
        InJson event;
        try {
            event = InJson::parse(line);
        } catch (const InJson::parse_error& e) {
            if (!whole && last_) {
                // The recorder writes whole lines only; one cut short is the last one of a
                // recorder that was stopped while the system took it, and the trace is valid
                // up to the line before.
                trace_.cutShort = Where();
                return;
            }
            if (!whole) {
                Fail(
                    "truncated line: the file ends in the middle of it (was the recorder "
                    "killed while writing?)");
            }
            Fail("malformed line: not JSON (" + NearByte(line, e.byte) + ")");
        } catch (const InJson::exception& e) {
            // A number beyond what a double holds, say.
            Fail("malformed line: " + LibraryWhy(e));
        }
        if (!event.is_object()) {
            Fail("malformed line: not a JSON object");
        }
        try {
            Take(event);
        } catch (const InJson::exception& e) {
            Fail("malformed line: " + LibraryWhy(e));
        }
    }

    [[noreturn]] void Fail(const std::string& why) const { throw Failure(Where() + ": " + why); }

    const InJson& Member(const InJson& event, const char* key) const {
        const auto it = event.find(key);
        if (it == event.end()) {
            Fail(std::string("malformed line: no \"") + key + "\"");
        }
        return *it;
    }

    int64_t Integer(const InJson& event, const char* key, int64_t min, int64_t max) const {
        const InJson& value = Member(event, key);
        if (!value.is_number_integer()) {
            Fail(std::string("malformed line: \"") + key + "\" is not an integer");
        }
        const int64_t number =
            value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                ? INT64_MAX
                : value.get<int64_t>();
        if (number < min || number > max) {
            Fail(std::string("malformed line: \"") + key + "\" is out of range");
        }
        return number;
    }

    std::string Text(const InJson& event, const char* key) const {
        const InJson& value = Member(event, key);
        if (!value.is_string()) {
            Fail(std::string("malformed line: \"") + key + "\" is not a string");
        }
        return value.get<std::string>();
    }

    // A word of one of the format's vocabularies; allowed lists them for the message.
    template <typename Enum>
    Enum WordIn(const InJson& event, const char* key, const char* allowed) const {
        const std::string text = Text(event, key);
        const Enum value = InJson(text).get<Enum>();
        if (value == Enum::Invalid) {
            Fail(std::string("unknown ") + key + " '" + Excerpt(text) + "' (" + allowed + ")");
        }
        return value;
    }

    int32_t Code(const InJson& event) const {
        return static_cast<int32_t>(Integer(event, "code", INT32_MIN, INT32_MAX));
    }

    Place ItemOf(const InJson& event) const {
        const std::string name = Text(event, "field");
        const FieldInfo* field = vekps::FindField(name);
        if (field == nullptr) {
            Fail("unknown field '" + Excerpt(name) + "'");
        }
        uint32_t entry = 0;
        if (field->shape != FieldShape::Word) {
            const int64_t last = static_cast<int64_t>(field->Entries()) - 1;
            entry = static_cast<uint32_t>(Integer(event, "entry", 0, last));
        } else if (event.contains("entry")) {
            Fail(name + " is one word and has no entry");
        }
        return Place::Entry(*field, entry);
    }

    std::vector<int32_t> WordsOf(const InJson& event, const char* key, const Place& item) const {
        const InJson& value = Member(event, key);
        const std::size_t want = item.Words().size();
        if (!value.is_array() || value.size() != want) {
            Fail(std::string("malformed line: \"") + key + "\" of " + item.Text() +
                 " must be an array of " + std::to_string(want) + " word(s)");
        }
        std::vector<int32_t> words;
        for (const InJson& word : value) {
            if (!word.is_number_integer() || word.get<int64_t>() < INT32_MIN ||
                word.get<int64_t>() > INT32_MAX ||
                (word.is_number_unsigned() && word.get<uint64_t>() > INT32_MAX)) {
                Fail(std::string("malformed line: \"") + key + "\" of " + item.Text() +
                     " holds something that is not a 32-bit integer");
            }
            words.push_back(word.get<int32_t>());
        }
        return words;
    }

    void TakeHeader(const InJson& event) {
        if (const std::string format = Text(event, "format"); format != FormatName) {
            Fail("not a vekpslink trace (format '" + Excerpt(format) + "')");
        }
        const int64_t version = Integer(event, "version", 0, INT32_MAX);
        if (version < 1 || version > FormatVersion) {
            Fail("trace format version " + std::to_string(version) +
                 "; this vek-controller reads 1 to " + std::to_string(FormatVersion));
        }
        // Version 3 says where the trace comes from; the versions before it are an observer's.
        TraceSource source = TraceSource::Observer;
        if (version >= 3) {
            const std::string word = Text(event, "source");
            if (word != "journal" && word != "observer") {
                Fail("unknown source '" + Excerpt(word) + "' (journal or observer)");
            }
            source = word == "journal" ? TraceSource::Journal : TraceSource::Observer;
        }
        if (first_) {
            trace_.version = static_cast<int>(version);
            trace_.source = source;
        } else if (version != trace_.version) {
            Fail("a piece of format version " + std::to_string(version) +
                 " in a recording of version " + std::to_string(trace_.version));
        } else if (source != trace_.source) {
            Fail("a piece of source " + Name(source) + " in a recording of source " +
                 Name(trace_.source));
        }
        const InJson& layout = Member(event, "layout");
        if (!layout.is_object()) {
            Fail("malformed line: \"layout\" is not an object");
        }
        const int64_t bytes = Integer(layout, "data_block_bytes", 0, INT64_MAX);
        const std::string digest = Text(layout, "digest");
        if (bytes != vekps::DataBlockSize || digest != LayoutDigestText()) {
            Fail("recorded with another block layout (data block of " + std::to_string(bytes) +
                 " bytes, digest " + Excerpt(digest) + "; this vek-controller has " +
                 std::to_string(vekps::DataBlockSize) + " bytes, digest " + LayoutDigestText() +
                 "): read it with the vek-controller of that build");
        }
        const int64_t interval = Integer(event, "interval_us", INT64_MIN, INT64_MAX);
        // A journal's recorder does not look at the blocks: its interval is 0 and nothing else.
        if (source == TraceSource::Journal && interval != 0) {
            Fail("\"interval_us\" " + std::to_string(interval) +
                 " in a journal's trace, whose recorder does not look at the blocks (0)");
        }
        if (source == TraceSource::Observer &&
            (interval < MinIntervalUs || interval > MaxIntervalUs)) {
            Fail("\"interval_us\" " + std::to_string(interval) +
                 " is out of range: the recorder looks " + "every " +
                 std::to_string(MinIntervalUs) + " to " + std::to_string(MaxIntervalUs) + " us");
        }
        const int64_t firstCycle = Integer(event, "first_cycle", 1, INT64_MAX);
        firstCycle_ = static_cast<uint64_t>(firstCycle);
        if (first_) {
            trace_.intervalUs = interval;
            lastCycle_ = static_cast<uint64_t>(firstCycle) - 1;
        } else if (static_cast<uint64_t>(firstCycle) != NextCycle()) {
            Fail("this piece begins at cycle " + std::to_string(firstCycle) +
                 " but the piece before it ended before cycle " + std::to_string(NextCycle()) +
                 " (a piece is missing or out of order)");
        }
        sawHeader_ = true;
    }

    uint64_t NextCycle() const { return lastCycle_ + 1; }

    bool CycleOpen() const { return !trace_.cycles.empty() && !trace_.cycles.back().echo; }

    // The state lines of a later piece must give the block as the trace has it.
    void TakeState() {
        if (first_) {
            trace_.initial = state_;
            block_ = state_;
        } else if (state_ != block_) {
            for (uint32_t w = 0; w < state_.size(); ++w) {
                if (state_[w] != block_[w]) {
                    Fail("its state lines do not continue the piece before it (" +
                         Place::OfWord(w).Text() + " differs; a piece is missing or out of order)");
                }
            }
        }
        stateTaken_ = true;
    }

    void Take(const InJson& event) {
        const std::string type = Text(event, "type");
        if (!sawHeader_) {
            if (type != "header") {
                Fail("the first line must be the header, not a '" + Excerpt(type) + "' line");
            }
            TakeHeader(event);
            return;
        }
        if (type == "header") {
            Fail("a second header line");
        }
        if (ended_) {
            Fail("a '" + Excerpt(type) + "' line after the end line");
        }
        const int64_t tUs = Integer(event, "t_us", 0, INT64_MAX);
        if (tUs > MaxTraceUs) {
            Fail("\"t_us\" " + std::to_string(tUs) + " is out of range: more than " +
                 std::to_string(MaxTraceUs / (int64_t{1000000} * 3600 * 24 * 365)) +
                 " years after the recording began");
        }
        if (type == "state") {
            TakeStateLine(event);
            return;
        }
        if (!stateTaken_) {
            TakeState();
        }
        TakeTime(type, tUs);
        TakeEvent(event, type, tUs);
    }

    void TakeStateLine(const InJson& event) {
        if (stateTaken_) {
            Fail("a state line after the first change or command");
        }
        const Place item = ItemOf(event);
        const std::vector<int32_t> words = WordsOf(event, "words", item);
        const std::vector<uint32_t> places = item.Words();
        for (std::size_t k = 0; k < places.size(); ++k) {
            state_[places[k]] = words[k];
        }
    }

    // The recorder writes the lines of the link in the order of its looks, each at the time of
    // its look, and an end line after them all. A split's end line can come later than the
    // next piece's first lines, whose looks were taken before the split and written after it,
    // so only the lines of the link are one chain.
    void TakeTime(const std::string& type, int64_t tUs) {
        if (tUs < lastUs_) {
            Fail("\"t_us\" " + std::to_string(tUs) + " is before the " +
                 (type == "end" ? "last line of the link" : "line before it") + " (" +
                 std::to_string(lastUs_) + "): time in a trace does not go backwards");
        }
        if (type != "end") {
            lastUs_ = tUs;
        }
        trace_.endUs = std::max(trace_.endUs, tUs);
    }

    // A line after the header and the state lines, by its type; the types of a journal's trace
    // are words of that source only.
    void TakeEvent(const InJson& event, const std::string& type, int64_t tUs) {
        if (type == "change") {
            if (Journal()) {
                Fail("a change line in a trace of source journal");
            }
            TakeChange(event, tUs);
        } else if (type == "command") {
            TakeCommand(event, tUs);
        } else if (type == "echo") {
            TakeEcho(event, tUs);
        } else if (type == "fresh" && trace_.version >= 2) {
            trace_.freshBefore.push_back(NextCycleOf(event, "fresh line before"));
        } else if (type == "joined" && Journal()) {
            trace_.joinedBefore.push_back(NextCycleOf(event, "joined line before"));
        } else if (type == "close" && Journal()) {
            // The path server's Close: what follows is another Init's, or nothing.
        } else if ((type == "read" || type == "write") && Journal()) {
            TakeJournalItem(event, type == "read" ? JournalAccess::Read : JournalAccess::Write,
                            tUs);
        } else if (type == "end") {
            TakeEnd(event, tUs);
        } else {
            Fail("unknown line type '" + Excerpt(type) + "'");
        }
    }

    // The cycle of a line that comes before the next cycle's command: it must be that cycle.
    uint64_t NextCycleOf(const InJson& event, const char* what) const {
        const uint64_t cycle = static_cast<uint64_t>(Integer(event, "cycle", 1, INT64_MAX));
        if (cycle != NextCycle()) {
            Fail(std::string(what) + " cycle " + std::to_string(cycle) + " where cycle " +
                 std::to_string(NextCycle()) + " comes next");
        }
        return cycle;
    }

    void TakeCommand(const InJson& event, int64_t tUs) {
        const uint64_t cycle = static_cast<uint64_t>(Integer(event, "cycle", 1, INT64_MAX));
        if (cycle != NextCycle()) {
            Fail("command of cycle " + std::to_string(cycle) + " where cycle " +
                 std::to_string(NextCycle()) + " comes next");
        }
        Cycle next;
        next.number = cycle;
        next.command = Code(event);
        next.commandSeen = WordIn<CommandSeen>(event, "seen", "event, code, inferred or journal");
        if (Journal() ? next.commandSeen != CommandSeen::Journal &&
                            next.commandSeen != CommandSeen::Inferred
                      : next.commandSeen == CommandSeen::Journal) {
            Fail("a command seen '" + Name(next.commandSeen) + "' in a trace of source " +
                 Name(trace_.source));
        }
        next.commandUs = tUs;
        TakeWhole(event, next.commandWhole, next.commandWhy);
        next.setup = std::move(pendingSetup_);
        next.journal = std::move(pendingJournal_);
        pendingJournal_.clear();
        next.where = Where();
        pendingSetup_.clear();
        lastCycle_ = cycle;
        trace_.cycles.push_back(std::move(next));
    }

    void TakeEcho(const InJson& event, int64_t tUs) {
        const uint64_t cycle = static_cast<uint64_t>(Integer(event, "cycle", 1, INT64_MAX));
        if (!CycleOpen() || trace_.cycles.back().number != cycle) {
            Fail("echo of cycle " + std::to_string(cycle) + ", which is not open");
        }
        const auto late = event.find("late");
        if (late != event.end() && !late->is_boolean()) {
            Fail("malformed line: \"late\" is not true or false");
        }
        Cycle& open = trace_.cycles.back();
        open.echo = Code(event);
        open.echoSeen =
            WordIn<EchoSeen>(event, "seen", "event, overlapped, code, missed or journal");
        if (Journal() != (open.echoSeen == EchoSeen::Journal)) {
            Fail("an echo seen '" + Name(open.echoSeen) + "' in a trace of source " +
                 Name(trace_.source));
        }
        open.echoLate = late != event.end() && late->get<bool>();
        open.echoUs = tUs;
        TakeWhole(event, open.echoWhole, open.echoWhy);
    }

    void TakeEnd(const InJson& event, int64_t tUs) {
        const EndReason reason =
            WordIn<EndReason>(event, "reason", "stopped, duration, cycles, until-echo or split");
        const int64_t cycles = Integer(event, "cycles", 0, INT64_MAX);
        if (static_cast<uint64_t>(cycles) + 1 != NextCycle()) {
            Fail("the end line counts " + std::to_string(cycles) +
                 " cycles, but the lines before it end with cycle " +
                 std::to_string(NextCycle() - 1) + " (lines are missing)");
        }
        trace_.endReason = reason;
        ended_ = true;
        endUs_ = tUs;
    }

    // "whole" and "why" of a command or echo line of version 2: "whole":true without a why, or
    // "whole":false with a word of NotWhole. Version 1 has neither; ReadTrace maps it.
    void TakeWhole(const InJson& event, bool& whole, std::string& why) const {
        if (trace_.version < 2) {
            return;
        }
        const InJson& value = Member(event, "whole");
        if (!value.is_boolean()) {
            Fail("malformed line: \"whole\" is not true or false");
        }
        whole = value.get<bool>();
        if (whole) {
            if (event.contains("why")) {
                Fail("malformed line: a whole line has no \"why\"");
            }
            why.clear();
            return;
        }
        WordIn<NotWhole>(
            event, "why",
            "missed, count-jumped, after-echo, after-take, after-command, init-unseen or lost");
        why = Text(event, "why");
    }

    bool Journal() const { return trace_.source == TraceSource::Journal; }

    // A read or write line of a journal's trace: a known call, an item that the call touches,
    // words that fit the item, and a cycle that it belongs to: the open one, or with "outside"
    // the one whose command comes next.
    void TakeJournalItem(const InJson& event, JournalAccess access, int64_t tUs) {
        const uint64_t cycle = static_cast<uint64_t>(Integer(event, "cycle", 1, INT64_MAX));
        JournalItem item;
        item.access = access;
        item.tUs = tUs;
        item.call = Text(event, "call");
        if (!IsJournalCall(item.call)) {
            Fail("unknown call '" + Excerpt(item.call) + "'");
        }
        if (IsGetter(item.call) != (access == JournalAccess::Read)) {
            Fail(std::string("a ") + (access == JournalAccess::Read ? "read" : "write") +
                 " line of " + item.call + ", which " +
                 (IsGetter(item.call) ? "only reads" : "only writes"));
        }
        item.item = ItemOf(event);
        if (!Touches(*item.item.field, item.call)) {
            Fail(item.call + " does not touch " + item.item.field->name);
        }
        item.words = WordsOf(event, "words", item.item);
        const auto outside = event.find("outside");
        if (outside != event.end() && !outside->is_boolean()) {
            Fail("malformed line: \"outside\" is not true or false");
        }
        item.outside = outside != event.end() && outside->get<bool>();
        if (item.outside) {
            if (cycle != NextCycle()) {
                Fail("an item outside a cycle, of cycle " + std::to_string(cycle) +
                     ", where cycle " + std::to_string(NextCycle()) + " comes next");
            }
            pendingJournal_.push_back(std::move(item));
            return;
        }
        if (!CycleOpen() || trace_.cycles.back().number != cycle) {
            Fail("a " + std::string(access == JournalAccess::Read ? "read" : "write") +
                 " line of cycle " + std::to_string(cycle) +
                 ", which is not open (an item outside a cycle says \"outside\")");
        }
        trace_.cycles.back().journal.push_back(std::move(item));
    }

    // Whether the field table lists the call among the functions that touch the field.
    static bool Touches(const FieldInfo& field, std::string_view call) {
        std::string_view functions = field.functions;
        while (!functions.empty()) {
            const std::size_t comma = functions.find(", ");
            if (functions.substr(0, comma) == call) {
                return true;
            }
            functions =
                comma == std::string_view::npos ? std::string_view() : functions.substr(comma + 2);
        }
        return false;
    }

    void TakeChange(const InJson& event, int64_t tUs) {
        const uint64_t cycle = static_cast<uint64_t>(Integer(event, "cycle", 1, INT64_MAX));
        const Phase phase = WordIn<Phase>(event, "phase", "setup or answer");
        Change change;
        change.item = ItemOf(event);
        change.oldWords = WordsOf(event, "old", change.item);
        change.newWords = WordsOf(event, "new", change.item);
        change.tUs = tUs;
        const std::vector<int32_t> had = ItemWords(change.item, block_);
        if (had != change.oldWords) {
            Fail("change of " + change.item.Text() +
                 " does not follow the lines before it (its old words are not what the trace "
                 "holds there; a line is missing?)");
        }
        const std::vector<uint32_t> places = change.item.Words();
        for (std::size_t k = 0; k < places.size(); ++k) {
            block_[places[k]] = change.newWords[k];
        }
        if (phase == Phase::Setup) {
            // While a cycle is open, a setup change of the next one says that the open cycle
            // went without an echo.
            if (cycle != NextCycle()) {
                Fail("setup change of cycle " + std::to_string(cycle) +
                     " where the setup of cycle " + std::to_string(NextCycle()) + " comes next");
            }
            pendingSetup_.push_back(std::move(change));
        } else {
            if (!CycleOpen() || trace_.cycles.back().number != cycle) {
                Fail("answer change of cycle " + std::to_string(cycle) + ", which is not open");
            }
            trace_.cycles.back().answer.push_back(std::move(change));
        }
    }

    Trace& trace_;
    std::vector<int32_t>& block_;  // the block as the lines so far have it
    int64_t& lastUs_;
    uint64_t& lastCycle_;
    std::unique_ptr<InputFile> in_;  // open while the file is read
    std::string text_;               // the line being read
    std::string file_;
    std::string shown_;  // file_ as messages print it
    bool first_;
    bool last_;
    bool inFolder_;
    std::size_t line_ = 0;
    bool sawHeader_ = false;
    bool stateTaken_ = false;
    bool ended_ = false;
    int64_t endUs_ = 0;
    std::string unitCut_;
    uint64_t firstCycle_ = 1;  // of the header
    std::vector<int32_t> state_ = std::vector<int32_t>(vekps::DataBlockWords, 0);
    std::vector<Change> pendingSetup_;  // setup changes of the next cycle, from earlier pieces too
    std::vector<JournalItem> pendingJournal_;  // items outside a cycle, before the next command
};

// The index's text as the parser reads it, remembering how far it has read, so that the
// parser's callback can tell the line of each piece: the index is one JSON text over many
// lines, and the parser itself tells no place but that of a syntax error.
class TrackingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
    reference operator*() const {
        *furthest_ = std::max(*furthest_, at_);
        return *at_;
    }
    TrackingIterator& operator++() {
        ++at_;
        return *this;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

  private:
    const char* at_;
    const char** furthest_;
};

// The line of a byte of a text, from 1.
std::size_t LineOf(std::string_view text, std::size_t byte) {
    const std::size_t end = std::min(byte, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n'));
}

// A piece as the index lists it.
struct ListedPiece {
    std::string path;
    uint64_t firstCycle = 1;
    bool complete = false;  // its end line is written
    uint64_t cycles = 0;    // of a complete piece: the cycles whose command is in it
    int64_t startUs = 0;    // when it began: when the piece before it ended
    int64_t endUs = 0;      // of a complete piece: its end line's t_us
    std::string where;      // "INDEX:LINE" of its entry, for messages
};

// A whole number of the index, from 0 to what a t_us or a count of the trace can be: what is
// not a number is missing, a number outside that range (2^64 reads as a fraction) is out of it.
template <typename Fail>
uint64_t IndexNumber(const InJson& object, const char* key, const std::string& owner,
                     const Fail& fail) {
    const auto member = object.is_object() ? object.find(key) : object.end();
    if (member == object.end() || !member->is_number()) {
        fail("malformed index: " + owner + " has no \"" + key + "\" (a whole number)");
    }
    if (!member->is_number_unsigned() ||
        member->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        fail("malformed index: " + owner + ": \"" + key + "\" " + Excerpt(member->dump()) +
             " is out of range (a whole number from 0 to " + std::to_string(INT64_MAX) + ")");
    }
    return member->get<uint64_t>();
}

// The index's text, read as the pieces' own files are read, with its name for messages; and a
// refusal that names a line of it.
struct IndexText {
    std::string text;
    std::string shown;

    [[noreturn]] void Fail(std::size_t line, const std::string& why) const {
        throw Failure(shown + ":" + std::to_string(line) + ": " + why);
    }
};

IndexText ReadIndexText(const std::filesystem::path& indexPath) {
    IndexText index;
    try {
        InputFile in(indexPath.string(), "cannot read the index of the pieces",
                     InputFile::Links::Refuse);
        index.shown = in.Shown();
        index.text = in.ReadAll(MaxIndexBytes);
    } catch (const InputError& error) {
        throw Failure(error.what());
    }
    return index;
}

// The index as JSON, and the line on which each element of its "pieces" begins.
InJson ParseIndex(const IndexText& index, std::vector<std::size_t>& pieceLines) {
    const std::string& text = index.text;
    const TextShape shape = ShapeOf(text);
    if (shape.tooDeep < text.size()) {
        index.Fail(LineOf(text, shape.tooDeep), "malformed index: " + TooDeepWhy);
    }
    if (shape.duplicateAt < text.size()) {
        index.Fail(LineOf(text, shape.duplicateAt), "malformed index: " + TwiceWhy(shape));
    }
    const char* furthest = text.data();
    bool inPieces = false;
    bool piecesKey = false;
    const auto lineNow = [&] {
        return LineOf(text, static_cast<std::size_t>(furthest - text.data()));
    };
    const auto note = [&](int depth, InJson::parse_event_t event, InJson& parsed) {
        using Event = InJson::parse_event_t;
        if (depth == 1 && event == Event::key) {
            piecesKey = parsed == "pieces";
        } else if (depth == 1 && event == Event::array_start && piecesKey) {
            inPieces = true;
            pieceLines.clear();
        } else if (depth == 1 && event == Event::array_end) {
            inPieces = false;
        } else if (depth == 2 && inPieces &&
                   (event == Event::object_start || event == Event::array_start ||
                    event == Event::value)) {
            pieceLines.push_back(lineNow());
        }
        return true;
    };
    try {
        return InJson::parse(TrackingIterator(text.data(), &furthest),
                             TrackingIterator(text.data() + text.size(), &furthest), note);
    } catch (const InJson::parse_error& e) {
        index.Fail(LineOf(text, e.byte > 0 ? e.byte - 1 : 0),
                   "malformed index: not JSON (" + NearByte(text, e.byte) + ")");
    } catch (const InJson::exception& e) {
        index.Fail(lineNow(), "malformed index: " + LibraryWhy(e));
    }
}

// The index's format and version, and what it says was dropped; `line` is its first.
std::optional<Dropped> CheckIndex(const IndexText& text, const InJson& index, std::size_t line) {
    if (!index.is_object() || !index.contains("format") || index["format"] != IndexFormatName ||
        !index.contains("pieces") || !index["pieces"].is_array()) {
        text.Fail(line, "not an index of trace pieces");
    }
    if (!index.contains("version") || !index["version"].is_number_unsigned() ||
        index["version"].get<uint64_t>() < 1 ||
        index["version"].get<uint64_t>() > static_cast<uint64_t>(IndexVersion)) {
        text.Fail(line, "index version " + Excerpt(index.value("version", InJson()).dump()) +
                            "; this vek-controller reads 1 to " + std::to_string(IndexVersion));
    }
    const auto it = index.find("dropped");
    if (it == index.end()) {
        return std::nullopt;
    }
    const auto count = [&](const char* key) {
        return IndexNumber(*it, key, "\"dropped\"",
                           [&](const std::string& why) { text.Fail(line, why); });
    };
    Dropped what;
    what.pieces = count("pieces");
    what.cycles = count("cycles");
    what.throughCycle = count("through_cycle");
    what.endUs = static_cast<int64_t>(count("end_us"));
    return what;
}

// One piece as the index lists it, on `line` of the index.
ListedPiece ListedPieceOf(const IndexText& text, const std::filesystem::path& folder,
                          const InJson& piece, std::size_t line) {
    if (!piece.is_object() || !piece.contains("file") || !piece["file"].is_string()) {
        text.Fail(line, "malformed index: a piece without a file name");
    }
    const std::string name = piece["file"].get<std::string>();
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || Printable(name) != name) {
        text.Fail(line, "malformed index: piece '" + Excerpt(name) + "' is not in the folder");
    }
    ListedPiece entry;
    entry.path = (folder / name).string();
    entry.where = text.shown + ":" + std::to_string(line);
    const auto number = [&](const char* key) {
        return IndexNumber(piece, key, "piece '" + name + "'",
                           [&](const std::string& why) { text.Fail(line, why); });
    };
    const auto complete = piece.find("complete");
    if (complete == piece.end() || !complete->is_boolean()) {
        text.Fail(line,
                  "malformed index: piece '" + name + "' has no \"complete\" (true or false)");
    }
    entry.firstCycle = number("first_cycle");
    entry.startUs = static_cast<int64_t>(number("start_us"));
    entry.complete = complete->get<bool>();
    if (entry.complete) {
        entry.cycles = number("cycles");
        entry.endUs = static_cast<int64_t>(number("end_us"));
    }
    return entry;
}

// The pieces that the index lists, and in dropped what it says was dropped before them.
std::vector<ListedPiece> PiecesOfFolder(const std::filesystem::path& folder,
                                        std::optional<Dropped>& dropped) {
    const IndexText text = ReadIndexText(folder / IndexFileName);
    std::vector<std::size_t> pieceLines;
    const InJson index = ParseIndex(text, pieceLines);
    const std::size_t firstLine = LineOf(text.text, text.text.find_first_not_of(" \t\r\n"));
    dropped = CheckIndex(text, index, firstLine);
    std::vector<ListedPiece> pieces;
    const InJson& listed = index["pieces"];
    for (std::size_t k = 0; k < listed.size(); ++k) {
        const std::size_t line = k < pieceLines.size() ? pieceLines[k] : firstLine;
        pieces.push_back(ListedPieceOf(text, folder, listed[k], line));
    }
    if (pieces.empty()) {
        text.Fail(firstLine, "the index lists no pieces");
    }
    return pieces;
}

// ---- The upgrade of older versions

// What a trace of version 1 tells of an echo: both handshakes were seen at their events, and
// nothing tells that the recorder missed a handshake inside the cycle (the controller's fields
// changing before the echo's snapshot: the controller writes them only between an echo and its
// next command).
bool Version1AnswerKnown(const Cycle& cycle) {
    // An inferred command has no snapshot of its own: its inputs are the controller's fields
    // as the echo's snapshot read them, which the controller may already have changed.
    if (!cycle.echo || cycle.echoSeen != EchoSeen::Event ||
        cycle.commandSeen == CommandSeen::Inferred) {
        return false;
    }
    for (const Change& change : cycle.answer) {
        if (change.item.field->ControllerFills() && change.tUs < cycle.echoUs) {
            return false;
        }
    }
    return true;
}

// Version 1 marks an echo late without marking it not whole, and cannot say whether the copy
// read the words that the controller writes too (the ready words it clears) before the
// controller did. Those words are the path server's words that changed between an echo and the
// next command, both of which the recorder saw as they happened: `words` gathers them cycle by
// cycle, `cycle` following `before`.
void Version1LateEchoUnjudged(std::vector<bool>& words, const Cycle& before, const Cycle& cycle) {
    if (cycle.commandSeen != CommandSeen::Event || before.echoSeen != EchoSeen::Event) {
        return;
    }
    for (const Change& change : cycle.setup) {
        for (uint32_t w : change.item.Words()) {
            words[w] = true;
        }
    }
}

// A cycle of version 1 in the current format. Version 1 says how each handshake was seen, not
// whether its words are whole: a command is whole when it was seen at its event, an echo when
// the answer is known. (Version 2 lacks only the header's source, which the reader takes as an
// observer's.)
void UpgradeVersion1(Cycle& cycle) {
    cycle.commandWhole = cycle.commandSeen == CommandSeen::Event;
    cycle.commandWhy = cycle.commandWhole ? "" : UntoldWhy;
    cycle.echoWhole = Version1AnswerKnown(cycle);
    cycle.echoWhy = cycle.echoWhole ? "" : UntoldWhy;
}

// Whether a piece is what the index says of it. The recorder lists a piece once its header is
// written and calls it complete once its end line is, after which the next piece, if any, is
// listed with it in one write of the index. So every piece but the last is complete and ended
// with a split, and a last piece that is complete did not end with one: a recording that went
// on after it lost its later pieces.
void CheckListed(const ListedPiece& listed, const PieceReader& reader, const Trace& trace,
                 bool last, const std::string& index) {
    const std::string file = Printable(listed.path);
    if (reader.FirstCycle() != listed.firstCycle) {
        throw Failure(file + ": begins at cycle " + std::to_string(reader.FirstCycle()) +
                      ", but the index says " + std::to_string(listed.firstCycle));
    }
    if (!listed.complete) {
        if (!last) {
            throw Failure(index + ": " + file +
                          " is listed as not complete, but pieces follow it in the index");
        }
        return;
    }
    if (!reader.Ended()) {
        throw Failure(file +
                      ": the index says the piece is complete, but it has no end line (its "
                      "last lines are missing)");
    }
    if (reader.Cycles() != listed.cycles) {
        throw Failure(file + ": holds " + std::to_string(reader.Cycles()) +
                      " cycles, but the index says " + std::to_string(listed.cycles));
    }
    if (reader.EndUs() != listed.endUs) {
        throw Failure(listed.where + ": piece '" +
                      Printable(std::filesystem::path(listed.path).filename().string()) +
                      "' ends at end_us " + std::to_string(listed.endUs) +
                      ", but its end line says " + std::to_string(reader.EndUs()));
    }
    const bool split = trace.endReason == EndReason::Split;
    if (!last && !split) {
        throw Failure(file + ": ended (" + Name(*trace.endReason) +
                      ") but is not the last piece of the index");
    }
    if (last && split) {
        throw Failure(index + ": the recording is incomplete: " + file +
                      " ends with a split, but the index lists no piece after it (the later "
                      "pieces are missing from the index)");
    }
}

// Whether the index's times of piece i agree with the pieces around it: the recorder begins a
// piece when it ends the one before, at the same time, so the first piece begins at 0, or when
// the last piece dropped ended, and each later one when the piece before it ended; a complete
// piece cannot end before it began. Its end line's time is checked once it is read.
void CheckTimes(const std::vector<ListedPiece>& listed, std::size_t i,
                const std::optional<Dropped>& dropped) {
    const ListedPiece& piece = listed[i];
    const std::string name = Printable(std::filesystem::path(piece.path).filename().string());
    const int64_t began = i > 0 ? listed[i - 1].endUs : dropped ? dropped->endUs : 0;
    if (piece.startUs != began) {
        throw Failure(piece.where + ": piece '" + name + "' begins at start_us " +
                      std::to_string(piece.startUs) + ", but " +
                      (i > 0     ? "the piece before it ended at " + std::to_string(began)
                       : dropped ? "the pieces dropped ended at " + std::to_string(began)
                                 : std::string("a recording begins at 0")));
    }
    if (piece.complete && piece.endUs < piece.startUs) {
        throw Failure(piece.where + ": piece '" + name + "' ends at end_us " +
                      std::to_string(piece.endUs) + ", before it began (start_us " +
                      std::to_string(piece.startUs) + ")");
    }
}

}  // namespace

// The reader's state between two cycles: the pieces, the piece being read, the block as the
// lines so far have it, and the cycles that the last line ended, not yet given on.
struct TraceReader::State {
    bool folder = false;
    std::vector<ListedPiece> listed;
    std::string index;      // the index's path as messages print it
    std::size_t piece = 0;  // of listed, being read
    Trace trace;            // the facts; its cycles are the window that the piece fills
    std::vector<int32_t> block = std::vector<int32_t>(vekps::DataBlockWords, 0);
    int64_t lastUs = 0;
    uint64_t lastCycle = 0;
    std::unique_ptr<PieceReader> reader;
    std::string unitCut;
    std::deque<Cycle> ready;             // ended cycles, in order
    std::optional<Cycle> before;         // the last cycle given, as read (version 1's upgrade)
    std::optional<uint64_t> firstCycle;  // the first cycle given
    bool done = false;

    void Open(const std::string& path);
    void OpenPiece();
    void EndPiece();
    void Finish();
    // Reads a line, or ends a piece, or the trace.
    void Advance();
    // Moves the cycles that the trace's window holds and that no later line can change.
    void Release(bool all);
};

void TraceReader::State::Open(const std::string& path) {
    std::error_code error;
    folder = std::filesystem::is_directory(path, error);
    std::optional<Dropped> dropped;
    listed = folder ? PiecesOfFolder(path, dropped) : std::vector<ListedPiece>(1);
    if (!folder) {
        listed.front().path = path;
    }
    index = Printable((std::filesystem::path(path) / IndexFileName).string());
    // A recording whose oldest pieces were dropped begins at the first piece kept, which reads
    // alone as every piece does.
    if (dropped && listed.front().firstCycle != dropped->throughCycle + 1) {
        throw Failure(index + ": the index says the cycles through " +
                      std::to_string(dropped->throughCycle) +
                      " were dropped, but its first piece begins at cycle " +
                      std::to_string(listed.front().firstCycle));
    }
    trace.dropped = dropped;
    for (const ListedPiece& each : listed) {
        trace.files.push_back(each.path);
    }
    OpenPiece();
}

void TraceReader::State::OpenPiece() {
    const bool last = piece + 1 == listed.size();
    if (folder) {
        CheckTimes(listed, piece, trace.dropped);
    }
    // A piece that the index calls complete has all its lines, the last one too.
    reader = std::make_unique<PieceReader>(trace, block, lastUs, lastCycle, listed[piece].path,
                                           piece == 0, last && !(folder && listed[piece].complete),
                                           folder, std::move(trace.trailing),
                                           std::move(trace.trailingJournal));
}

void TraceReader::State::EndPiece() {
    const bool last = piece + 1 == listed.size();
    if (!last && !trace.cycles.empty() && !trace.cycles.back().echo) {
        throw Failure(reader->Where() + ": ends inside cycle " +
                      std::to_string(trace.cycles.back().number) + " but is not the last piece");
    }
    if (folder) {
        CheckListed(listed[piece], *reader, trace, last, index);
    }
    trace.trailing = reader->TakePending();
    trace.trailingJournal = reader->TakePendingJournal();
    unitCut = reader->UnitCut();
    // A last piece that the index does not call complete is a recording that was stopped
    // abruptly, even when its end line made it to the file before the index was written.
    if (last && (!reader->Ended() || (folder && !listed[piece].complete))) {
        trace.endReason.reset();
    }
    reader.reset();
    if (last) {
        Finish();
    } else {
        ++piece;
        OpenPiece();
    }
}

void TraceReader::State::Finish() {
    Release(true);
    done = true;
    if (trace.version == 1 && trace.lateEchoUnjudged.empty()) {
        trace.lateEchoUnjudged.assign(vekps::DataBlockWords, false);
    }
    // Version 1 has no fresh lines: a recording that began on an all-zero block is fresh
    // before its first cycle.
    if (trace.version == 1 && std::all_of(trace.initial.begin(), trace.initial.end(),
                                          [](int32_t word) { return word == 0; })) {
        trace.freshBefore.push_back(firstCycle.value_or(1));
    }
    if (!trace.cutShort.empty()) {
        trace.notes.push_back(trace.cutShort +
                              ": the last line is cut short (the recorder was stopped while it "
                              "wrote it) and is left out; the trace is read up to the line before");
    } else if (!unitCut.empty()) {
        trace.notes.push_back(unitCut +
                              ": the file ends inside a compressed unit (the recorder was stopped "
                              "while it wrote it); what the unit held from this line on is left "
                              "out, and the trace is read up to the line before");
    }
}

void TraceReader::State::Advance() {
    if (reader->Step()) {
        Release(false);
    } else {
        EndPiece();
    }
}

void TraceReader::State::Release(bool all) {
    // A cycle is ended by its echo, or by the next command when it went without one; nothing
    // after either adds to it.
    while (!trace.cycles.empty() && (all || trace.cycles.size() > 1 || trace.cycles.front().echo)) {
        Cycle cycle = std::move(trace.cycles.front());
        trace.cycles.erase(trace.cycles.begin());
        if (trace.version == 1) {
            if (trace.lateEchoUnjudged.empty()) {
                trace.lateEchoUnjudged.assign(vekps::DataBlockWords, false);
            }
            if (before) {
                Version1LateEchoUnjudged(trace.lateEchoUnjudged, *before, cycle);
            }
            before = cycle;
            before->setup.clear();
            before->answer.clear();
            UpgradeVersion1(cycle);
        }
        firstCycle = firstCycle.value_or(cycle.number);
        ready.push_back(std::move(cycle));
    }
}

TraceReader::TraceReader(const std::string& path) : state_(std::make_unique<State>()) {
    state_->Open(path);
    // The header's facts, and the block as the recording began: the first piece's lines up to
    // its first that is not a state line.
    while (!state_->done && state_->piece == 0 && !state_->reader->StateTaken()) {
        state_->Advance();
    }
}

TraceReader::~TraceReader() = default;
TraceReader::TraceReader(TraceReader&&) noexcept = default;
TraceReader& TraceReader::operator=(TraceReader&&) noexcept = default;

const Trace& TraceReader::Facts() const {
    return state_->trace;
}

bool TraceReader::Next(Cycle& cycle) {
    while (state_->ready.empty()) {
        if (state_->done) {
            return false;
        }
        state_->Advance();
    }
    cycle = std::move(state_->ready.front());
    state_->ready.pop_front();
    return true;
}

Trace ReadTrace(const std::string& path) {
    TraceReader reader(path);
    std::vector<Cycle> cycles;
    Cycle cycle;
    while (reader.Next(cycle)) {
        cycles.push_back(std::move(cycle));
    }
    Trace trace = reader.Facts();
    trace.cycles = std::move(cycles);
    return trace;
}

}  // namespace vekctl::trace
