// The trace reader: what the recorder writes reads back cycle by cycle, a folder of pieces
// reads as one recording, and a damaged or foreign trace is refused with its file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "controller/error.h"
#include "controller/trace/format.h"
#include "include/vekpslink/link_layout.h"
#include "support/test_support.h"

namespace vekps::test {
namespace {

using namespace vekctl::trace;
namespace fs = std::filesystem;

vekctl::Place ItemOf(const char* field, uint32_t entry = 0) {
    return vekctl::Place::Entry(*vekps::FindField(field), entry);
}

Change ChangeOf(vekctl::Place item, std::vector<int32_t> oldWords, std::vector<int32_t> newWords,
                int64_t tUs) {
    return Change{item, std::move(oldWords), std::move(newWords), tUs};
}

// A small trace as the recorder writes it: the block starts with SortStatus[4] at 7; cycle 1
// sets the vision count and gets the next bin word 2 and table entry 3 of NextDieTableA; cycle
// 2 has no echo (the recorder was killed).
std::vector<std::string> SmallTrace() {
    return {
        HeaderLine(HeaderInfo{1000, 1, 1, "2026-01-01T00:00:00Z"}),
        StateLine(ItemOf("SortStatus", 4), {7}),
        ChangeLine(ChangeOf(ItemOf("VisionAddressCount"), {0}, {3}, 10), 1, Phase::Setup),
        CommandLine(20, 1, 101, "event", true, nullptr),
        ChangeLine(ChangeOf(ItemOf("NextBin", 2), {0}, {43}, 30), 1, Phase::Answer),
        ChangeLine(ChangeOf(ItemOf("NextDieTableA", 3), {0, 0, 0, 0}, {1, 2, 3, 4}, 30), 1,
                   Phase::Answer),
        EchoLine(40, 1, 101, "event", true, nullptr),
        ChangeLine(ChangeOf(ItemOf("VisionAddressCount"), {3}, {5}, 50), 2, Phase::Setup),
        CommandLine(60, 2, 102, "code", false, "missed"),
    };
}

class TraceFormatTest : public testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = folder_.Path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string WriteLines(const std::string& name, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line;
        }
        return Write(name, text);
    }

    // The message of the Failure that reading gives.
    static std::string ErrorOf(const std::string& path) {
        try {
            ReadTrace(path);
        } catch (const vekctl::Failure& e) {
            return e.what();
        }
        return "(read without an error)";
    }

    ScopedFolder folder_;
};

TEST_F(TraceFormatTest, ReadsBackWhatTheRecorderWrites) {
    const Trace trace = ReadTrace(WriteLines("small.jsonl", SmallTrace()));
    EXPECT_EQ(trace.intervalUs, 1000);
    EXPECT_EQ(trace.initial[6182 + 4], 7);  // SortStatus[4], word 6186
    ASSERT_EQ(trace.cycles.size(), 2u);

    const Cycle& first = trace.cycles[0];
    EXPECT_EQ(first.number, 1u);
    EXPECT_EQ(first.command, 101);
    EXPECT_EQ(first.echo, 101);
    EXPECT_EQ(first.echoUs - first.commandUs, 20);
    ASSERT_EQ(first.setup.size(), 1u);
    EXPECT_EQ(first.setup[0].item.Text(), "VisionAddressCount");
    ASSERT_EQ(first.answer.size(), 2u);
    EXPECT_EQ(first.answer[0].item.Text(), "NextBin[2]");
    EXPECT_EQ(first.answer[1].item.Text(), "NextDieTableA[3]");
    EXPECT_EQ(first.answer[1].newWords, (std::vector<int32_t>{1, 2, 3, 4}));
    // Entry 3 of the table's columns: words 2072 + 512 c + 3.
    EXPECT_EQ(first.answer[1].item.Words(), (std::vector<uint32_t>{2075, 2587, 3099, 3611}));

    // A recorder that was killed leaves a trace without an end line, valid up to there.
    const Cycle& second = trace.cycles[1];
    EXPECT_FALSE(second.echo);
    EXPECT_EQ(second.commandSeen, CommandSeen::Code);
    EXPECT_FALSE(trace.endReason);
    EXPECT_EQ(trace.endUs, 60);
}

// A trace names the layout it was recorded with as the C header of the layout gives it, so that
// a system controller's own tools can tell whether a trace fits the block they know.
TEST_F(TraceFormatTest, AHeaderCarriesTheLayoutOfTheCHeader) {
    const std::string header = HeaderLine(HeaderInfo{1000, 1, 1, "2026-01-01T00:00:00Z"});
    for (const std::string& expected :
         {std::string("\"digest\":\"") + VEKPS_LAYOUT_DIGEST + "\"",
          "\"data_block_bytes\":" + std::to_string(VEKPS_DataMemory_BYTES),
          "\"control_block_bytes\":" + std::to_string(VEKPS_ControlMemory_BYTES)}) {
        EXPECT_NE(header.find(expected), std::string::npos) << expected << " in " << header;
    }
}

struct BadTrace {
    const char* name;
    std::size_t line;      // the line to replace (from 1), or past the end to append
    std::string text;      // what goes there
    const char* expected;  // part of the message, after "FILE:LINE: "
};

TEST_F(TraceFormatTest, RefusesADamagedOrForeignTraceWithItsLine) {
    std::string header = HeaderLine(HeaderInfo{1000, 1, 1, "x"});
    std::string otherLayout = header;
    otherLayout.replace(otherLayout.find(LayoutDigestText()), LayoutDigestText().size(),
                        "0x0123456789abcdef");
    const std::vector<BadTrace> cases = {
        {"another layout", 1, otherLayout, "recorded with another block layout"},
        {"another format", 1, "{\"type\":\"header\",\"format\":\"x\"}\n", "not a vekpslink trace"},
        {"not JSON", 3, "{\"type\":\"change\",\n", "malformed line: not JSON"},
        {"not an object", 3, "[1,2]\n", "malformed line: not a JSON object"},
        {"no header first", 1, SmallTrace()[3], "the first line must be the header"},
        {"unknown field", 3,
         "{\"type\":\"change\",\"t_us\":1,\"cycle\":1,\"phase\":\"setup\",\"field\":\"Nope\","
         "\"old\":[0],\"new\":[1]}\n",
         "unknown field 'Nope'"},
        {"entry outside the table", 3,
         "{\"type\":\"change\",\"t_us\":1,\"cycle\":1,\"phase\":\"setup\",\"field\":"
         "\"NextDieTableA\",\"entry\":512,\"old\":[0,0,0,0],\"new\":[1,1,1,1]}\n",
         "\"entry\" is out of range"},
        {"wrong number of words", 3,
         "{\"type\":\"change\",\"t_us\":1,\"cycle\":1,\"phase\":\"setup\",\"field\":"
         "\"NextBin\",\"entry\":0,\"old\":[0],\"new\":[1,2]}\n",
         "must be an array of 1 word(s)"},
        {"a word beyond 32 bits", 3,
         "{\"type\":\"change\",\"t_us\":1,\"cycle\":1,\"phase\":\"setup\",\"field\":"
         "\"AbortBinID\",\"old\":[0],\"new\":[4294967296]}\n",
         "not a 32-bit integer"},
        {"old words that do not follow", 8,
         ChangeLine(ChangeOf(ItemOf("VisionAddressCount"), {4}, {5}, 50), 2, Phase::Setup),
         "change of VisionAddressCount does not follow the lines before it"},
        {"a cycle out of turn", 9, CommandLine(60, 5, 102, "code", false, "missed"),
         "command of cycle 5 where cycle 2 comes next"},
        {"an echo with no open cycle", 8, EchoLine(45, 1, 101, "event", true, nullptr),
         "echo of cycle 1, which is not open"},
        {"an answer with no open cycle", 8,
         ChangeLine(ChangeOf(ItemOf("NextBin", 2), {43}, {44}, 50), 1, Phase::Answer),
         "answer change of cycle 1, which is not open"},
        {"an unknown line type", 5, "{\"type\":\"gossip\",\"t_us\":25}\n",
         "unknown line type 'gossip'"},
        {"a line after the end", 10, EndLine(70, 2, "stopped") + SmallTrace()[8],
         "a 'command' line after the end line"},
        {"an end line that counts other cycles", 10, EndLine(70, 3, "stopped"),
         "the end line counts 3 cycles, but the lines before it end with cycle 2"},
        {"a command without whole", 4,
         "{\"type\":\"command\",\"t_us\":20,\"cycle\":1,\"code\":101,\"seen\":\"event\"}\n",
         "malformed line: no \"whole\""},
        {"a reason that the format does not have", 7,
         "{\"type\":\"echo\",\"t_us\":40,\"cycle\":1,\"code\":101,\"seen\":\"event\","
         "\"whole\":false,\"why\":\"tired\"}\n",
         "unknown why 'tired'"},
        {"a whole line with a reason", 7,
         "{\"type\":\"echo\",\"t_us\":40,\"cycle\":1,\"code\":101,\"seen\":\"event\","
         "\"whole\":true,\"why\":\"missed\"}\n",
         "a whole line has no \"why\""},
        {"a fresh line out of turn", 8, FreshLine(45, 1),
         "fresh line before cycle 1 where cycle 2 comes next"},
        // A line that says one thing to the reader and another to whoever looks at it.
        {"a member given twice", 4,
         "{\"type\":\"command\",\"t_us\":20,\"cycle\":1,\"code\":101,\"code\":199,"
         "\"seen\":\"event\",\"whole\":true}\n",
         "malformed line: \"code\" is given twice in one object"},
        {"a member given twice, once with an escape", 4,
         "{\"type\":\"command\",\"t_us\":20,\"cycle\":1,\"code\":101,\"c\\u006fde\":199,"
         "\"seen\":\"event\",\"whole\":true}\n",
         "malformed line: \"code\" is given twice in one object"},
        {"a t_us that goes backwards", 7, EchoLine(5, 1, 101, "event", true, nullptr),
         "\"t_us\" 5 is before the line before it (30)"},
        {"a t_us of INT64_MAX", 9, CommandLine(INT64_MAX, 2, 102, "code", false, "missed"),
         "\"t_us\" 9223372036854775807 is out of range: more than 100 years after"},
        {"an end line before the last line of the link", 10, EndLine(59, 2, "stopped"),
         "\"t_us\" 59 is before the last line of the link (60)"},
        {"an interval of 0", 1, HeaderLine(HeaderInfo{0, 1, 1, "x"}),
         "\"interval_us\" 0 is out of range: the recorder looks every 50 to 1000000 us"},
    };
    for (const BadTrace& bad : cases) {
        std::vector<std::string> lines = SmallTrace();
        if (bad.line <= lines.size()) {
            lines[bad.line - 1] = bad.text;
        } else {
            lines.push_back(bad.text);
        }
        const std::string path = WriteLines("bad.jsonl", lines);
        // A line appended after an end line is reported where it stands.
        const std::size_t at = std::string(bad.name) == "a line after the end" ? 11 : bad.line;
        const std::string message = ErrorOf(path);
        EXPECT_NE(message.find(path + ":" + std::to_string(at) + ": "), std::string::npos)
            << bad.name << ": " << message;
        EXPECT_NE(message.find(bad.expected), std::string::npos) << bad.name << ": " << message;
    }
}

// Whether each handshake is whole, and where the link was fresh, read back as written; a
// version 1 trace, which says only how each handshake was seen, maps onto the same members.
TEST_F(TraceFormatTest, WholenessAndFreshLinesReadBackAndVersion1MapsOntoThem) {
    const Trace trace = ReadTrace(WriteLines(
        "whole.jsonl", {HeaderLine(HeaderInfo{1000, 1, 1, "x"}), FreshLine(0, 1),
                        CommandLine(10, 1, 101, "event", true, nullptr),
                        EchoLine(20, 1, 101, "event", false, "after-take", true),
                        CommandLine(30, 2, 102, "inferred", false, "missed"),
                        EchoLine(40, 2, 102, "event", true, "ignored when whole"), FreshLine(50, 3),
                        CommandLine(60, 3, 100, "event", false, "after-echo")}));
    EXPECT_EQ(trace.version, FormatVersion);
    EXPECT_EQ(trace.freshBefore, (std::vector<uint64_t>{1, 3}));
    ASSERT_EQ(trace.cycles.size(), 3u);
    const std::vector<std::tuple<bool, std::string, bool, std::string>> expected = {
        {true, "", false, "after-take"},
        {false, "missed", true, ""},
        {false, "after-echo", false, ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Cycle& cycle = trace.cycles[i];
        EXPECT_EQ(std::tie(cycle.commandWhole, cycle.commandWhy, cycle.echoWhole, cycle.echoWhy),
                  expected[i])
            << "cycle " << cycle.number;
    }
    EXPECT_TRUE(trace.cycles[0].echoLate);

    // Version 1: the same lines without whole; the block starts all zero.
    std::string version1 = HeaderLine(HeaderInfo{1000, 1, 1, "x"});
    version1.replace(version1.find("\"version\":3"), 11, "\"version\":1");
    const std::vector<std::string> lines = {
        version1,
        "{\"type\":\"command\",\"t_us\":10,\"cycle\":1,\"code\":101,\"seen\":\"event\"}\n",
        "{\"type\":\"echo\",\"t_us\":20,\"cycle\":1,\"code\":101,\"seen\":\"event\"}\n",
        "{\"type\":\"command\",\"t_us\":30,\"cycle\":2,\"code\":102,\"seen\":\"inferred\"}\n",
        "{\"type\":\"echo\",\"t_us\":40,\"cycle\":2,\"code\":102,\"seen\":\"event\"}\n"};
    const Trace old = ReadTrace(WriteLines("version1.jsonl", lines));
    EXPECT_EQ(old.version, 1);
    EXPECT_EQ(old.freshBefore, (std::vector<uint64_t>{1}));
    ASSERT_EQ(old.cycles.size(), 2u);
    EXPECT_TRUE(old.cycles[0].commandWhole && old.cycles[0].echoWhole);
    // An inferred command leaves its answer unknown too.
    EXPECT_FALSE(old.cycles[1].commandWhole || old.cycles[1].echoWhole);
    EXPECT_EQ(old.cycles[1].commandWhy, "version 1");
    // A block that did not start all zero is no fresh link; a fresh line is no word of version 1.
    std::vector<std::string> notFresh = lines;
    notFresh.insert(notFresh.begin() + 1, StateLine(ItemOf("AbortBinID"), {3}));
    EXPECT_TRUE(ReadTrace(WriteLines("version1b.jsonl", notFresh)).freshBefore.empty());
    notFresh.push_back(FreshLine(50, 3));
    EXPECT_NE(ErrorOf(WriteLines("version1c.jsonl", notFresh)).find("unknown line type 'fresh'"),
              std::string::npos);
}

// The change line, which the recorder makes by hand for speed, is the JSON library's compact
// text of the same object, for a word field, a record's word and a table entry.
TEST_F(TraceFormatTest, AChangeLineIsTheCompactJsonOfItsMembers) {
    const std::vector<std::pair<Change, nlohmann::ordered_json>> cases = {
        {ChangeOf(ItemOf("AbortBinID"), {0}, {INT32_MIN}, 7),
         {{"type", "change"},
          {"t_us", 7},
          {"cycle", 3},
          {"phase", "setup"},
          {"field", "AbortBinID"},
          {"old", {0}},
          {"new", {INT32_MIN}}}},
        {ChangeOf(ItemOf("NextDieTableA", 511), {1, -2, 3, 4}, {INT32_MAX, 0, -1, 9}, 123456789012),
         {{"type", "change"},
          {"t_us", 123456789012},
          {"cycle", 3},
          {"phase", "setup"},
          {"field", "NextDieTableA"},
          {"entry", 511},
          {"old", {1, -2, 3, 4}},
          {"new", {INT32_MAX, 0, -1, 9}}}},
    };
    for (const auto& [change, json] : cases) {
        EXPECT_EQ(ChangeLine(change, 3, Phase::Setup), json.dump() + "\n");
    }
    nlohmann::ordered_json answer = cases[0].second;
    answer["phase"] = "answer";
    EXPECT_EQ(ChangeLine(cases[0].first, 3, Phase::Answer), answer.dump() + "\n");
}

// A recorder stopped while the system took its last write leaves that line cut short: the
// trace is read up to the line before, and a note names the line.
TEST_F(TraceFormatTest, ALastLineCutShortIsLeftOutWithANote) {
    std::vector<std::string> lines = SmallTrace();
    lines.push_back(EchoLine(70, 2, 102, "event", true, nullptr).substr(0, 30));
    const std::string path = WriteLines("cut.jsonl", lines);
    testing::internal::CaptureStderr();
    const Trace trace = ReadTrace(path);
    // The reader prints nothing: the note is its caller's to show.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(trace.cutShort, path + ":10");
    ASSERT_EQ(trace.notes.size(), 1u);
    EXPECT_EQ(trace.notes[0].rfind(path + ":10: the last line is cut short", 0), 0u)
        << trace.notes[0];
    ASSERT_EQ(trace.cycles.size(), 2u);
    EXPECT_FALSE(trace.cycles[1].echo);
    EXPECT_FALSE(trace.endReason);

    // Only a last line: one cut short before other lines is a damaged trace.
    lines.push_back(EndLine(80, 2, "stopped"));
    const std::string damaged = WriteLines("damaged.jsonl", lines);
    EXPECT_NE(ErrorOf(damaged).find(damaged + ":10: malformed line"), std::string::npos);
}

TEST_F(TraceFormatTest, AnEmptyOrMissingTraceIsRefused) {
    EXPECT_NE(ErrorOf(Write("empty.jsonl", "")).find("empty trace"), std::string::npos);
    EXPECT_NE(ErrorOf(folder_.File("absent.jsonl")).find("cannot read the trace"),
              std::string::npos);
}

// Two pieces as the recorder splits them: each begins with a header and the block as it
// stood, and the cycles go on from one to the next.
std::vector<std::string> FirstPiece() {
    return {
        HeaderLine(HeaderInfo{1000, 1, 1, "x"}),
        ChangeLine(ChangeOf(ItemOf("AbortBinID"), {0}, {9}, 5), 1, Phase::Setup),
        CommandLine(10, 1, 101, "event", true, nullptr),
        EchoLine(20, 1, 101, "event", true, nullptr),
        EndLine(30, 1, "split"),
    };
}
std::vector<std::string> SecondPiece(int32_t abortBin, uint64_t firstCycle) {
    return {
        HeaderLine(HeaderInfo{1000, 2, firstCycle, "x"}),
        StateLine(ItemOf("AbortBinID"), {abortBin}),
        CommandLine(40, firstCycle, 102, "event", true, nullptr),
        EchoLine(50, firstCycle, 102, "event", true, nullptr),
        EndLine(60, firstCycle, "until-echo"),
    };
}

// An entry of the index as the recorder writes it: a piece that is not complete has no
// cycles and end yet. A piece begins when the one before it ended (the first at 0) unless
// startUs says otherwise.
struct Listed {
    const char* file;
    uint64_t firstCycle;
    bool complete;
    uint64_t cycles;
    int64_t endUs = 0;
    int64_t startUs = -1;
};

std::string IndexOf(const std::vector<Listed>& pieces) {
    std::string text = "{\"format\":\"vekpslink-trace-index\",\"version\":1,\"pieces\":[";
    int64_t ended = 0;
    for (const Listed& piece : pieces) {
        text += std::string(&piece == &pieces.front() ? "" : ",") + "{\"file\":\"" + piece.file +
                "\",\"first_cycle\":" + std::to_string(piece.firstCycle) +
                ",\"start_us\":" + std::to_string(piece.startUs >= 0 ? piece.startUs : ended) +
                ",\"complete\":" + (piece.complete ? "true" : "false");
        if (piece.complete) {
            text += ",\"cycles\":" + std::to_string(piece.cycles) +
                    ",\"end_us\":" + std::to_string(piece.endUs);
        }
        text += "}";
        ended = piece.endUs;
    }
    return text + "]}";
}

// FirstPiece ends at 30 and SecondPiece at 60.
const std::vector<Listed> BothPieces = {{"piece-0001.jsonl", 1, true, 1, 30},
                                        {"piece-0002.jsonl", 2, true, 1, 60}};

TEST_F(TraceFormatTest, AFolderOfPiecesReadsAsOneRecording) {
    WriteLines("piece-0001.jsonl", FirstPiece());
    WriteLines("piece-0002.jsonl", SecondPiece(9, 2));
    Write("index.json", IndexOf(BothPieces));
    const Trace trace = ReadTrace(folder_.Path().string());
    ASSERT_EQ(trace.cycles.size(), 2u);
    EXPECT_EQ(trace.cycles[1].number, 2u);
    EXPECT_EQ(trace.cycles[1].command, 102);
    EXPECT_EQ(trace.endReason, EndReason::UntilEcho);
    EXPECT_EQ(trace.files.size(), 2u);
    // The second piece alone starts from its own state lines.
    const Trace alone = ReadTrace(folder_.File("piece-0002.jsonl"));
    EXPECT_EQ(alone.initial[vekps::Field("AbortBinID").firstWord], 9);
}

TEST_F(TraceFormatTest, APieceThatDoesNotContinueTheOneBeforeIsRefused) {
    WriteLines("piece-0001.jsonl", FirstPiece());
    Write("index.json", IndexOf(BothPieces));

    WriteLines("piece-0002.jsonl", SecondPiece(9, 3));
    EXPECT_NE(ErrorOf(folder_.Path().string()).find("a piece is missing or out of order"),
              std::string::npos);
    WriteLines("piece-0002.jsonl", SecondPiece(8, 2));
    EXPECT_NE(ErrorOf(folder_.Path().string()).find("do not continue the piece before"),
              std::string::npos);
    Write("index.json", "{\"pieces\":[]}");
    EXPECT_NE(ErrorOf(folder_.Path().string()).find("not an index of trace pieces"),
              std::string::npos);
}

// A folder whose index does not agree with its pieces: the ways a recording can lose its end
// (pieces that the index does not list, lines that a piece lost) and an index that lists pieces
// in a way that the recorder never does.
struct FolderCase {
    const char* name;
    std::vector<std::string> second;  // the second piece's lines
    std::vector<Listed> index;
    const char* expected;  // part of the message
    // Text of the index replaced by other text, once; none when empty.
    std::string replace = {};
    std::string with = {};
    // The second piece is a symbolic link to a file of those lines outside the folder.
    bool secondALink = false;
};

TEST_F(TraceFormatTest, AFolderWhoseIndexDoesNotAgreeWithItsPiecesIsRefused) {
    std::vector<std::string> unended = SecondPiece(9, 2);
    unended.pop_back();
    std::vector<std::string> stopped = FirstPiece();
    stopped.back() = EndLine(30, 1, "stopped");
    std::vector<FolderCase> cases = {
        {"pieces after a split missing from the index",
         SecondPiece(9, 2),
         {{"piece-0001.jsonl", 1, true, 1, 30}},
         "the recording is incomplete: "},
        {"a complete piece without its end line", unended, BothPieces,
         "piece-0002.jsonl: the index says the piece is complete, but it has no end line"},
        {"a complete piece with other cycles",
         SecondPiece(9, 2),
         {{"piece-0001.jsonl", 1, true, 1, 30}, {"piece-0002.jsonl", 2, true, 5, 60}},
         "piece-0002.jsonl: holds 1 cycles, but the index says 5"},
        {"a piece not complete before another",
         SecondPiece(9, 2),
         {{"piece-0001.jsonl", 1, false, 0}, {"piece-0002.jsonl", 2, true, 1, 60, 30}},
         "piece-0001.jsonl is listed as not complete, but pieces follow it"},
        {"a piece that begins elsewhere than listed",
         SecondPiece(9, 2),
         {{"piece-0001.jsonl", 1, true, 1, 30}, {"piece-0002.jsonl", 3, true, 1, 60}},
         "piece-0002.jsonl: begins at cycle 2, but the index says 3"},
        // An index whose times lie about its pieces.
        {"a first piece that does not begin at 0",
         SecondPiece(9, 2),
         {{"piece-0001.jsonl", 1, true, 1, 30, 7}, {"piece-0002.jsonl", 2, true, 1, 60}},
         "index.json:1: piece 'piece-0001.jsonl' begins at start_us 7, but a recording begins "
         "at 0"},
        {"a piece that begins before the one before it ended",
         SecondPiece(9, 2),
         {{"piece-0001.jsonl", 1, true, 1, 30}, {"piece-0002.jsonl", 2, true, 1, 60, 10}},
         "index.json:1: piece 'piece-0002.jsonl' begins at start_us 10, but the piece before it "
         "ended at 30"},
        {"a piece whose end is not its end line's",
         SecondPiece(9, 2),
         {{"piece-0001.jsonl", 1, true, 1, 31}, {"piece-0002.jsonl", 2, true, 1, 60}},
         "index.json:1: piece 'piece-0001.jsonl' ends at end_us 31, but its end line says 30"},
        {"a piece that ends before it began",
         SecondPiece(9, 2),
         {{"piece-0001.jsonl", 1, true, 1, 30}, {"piece-0002.jsonl", 2, true, 1, 20}},
         "piece 'piece-0002.jsonl' ends at end_us 20, before it began (start_us 30)"},
        // An index that is not what it says.
        {"a count of 2^64", SecondPiece(9, 2), BothPieces,
         "piece 'piece-0002.jsonl': \"cycles\" 1.8446744073709552e+19 is out of range",
         "\"cycles\":1,\"end_us\":60", "\"cycles\":18446744073709551616,\"end_us\":60"},
        {"a member given twice", SecondPiece(9, 2), BothPieces,
         "index.json:1: malformed index: \"cycles\" is given twice in one object",
         "\"cycles\":1,\"end_us\":60", "\"cycles\":1,\"cycles\":2,\"end_us\":60"},
    };
#ifndef _WIN32
    cases.push_back({"a piece that is a link to a file outside the folder",
                     SecondPiece(9, 2),
                     BothPieces,
                     "piece-0002.jsonl: cannot read the trace: a symbolic link",
                     {},
                     {},
                     true});
#endif
    for (const FolderCase& bad : cases) {
        WriteLines("piece-0001.jsonl", FirstPiece());
        fs::remove(folder_.Path() / "piece-0002.jsonl");
        if (bad.secondALink) {
            const fs::path outside = folder_.Path().string() + "_outside.jsonl";
            WriteLines("../" + outside.filename().string(), bad.second);
            fs::create_symlink(outside, folder_.Path() / "piece-0002.jsonl");
        } else {
            WriteLines("piece-0002.jsonl", bad.second);
        }
        std::string index = IndexOf(bad.index);
        if (!bad.replace.empty()) {
            ASSERT_NE(index.find(bad.replace), std::string::npos) << bad.name;
            index.replace(index.find(bad.replace), bad.replace.size(), bad.with);
        }
        Write("index.json", index);
        const std::string message = ErrorOf(folder_.Path().string());
        EXPECT_NE(message.find(bad.expected), std::string::npos) << bad.name << ": " << message;
    }
    fs::remove(folder_.Path().string() + "_outside.jsonl");
    fs::remove(folder_.Path() / "piece-0002.jsonl");

    // A piece that ended otherwise than with a split cannot be followed by another.
    WriteLines("piece-0001.jsonl", stopped);
    WriteLines("piece-0002.jsonl", SecondPiece(9, 2));
    Write("index.json", IndexOf(BothPieces));
    EXPECT_NE(ErrorOf(folder_.Path().string()).find("ended (stopped) but is not the last piece"),
              std::string::npos);
    // An index that does not say which pieces are complete cannot be judged.
    Write("index.json",
          "{\"format\":\"vekpslink-trace-index\",\"version\":1,\"pieces\":[{\"file\":"
          "\"piece-0001.jsonl\",\"first_cycle\":1}]}");
    EXPECT_NE(ErrorOf(folder_.Path().string()).find("has no \"complete\""), std::string::npos);
}

// A last piece that the index does not call complete is a recording that was killed: read up
// to its last whole line, and never taken for one that ended cleanly, even when its end line
// made it to the file before the index.
TEST_F(TraceFormatTest, ALastPieceNotCompleteIsAKilledRecording) {
    std::vector<std::string> cut = SecondPiece(9, 2);
    cut.back() = cut.back().substr(0, 20);
    const std::vector<Listed> index = {{"piece-0001.jsonl", 1, true, 1, 30},
                                       {"piece-0002.jsonl", 2, false, 0}};
    for (const auto& second : {SecondPiece(9, 2), cut}) {
        WriteLines("piece-0001.jsonl", FirstPiece());
        WriteLines("piece-0002.jsonl", second);
        Write("index.json", IndexOf(index));
        testing::internal::CaptureStderr();
        const Trace trace = ReadTrace(folder_.Path().string());
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(trace.endReason) << vekctl::trace::Name(*trace.endReason);
        ASSERT_EQ(trace.cycles.size(), 2u);
        EXPECT_EQ(trace.cycles[1].echo, 102);
    }
    // The same piece called complete must have every line.
    Write("index.json", IndexOf(BothPieces));
    EXPECT_NE(ErrorOf(folder_.Path().string()).find("piece-0002.jsonl:5: truncated line"),
              std::string::npos)
        << ErrorOf(folder_.Path().string());
    // So must a piece that is not the last.
    WriteLines("piece-0001.jsonl", {FirstPiece()[0], FirstPiece()[1].substr(0, 20)});
    Write("index.json", IndexOf(index));
    EXPECT_NE(ErrorOf(folder_.Path().string()).find("piece-0001.jsonl:2: truncated line"),
              std::string::npos)
        << ErrorOf(folder_.Path().string());
}

}  // namespace
}  // namespace vekps::test

namespace vekps::test {
namespace {

// A journal's trace: a fresh Init, an item outside a cycle, a whole cycle and a lost one.
std::vector<std::string> JournalTrace() {
    HeaderInfo header{0, 1, 1, "x"};
    header.source = TraceSource::Journal;
    const auto item = [](JournalAccess access, const char* call, const char* field, uint32_t entry,
                         std::vector<int32_t> words, bool outside) {
        return JournalItem{access, call, ItemOf(field, entry), std::move(words), outside};
    };
    return {
        HeaderLine(header),
        FreshLine(1, 1),
        JournalItemLine(2, 1, item(JournalAccess::Read, "GetDiePitch", "DiePitch", 1, {5}, true)),
        CommandLine(3, 1, 101, "journal", true, nullptr),
        JournalItemLine(
            4, 1,
            item(JournalAccess::Write, "SetNextDie", "NextDieTableA", 2, {1, 2, 3, 4}, false)),
        EchoLine(5, 1, 101, "journal", true, nullptr),
        JoinedLine(6, 2),
        CommandLine(7, 2, 102, "journal", true, nullptr),
        EchoLine(8, 2, 102, "journal", false, "lost"),
        CloseLine(9),
    };
}

TEST_F(TraceFormatTest, AJournalsTraceReadsBackItsItemsCyclesAndPoints) {
    const Trace trace = ReadTrace(WriteLines("journal.jsonl", JournalTrace()));
    EXPECT_EQ(trace.source, TraceSource::Journal);
    EXPECT_EQ(trace.freshBefore, (std::vector<uint64_t>{1}));
    EXPECT_EQ(trace.joinedBefore, (std::vector<uint64_t>{2}));
    ASSERT_EQ(trace.cycles.size(), 2u);
    ASSERT_EQ(trace.cycles[0].journal.size(), 2u);
    EXPECT_TRUE(trace.cycles[0].journal[0].outside);
    EXPECT_EQ(trace.cycles[0].journal[0].item.Text(), "DiePitch[1]");
    EXPECT_EQ(trace.cycles[0].journal[1].words, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(AnswerKnown(trace.cycles[0]));
    EXPECT_FALSE(AnswerKnown(trace.cycles[1]));
    EXPECT_EQ(trace.cycles[1].echoWhy, "lost");
    const CodeCounts codes = CountCodes(trace);
    EXPECT_EQ(codes.commands, (std::map<int32_t, uint64_t>{{101, 1}, {102, 1}}));
    EXPECT_EQ(codes.echoes, (std::map<int32_t, uint64_t>{{101, 1}}));
    EXPECT_EQ(codes.echoesInferred, (std::map<int32_t, uint64_t>{{102, 1}}));
}

TEST_F(TraceFormatTest, AMalformedJournalsTraceIsRefusedWithItsLine) {
    const std::string read =
        "{\"type\":\"read\",\"t_us\":50,\"cycle\":1,\"call\":\"GetDiePitch\",\"field\":"
        "\"DiePitch\","
        "\"entry\":0,\"words\":[1]";
    const std::vector<BadTrace> cases = {
        {"an unknown call", 5,
         "{\"type\":\"read\",\"t_us\":4,\"cycle\":1,\"call\":\"GetNothing\",\"field\":"
         "\"DiePitch\",\"entry\":0,\"words\":[1]}\n",
         "unknown call 'GetNothing'"},
        {"a field that the call does not touch", 5,
         "{\"type\":\"read\",\"t_us\":4,\"cycle\":1,\"call\":\"GetDiePitch\",\"field\":"
         "\"AbortBinID\",\"words\":[1]}\n",
         "GetDiePitch does not touch AbortBinID"},
        {"a getter that writes", 5,
         "{\"type\":\"write\",\"t_us\":4,\"cycle\":1,\"call\":\"GetDiePitch\",\"field\":"
         "\"DiePitch\",\"entry\":0,\"words\":[1]}\n",
         "a write line of GetDiePitch, which only reads"},
        {"words that do not fit the item", 5,
         "{\"type\":\"read\",\"t_us\":4,\"cycle\":1,\"call\":\"GetDiePitch\",\"field\":"
         "\"DiePitch\",\"entry\":0,\"words\":[1,2]}\n",
         "must be an array of 1 word(s)"},
        {"a read outside a cycle without outside", 7, read + "}\n",
         "a read line of cycle 1, which is not open"},
        {"an outside item of another cycle", 7, read + ",\"outside\":true}\n",
         "an item outside a cycle, of cycle 1, where cycle 2 comes next"},
        {"a command seen by an observer", 4, CommandLine(3, 1, 101, "event", true, nullptr),
         "a command seen 'event' in a trace of source journal"},
        {"a change line", 5,
         ChangeLine(ChangeOf(ItemOf("NextBin", 2), {0}, {1}, 4), 1, Phase::Answer),
         "a change line in a trace of source journal"},
        {"a joined line out of turn", 7, JoinedLine(6, 1),
         "joined line before cycle 1 where cycle 2 comes next"},
    };
    for (const BadTrace& bad : cases) {
        std::vector<std::string> lines = JournalTrace();
        lines[bad.line - 1] = bad.text;
        const std::string path = WriteLines("bad.jsonl", lines);
        const std::string message = ErrorOf(path);
        EXPECT_NE(message.find(path + ":" + std::to_string(bad.line) + ": "), std::string::npos)
            << bad.name << ": " << message;
        EXPECT_NE(message.find(bad.expected), std::string::npos) << bad.name << ": " << message;
    }
    // An observer's trace has no journal lines, and its header names no other source.
    std::vector<std::string> observer = SmallTrace();
    observer.insert(observer.begin() + 2, read + "}\n");
    EXPECT_NE(ErrorOf(WriteLines("observer.jsonl", observer)).find("unknown line type 'read'"),
              std::string::npos);
}

}  // namespace
}  // namespace vekps::test
