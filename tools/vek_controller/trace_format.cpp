/*
 * Turns changes of a block of 32-bit words into JSON lines and reads such lines back into a Trace.
 * Items tie a field entry to its word positions, and both directions rely on that mapping. The
 * writing functions each return one finished line and keep no state. ReadTrace takes a file, or a
 * folder with an index, and runs one PieceReader per piece in order. The readers share one Trace
 * and one running block, and hand on the setup changes that still wait for their command. A change
 * must match the running block before it is applied, so a gap between two changes of the same item
 * ends in a Failure.
 */
#include "trace_format.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_error.h"

namespace vekctl::trace {

using vekps::FieldInfo;
using vekps::FieldShape;
using vekps::TableCapacity;
using Json = nlohmann::ordered_json;

// The digest is text of fixed width, so TakeHeader can compare it as a string: 0x2a gives
// 0x000000000000002a. That is 18 characters and the terminator, which fits the buffer.
std::string LayoutDigestText() {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx",
                  static_cast<unsigned long long>(vekps::LayoutDigest()));
    return text;
}

// Gives the block positions of the item's words, in the order in which the arrays of a trace line
// list them. A table is stored column by column, so the words of one entry lie TableCapacity
// apart: entry 3 of a two-column table is at firstWord + 3 and firstWord + TableCapacity + 3.
std::vector<uint32_t> Item::Words() const {
    std::vector<uint32_t> words;
    switch (field->shape) {
        case FieldShape::Word:
            words.push_back(field->firstWord);
            break;
        case FieldShape::Record:
            words.push_back(field->firstWord + entry);
            break;
        case FieldShape::Table:
            for (uint32_t c = 0; c < field->columns; ++c) {
                words.push_back(field->firstWord + TableCapacity * c + entry);
            }
            break;
    }
    return words;
}

std::string Item::Text() const {
    return HasEntry() ? std::string(field->name) + "[" + std::to_string(entry) + "]"
                      : std::string(field->name);
}

// Built on the first call and shared by later ones, in the order of the field table. The items
// point into vekps::DataBlockFields, so the loop must take each field by reference; the address of
// a loop copy would dangle.
const std::vector<Item>& AllItems() {
    static const std::vector<Item> items = [] {
        std::vector<Item> all;
        for (const FieldInfo& field : vekps::DataBlockFields) {
            // A one-word field still yields one item, with entry 0, which is the form ItemOf and
            // ItemOfWord give it too.
            const uint32_t entries = field.shape == FieldShape::Word ? 1 : field.Entries();
            for (uint32_t i = 0; i < entries; ++i) {
                all.push_back(Item{&field, i});
            }
        }
        return all;
    }();
    return items;
}

// The reverse of Item::Words: finds the entry that a block word belongs to. The word must lie
// inside a field, because the result of the lookup is dereferenced at once.
Item ItemOfWord(uint32_t word) {
    const FieldInfo* field = vekps::FieldAtWord(word);
    const uint32_t offset = word - field->firstWord;
    switch (field->shape) {
        case FieldShape::Word:
            return Item{field, 0};
        case FieldShape::Record:
            return Item{field, offset};
        case FieldShape::Table:
            break;
    }
    // Each column holds TableCapacity words, so the remainder drops the column and leaves the
    // entry: offset TableCapacity + 3 is entry 3, met in its second column.
    return Item{field, offset % TableCapacity};
}

// The result keeps the order of Item::Words, so TakeChange can compare it directly with the old
// words of a change line. The block must span the whole data block, as the positions index it
// directly.
std::vector<int32_t> ItemWords(const Item& item, const std::vector<int32_t>& block) {
    std::vector<int32_t> words;
    for (uint32_t word : item.Words()) {
        words.push_back(block[word]);
    }
    return words;
}

// A cycle passes only if its echo was seen as "event", its command was not inferred, and no field
// that the controller may write changed before the echo.
bool AnswerKnown(const Cycle& cycle) {
    // An inferred command has no snapshot of its own: its inputs are the controller's fields
    // as the echo's snapshot read them, which the controller may already have changed.
    if (!cycle.echo || cycle.echoSeen != "event" || cycle.commandSeen == "inferred") {
        return false;
    }
    // The comparison is strict: with the echo at 500 us, a controller field changed at 480 us
    // gives false, while one changed at 500 us does not. Fields with another writer are ignored
    // whatever their time.
    for (const Change& change : cycle.answer) {
        const vekps::FieldWriter writer = change.item.field->writer;
        if ((writer == vekps::FieldWriter::Controller || writer == vekps::FieldWriter::Both) &&
            change.tUs < cycle.echoUs) {
            return false;
        }
    }
    return true;
}

// ---- Writing

namespace {

// Dumped without indentation, an event holds no line break, since JSON escapes those inside
// strings. The reader depends on this when it splits the text at newlines.
std::string Line(const Json& event) {
    return event.dump() + "\n";
}

// Adds to the keys the caller gave, which stay in front because ordered_json keeps the order of
// insertion. The entry is left out when the item has none, and ItemOf rejects it on a one-word
// field.
Json ItemJson(Json event, const Item& item) {
    event["field"] = item.field->name;
    if (item.HasEntry()) {
        event["entry"] = item.entry;
    }
    return event;
}

}  // namespace

// TakeHeader tests format, version, data block size and digest against its own build, so changing
// any of them makes existing traces unreadable. The control block size, start time and piece
// number are written, but PieceReader does not read them.
std::string HeaderLine(const HeaderInfo& header) {
    return Line(Json{{"type", "header"},
                     {"format", FormatName},
                     {"version", FormatVersion},
                     {"layout",
                      {{"data_block_bytes", vekps::DataBlockSize},
                       {"control_block_bytes", vekps::ControlBlockSize},
                       {"digest", LayoutDigestText()}}},
                     {"started_utc", header.startedUtc},
                     {"interval_us", header.intervalUs},
                     {"piece", header.piece},
                     {"first_cycle", header.firstCycle}});
}

// The time is fixed at 0, as these lines describe the block at the start of a piece. The reader
// begins with zeros, so an item without a state line counts as zero.
std::string StateLine(const Item& item, const std::vector<int32_t>& words) {
    Json event = ItemJson(Json{{"type", "state"}, {"t_us", 0}}, item);
    event["words"] = words;
    return Line(event);
}

// The old words go beside the new ones so that TakeChange can tell whether the line follows from
// those before it. For a setup change, the cycle is that of the command still to come.
std::string ChangeLine(const Change& change, uint64_t cycle, Phase phase) {
    Json event = ItemJson(Json{{"type", "change"},
                               {"t_us", change.tUs},
                               {"cycle", cycle},
                               {"phase", phase == Phase::Setup ? "setup" : "answer"}},
                          change.item);
    event["old"] = change.oldWords;
    event["new"] = change.newWords;
    return Line(event);
}

std::string CommandLine(int64_t tUs, uint64_t cycle, int32_t code, const char* seen) {
    return Line(
        Json{{"type", "command"}, {"t_us", tUs}, {"cycle", cycle}, {"code", code}, {"seen", seen}});
}

std::string EchoLine(int64_t tUs, uint64_t cycle, int32_t code, const char* seen, bool late) {
    Json event{{"type", "echo"}, {"t_us", tUs}, {"cycle", cycle}, {"code", code}, {"seen", seen}};
    // Written only when true; the reader takes a missing key as false.
    if (late) {
        event["late"] = true;
    }
    return Line(event);
}

// The reader expects cycles to be the number of the last cycle so far, not a count for the piece:
// after a piece with cycles 11 to 20 the line must say 20, or Take rejects it.
std::string EndLine(int64_t tUs, uint64_t cycles, const char* reason) {
    return Line(Json{{"type", "end"}, {"t_us", tUs}, {"cycles", cycles}, {"reason", reason}});
}

// ---- Reading

namespace {

// Reads one file of a trace into the trace built so far; `first` is true for the first piece,
// whose state lines give the block at the start. Later pieces must continue the trace.
class PieceReader {
  public:
    // `last`: the last file of the recording, which a recorder that was stopped abruptly can
    // leave with its last line cut short.
    PieceReader(Trace& trace, std::vector<int32_t>& block, std::string file, bool first, bool last,
                std::vector<Change> pendingSetup)
        : trace_(trace),
          block_(block),
          file_(std::move(file)),
          first_(first),
          last_(last),
          pendingSetup_(std::move(pendingSetup)) {}

    // Splits the file at newlines and hands each parsed line to Take. Blank lines are skipped but
    // still counted, so messages give the real line number.
    void Read() {
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            throw Failure(file_ + ": cannot read the trace");
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        while (at < text.size()) {
            // Without a further newline, the rest of the file is the line. It is still parsed,
            // because a line that lacks only its newline is complete; a cut object cannot parse,
            // since its closing brace comes last.
            const std::size_t end = text.find('\n', at);
            const bool whole = end != std::string::npos;
            std::string line = text.substr(at, whole ? end - at : std::string::npos);
            at = whole ? end + 1 : text.size();
            ++line_;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.empty()) {
                continue;
            }
            Json event;
            try {
                event = Json::parse(line);
            } catch (const Json::parse_error& e) {
                if (!whole && last_) {
                    // The recorder writes whole lines only; one cut short is the last one of a
                    // recorder that was stopped while the system took it, and the trace is
                    // valid up to the line before.
                    trace_.cutShort = Where();
                    break;
                }
                if (!whole) {
                    Fail(
                        "truncated line: the file ends in the middle of it (was the recorder "
                        "killed while writing?)");
                }
                Fail(std::string("malformed line: not JSON (") + e.what() + ")");
            }
            if (!event.is_object()) {
                Fail("malformed line: not a JSON object");
            }
            Take(event);
        }
        // Also reached when the header itself was the line cut short.
        if (line_ == 0 || !sawHeader_) {
            Fail("empty trace: no header line");
        }
        // TakeState otherwise runs at the first line after the state lines. A first piece that has
        // no such line must still store its starting block.
        if (first_ && !stateTaken_) {
            TakeState();
        }
    }

  private:
    [[noreturn]] void Fail(const std::string& why) const {
        throw Failure(file_ + ":" + std::to_string(line_) + ": " + why);
    }

    std::string Where() const { return file_ + ":" + std::to_string(line_); }

    // The reference points into the event and must not outlive it.
    const Json& Member(const Json& event, const char* key) const {
        const auto it = event.find(key);
        if (it == event.end()) {
            Fail(std::string("malformed line: no \"") + key + "\"");
        }
        return *it;
    }

    int64_t Integer(const Json& event, const char* key, int64_t min, int64_t max) const {
        const Json& value = Member(event, key);
        if (!value.is_number_integer()) {
            Fail(std::string("malformed line: \"") + key + "\" is not an integer");
        }
        // A value above INT64_MAX is held at INT64_MAX, as a plain conversion would wrap it:
        // 9223372036854775808 would come out negative. The range test, with both bounds included,
        // then rejects it wherever max is smaller.
        const int64_t number =
            value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                ? INT64_MAX
                : value.get<int64_t>();
        if (number < min || number > max) {
            Fail(std::string("malformed line: \"") + key + "\" is out of range");
        }
        return number;
    }

    std::string Text(const Json& event, const char* key) const {
        const Json& value = Member(event, key);
        if (!value.is_string()) {
            Fail(std::string("malformed line: \"") + key + "\" is not a string");
        }
        return value.get<std::string>();
    }

    int32_t Code(const Json& event) const {
        return static_cast<int32_t>(Integer(event, "code", INT32_MIN, INT32_MAX));
    }

    // The entry is required for records and tables and refused for one-word fields. It runs from 0
    // to Entries() - 1, so a field of 8 entries takes 0 to 7.
    Item ItemOf(const Json& event) const {
        const std::string name = Text(event, "field");
        const FieldInfo* field = vekps::FindField(name);
        if (field == nullptr) {
            Fail("unknown field '" + name + "'");
        }
        Item item{field, 0};
        if (field->shape != FieldShape::Word) {
            const int64_t last = static_cast<int64_t>(field->Entries()) - 1;
            item.entry = static_cast<uint32_t>(Integer(event, "entry", 0, last));
        } else if (event.contains("entry")) {
            Fail(name + " is one word and has no entry");
        }
        return item;
    }

    // The array must be exactly as long as the item's word list; the callers depend on this when
    // they pair word k with position k.
    std::vector<int32_t> WordsOf(const Json& event, const char* key, const Item& item) const {
        const Json& value = Member(event, key);
        const std::size_t want = item.Words().size();
        if (!value.is_array() || value.size() != want) {
            Fail(std::string("malformed line: \"") + key + "\" of " + item.Text() +
                 " must be an array of " + std::to_string(want) + " word(s)");
        }
        std::vector<int32_t> words;
        for (const Json& word : value) {
            // The unsigned test catches numbers that wrap in the conversion to int64_t:
            // 18446744073709551615 would come out as -1 and pass the two tests before it.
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

    // Format and version are tested before the other keys, so a trace of another version is
    // reported as that and not as a malformed line.
    void TakeHeader(const Json& event) {
        if (Text(event, "format") != FormatName) {
            Fail("not a vekpslink trace (format '" + Text(event, "format") + "')");
        }
        const int64_t version = Integer(event, "version", 0, INT32_MAX);
        if (version != FormatVersion) {
            Fail("trace format version " + std::to_string(version) +
                 "; this vek-controller reads " + std::to_string(FormatVersion));
        }
        const Json& layout = Member(event, "layout");
        if (!layout.is_object()) {
            Fail("malformed line: \"layout\" is not an object");
        }
        const int64_t bytes = Integer(layout, "data_block_bytes", 0, INT64_MAX);
        const std::string digest = Text(layout, "digest");
        if (bytes != vekps::DataBlockSize || digest != LayoutDigestText()) {
            Fail("recorded with another block layout (data block of " + std::to_string(bytes) +
                 " bytes, digest " + digest + "; this vek-controller has " +
                 std::to_string(vekps::DataBlockSize) + " bytes, digest " + LayoutDigestText() +
                 "): read it with the vek-controller of that build");
        }
        const int64_t interval = Integer(event, "interval_us", 0, INT64_MAX);
        const int64_t firstCycle = Integer(event, "first_cycle", 1, INT64_MAX);
        firstCycle_ = static_cast<uint64_t>(firstCycle);
        // The first piece may begin above cycle 1. With first_cycle 5, lastCycle_ becomes 4, so
        // NextCycle gives 5 until the first command arrives. A later piece must begin exactly
        // where the shared trace stands.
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

    // Taken from the shared trace once it has a cycle, so the numbering carries on across pieces
    // without being handed over.
    uint64_t NextCycle() const {
        return trace_.cycles.empty() ? lastCycle_ + 1 : trace_.cycles.back().number + 1;
    }

    // A cycle is open from its command to its echo, and answer changes and echoes are accepted
    // only in that span.
    bool CycleOpen() const { return !trace_.cycles.empty() && !trace_.cycles.back().echo; }

    // The state lines of a later piece must give the block as the trace has it.
    void TakeState() {
        // The first piece's state becomes both the recorded start and the running block, which
        // later changes alter while trace_.initial stays as it was.
        if (first_) {
            trace_.initial = state_;
            block_ = state_;
        } else if (state_ != block_) {
            // Looks for the first word that differs, to name its item. Both blocks start as zeros
            // and are written only at item positions, so a differing word belongs to a field, as
            // ItemOfWord needs.
            for (uint32_t w = 0; w < state_.size(); ++w) {
                if (state_[w] != block_[w]) {
                    throw Failure(file_ +
                                  ": its state lines do not continue the piece before "
                                  "it (" +
                                  ItemOfWord(w).Text() +
                                  " differs; a piece is missing or out of order)");
                }
            }
        }
        stateTaken_ = true;
    }

    // Keeps the order of lines in a piece: the header, the state lines, then changes, commands and
    // echoes, and the end line last. sawHeader_, stateTaken_ and ended_ mark how far the piece has
    // come.
    void Take(const Json& event) {
        const std::string type = Text(event, "type");
        if (!sawHeader_) {
            if (type != "header") {
                Fail("the first line must be the header, not a '" + type + "' line");
            }
            TakeHeader(event);
            return;
        }
        if (type == "header") {
            Fail("a second header line");
        }
        if (ended_) {
            Fail("a '" + type + "' line after the end line");
        }
        const int64_t tUs = Integer(event, "t_us", 0, INT64_MAX);
        if (type == "state") {
            if (stateTaken_) {
                Fail("a state line after the first change or command");
            }
            const Item item = ItemOf(event);
            const std::vector<int32_t> words = WordsOf(event, "words", item);
            const std::vector<uint32_t> places = item.Words();
            for (std::size_t k = 0; k < places.size(); ++k) {
                state_[places[k]] = words[k];
            }
            return;
        }
        // The first line that is neither header nor state closes the state section. This must
        // happen before TakeChange, which compares against block_.
        if (!stateTaken_) {
            TakeState();
        }
        // The largest time over all pieces read so far. State lines have returned before this
        // point and do not count.
        trace_.endUs = std::max(trace_.endUs, tUs);
        if (type == "change") {
            TakeChange(event, tUs);
        } else if (type == "command") {
            const uint64_t cycle = static_cast<uint64_t>(Integer(event, "cycle", 1, INT64_MAX));
            // Cycle numbers run without gaps. A command may arrive while the cycle before it is
            // still open; that cycle then stays without an echo.
            if (cycle != NextCycle()) {
                Fail("command of cycle " + std::to_string(cycle) + " where cycle " +
                     std::to_string(NextCycle()) + " comes next");
            }
            Cycle next;
            next.number = cycle;
            next.command = Code(event);
            next.commandSeen = Text(event, "seen");
            next.commandUs = tUs;
            next.setup = std::move(pendingSetup_);
            next.where = Where();
            // The held-back changes were moved into the new cycle. A moved-from vector has no
            // promised content, so clearing it makes sure the next cycle starts with none.
            pendingSetup_.clear();
            trace_.cycles.push_back(std::move(next));
        } else if (type == "echo") {
            const uint64_t cycle = static_cast<uint64_t>(Integer(event, "cycle", 1, INT64_MAX));
            // The echo closes its cycle, so a second echo for the same cycle fails here.
            if (!CycleOpen() || trace_.cycles.back().number != cycle) {
                Fail("echo of cycle " + std::to_string(cycle) + ", which is not open");
            }
            Cycle& open = trace_.cycles.back();
            open.echo = Code(event);
            open.echoSeen = Text(event, "seen");
            open.echoLate = event.value("late", false) == true;
            open.echoUs = tUs;
        } else if (type == "end") {
            const std::string reason = Text(event, "reason");
            const int64_t cycles = Integer(event, "cycles", 0, INT64_MAX);
            // After cycles 1 to 20, NextCycle gives 21 and the line must say 20. A trace that
            // starts at cycle 1 and has no command must say 0.
            if (static_cast<uint64_t>(cycles) + 1 != NextCycle()) {
                Fail("the end line counts " + std::to_string(cycles) +
                     " cycles, but the lines before it end with cycle " +
                     std::to_string(NextCycle() - 1) + " (lines are missing)");
            }
            ended_ = true;
            trace_.endReason = reason;
        } else {
            Fail("unknown line type '" + type + "'");
        }
    }

    // Checks the change against the running block, applies it and files it under its cycle. The
    // block is already updated when the phase is tested, which does no harm because a failure
    // there ends the whole read.
    void TakeChange(const Json& event, int64_t tUs) {
        const uint64_t cycle = static_cast<uint64_t>(Integer(event, "cycle", 1, INT64_MAX));
        const std::string phase = Text(event, "phase");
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
        if (phase == "setup") {
            // While a cycle is open, a setup change of the next one says that the open cycle
            // went without an echo.
            if (cycle != NextCycle()) {
                Fail("setup change of cycle " + std::to_string(cycle) +
                     " where the setup of cycle " + std::to_string(NextCycle()) + " comes next");
            }
            pendingSetup_.push_back(std::move(change));
        } else if (phase == "answer") {
            // A change that comes after the echo of its cycle is rejected, since the cycle is
            // closed by then.
            if (!CycleOpen() || trace_.cycles.back().number != cycle) {
                Fail("answer change of cycle " + std::to_string(cycle) + ", which is not open");
            }
            trace_.cycles.back().answer.push_back(std::move(change));
        } else {
            Fail("unknown phase '" + phase + "' (setup or answer)");
        }
    }

  public:
    // Setup changes after the last command of the last piece.
    std::vector<Change> TakePending() { return std::move(pendingSetup_); }
    bool Ended() const { return ended_; }
    uint64_t FirstCycle() const { return firstCycle_; }
    // The cycles whose command is in this file.
    uint64_t Cycles() const { return NextCycle() - firstCycle_; }

  private:
    Trace& trace_;
    std::vector<int32_t>& block_;  // the block as the lines so far have it
    std::string file_;
    bool first_;
    bool last_;
    std::size_t line_ = 0;
    bool sawHeader_ = false;
    bool stateTaken_ = false;
    bool ended_ = false;
    // Used by NextCycle only while the trace has no cycle yet.
    uint64_t lastCycle_ = 0;
    uint64_t firstCycle_ = 1;  // of the header
    // Filled by the state lines of this piece; words that none of them names stay zero.
    std::vector<int32_t> state_ = std::vector<int32_t>(vekps::DataBlockWords, 0);
    std::vector<Change> pendingSetup_;  // setup changes of the next cycle, from earlier pieces too
};

// A piece as the index lists it.
struct ListedPiece {
    std::string path;
    uint64_t firstCycle = 1;
    bool complete = false;  // its end line is written
    uint64_t cycles = 0;    // of a complete piece: the cycles whose command is in it
};

// Checks only the form of the index. Whether the pieces match it is left to CheckListed, once each
// has been read. The order of the list is the order of reading.
std::vector<ListedPiece> PiecesOfFolder(const std::filesystem::path& folder) {
    const std::filesystem::path indexPath = folder / IndexFileName;
    const std::string where = indexPath.string();
    std::ifstream in(indexPath, std::ios::binary);
    if (!in) {
        throw Failure(where + ": cannot read the index of the pieces");
    }
    Json index;
    try {
        index = Json::parse(in);
    } catch (const Json::parse_error& e) {
        throw Failure(where + ": malformed index (" + e.what() + ")");
    }
    if (!index.is_object() || index.value("format", "") != IndexFormatName ||
        !index.contains("pieces") || !index["pieces"].is_array()) {
        throw Failure(where + ": not an index of trace pieces");
    }
    std::vector<ListedPiece> pieces;
    for (const Json& piece : index["pieces"]) {
        if (!piece.is_object() || !piece.contains("file") || !piece["file"].is_string()) {
            throw Failure(where + ": malformed index: a piece without a file name");
        }
        const std::string name = piece["file"].get<std::string>();
        // A piece is a plain file name beside the index, so separators of either style are refused
        // on every platform.
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
            throw Failure(where + ": malformed index: piece '" + name + "' is not in the folder");
        }
        ListedPiece listed;
        listed.path = (folder / name).string();
        const auto number = [&](const char* key) {
            const auto it = piece.find(key);
            // Negative numbers, fractions and strings are refused here, so the value is taken
            // without conversion.
            if (it == piece.end() || !it->is_number_unsigned()) {
                throw Failure(where + ": malformed index: piece '" + name + "' has no \"" + key +
                              "\" (a whole number)");
            }
            return it->get<uint64_t>();
        };
        const auto complete = piece.find("complete");
        if (complete == piece.end() || !complete->is_boolean()) {
            throw Failure(where + ": malformed index: piece '" + name +
                          "' has no \"complete\" (true or false)");
        }
        listed.firstCycle = number("first_cycle");
        listed.complete = complete->get<bool>();
        // The count is asked for only when the piece is complete; otherwise it stays 0 and
        // CheckListed returns before using it.
        if (listed.complete) {
            listed.cycles = number("cycles");
        }
        pieces.push_back(std::move(listed));
    }
    if (pieces.empty()) {
        throw Failure(where + ": the index lists no pieces");
    }
    return pieces;
}

// Whether a piece is what the index says of it. The recorder lists a piece once its header is
// written and calls it complete once its end line is, after which the next piece, if any, is
// listed with it in one write of the index. So every piece but the last is complete and ended
// with a split, and a last piece that is complete did not end with one: a recording that went
// on after it lost its later pieces.
void CheckListed(const ListedPiece& listed, const PieceReader& reader, const Trace& trace,
                 bool last, const std::string& index) {
    const std::string& file = listed.path;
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
    // Must come before the tests of endReason: only an end line in this piece makes
    // trace.endReason its own and not that of a piece before it.
    if (!reader.Ended()) {
        throw Failure(file +
                      ": the index says the piece is complete, but it has no end line (its "
                      "last lines are missing)");
    }
    // This count covers the piece alone, unlike the one in the end line: a piece with cycles 11 to
    // 20 counts 21 - 11 = 10.
    if (reader.Cycles() != listed.cycles) {
        throw Failure(file + ": holds " + std::to_string(reader.Cycles()) +
                      " cycles, but the index says " + std::to_string(listed.cycles));
    }
    if (!last && trace.endReason != "split") {
        throw Failure(file + ": ended (" + trace.endReason +
                      ") but is not the last piece of the index");
    }
    if (last && trace.endReason == "split") {
        throw Failure(index + ": the recording is incomplete: " + file +
                      " ends with a split, but the index lists no piece after it (the later "
                      "pieces are missing from the index)");
    }
}

}  // namespace

Trace ReadTrace(const std::string& path) {
    // With an error code the test does not throw. A path that does not exist counts as no folder,
    // and PieceReader::Read then reports that it cannot be read.
    std::error_code error;
    const bool folder = std::filesystem::is_directory(path, error);
    // A single file becomes a list of one piece. Its default values are not compared with
    // anything, as CheckListed runs only for a folder.
    const std::vector<ListedPiece> listed =
        folder ? PiecesOfFolder(path) : std::vector<ListedPiece>{ListedPiece{path}};
    const std::string index = (std::filesystem::path(path) / IndexFileName).string();
    Trace trace;
    std::vector<int32_t> block(vekps::DataBlockWords, 0);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const bool last = i + 1 == listed.size();
        // A piece that the index calls complete has all its lines, the last one too.
        PieceReader reader(trace, block, listed[i].path, i == 0,
                           last && !(folder && listed[i].complete), std::move(trace.trailing));
        reader.Read();
        // Only the last piece may end with an open cycle; a cycle does not continue across a
        // split. Setup changes for the next cycle may, and are passed on below.
        if (i + 1 < listed.size() && !trace.cycles.empty() && !trace.cycles.back().echo) {
            throw Failure(listed[i].path + ": ends inside cycle " +
                          std::to_string(trace.cycles.back().number) +
                          " but is not the last piece");
        }
        if (folder) {
            CheckListed(listed[i], reader, trace, last, index);
        }
        // The constructor of the next reader takes these over. What remains after the last piece
        // belongs to no recorded command and stays in the trace as trailing.
        trace.trailing = reader.TakePending();
        // A last piece that the index does not call complete is a recording that was stopped
        // abruptly, even when its end line made it to the file before the index was written.
        if (last && (!reader.Ended() || (folder && !listed[i].complete))) {
            // Otherwise an unfinished last piece would keep the "split" set by the end line of the
            // piece before it.
            trace.endReason.clear();
        }
    }
    for (const ListedPiece& piece : listed) {
        trace.files.push_back(piece.path);
    }
    // Printed once all pieces have passed their checks, and to stderr, so that it does not mix
    // with what the commands write to stdout.
    if (!trace.cutShort.empty()) {
        std::fprintf(stderr,
                     "vek-controller: note: %s: the last line is cut short (the recorder was "
                     "stopped while it wrote it) and is left out; the trace is read up to the "
                     "line before\n",
                     trace.cutShort.c_str());
    }
    return trace;
}

}  // namespace vekctl::trace
