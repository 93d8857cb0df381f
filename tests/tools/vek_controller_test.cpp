// vek-controller and the example path server, run as the programs they are: every bad input
// refused with its message and exit status and nothing changed; what `set` writes seen by the
// library's getters; `post --wait-echo`, scenarios and the demo against the example path server;
// blocks of other sizes judged by every subcommand that opens the link as Init judges them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "controller/compression.h"
#include "controller/input_file.h"
#include "controller/trace/format.h"
#include "exchange/block_words.h"
#include "rtapi.h"
#include "support/foreign_region.h"
#include "support/test_support.h"
#include "vekpslink.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vekps::test {
namespace {

// Both paths come from macros that the build must define as strings. The tests run the two
// programs as separate processes, so what they check is the exit status, the two output streams
// and the shared objects, not calls into the tool's code.
const std::string Tool = VEKPS_VEK_CONTROLLER;
const std::string PathServer = VEKPS_PATH_SERVER;

// Waits for the tool to finish and hands back exit code, standard output and standard error apart.
// The tool finds the link through RTAPI_NAMESPACE in the environment, so a ScopedNamespace must be
// in force before the call. The 30 s default is ample for commands with their own short time-outs;
// the 300-cycle demo passes 120000 instead.
ProgramResult Vek(const std::vector<std::string>& args, int timeoutMs = 30000) {
    return RunProgram(Tool, args, timeoutMs);
}

// Both blocks as the controller maps them, raw words.
class LinkMapping {
  public:
    // Opens the two blocks by name and never creates them, so the link must exist before a
    // LinkMapping is made. A block that cannot be opened leaves its word pointer null, which Valid
    // reports.
    LinkMapping() {
        void* address = nullptr;
        data_ =
            RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, "VEK_DATA_PS_SHM", &address);
        dataWords_ = static_cast<int32_t*>(address);
        // Cleared between the two opens, so that a failed open of the control block cannot leave
        // the data block's address behind for controlWords_.
        address = nullptr;
        control_ =
            RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, "VEK_PS_SHM", &address);
        controlWords_ = static_cast<int32_t*>(address);
    }
    // The object owns both handles, and the word pointers are dead once they are closed. Keep one
    // owner for each mapping: a copy would close the same handles again, which is why the fixture
    // builds its mapping in place with emplace.
    ~LinkMapping() {
        RtCloseHandle(data_);
        RtCloseHandle(control_);
    }
    // Must hold before Word, Store, ControlWord or Snapshot is called, since those dereference the
    // pointers without a check.
    bool Valid() const { return dataWords_ != nullptr && controlWords_ != nullptr; }
    // The load is atomic because other processes, and the library in this one, may store to the
    // same word at the same time. The index counts 32-bit words from the start of the data block
    // and is not checked; it must lie in 0 to BlockWords - 1.
    int32_t Word(int32_t w) const { return std::atomic_ref<int32_t>(dataWords_[w]).load(); }
    void Store(int32_t w, int32_t value) const {
        std::atomic_ref<int32_t>(dataWords_[w]).store(value);
    }
    // Takes 0 to 3, the four words of the 16-byte control block. Word 2 is CommandCode and word 3
    // is EchoCode, as the layout rows checked in DumpShowsFieldsTablesAndEvents show.
    int32_t ControlWord(int32_t w) const {
        return std::atomic_ref<int32_t>(controlWords_[w]).load();
    }
    // Puts the data words first and the control words last. WatchJsonSeesEveryCommandAndEverySet
    // relies on that order when it leaves the last four out of its comparison. The words are
    // loaded one after another, so two snapshots can only be compared word for word when nobody
    // writes while they are taken.
    std::vector<int32_t> Snapshot() const {
        std::vector<int32_t> words;
        for (int32_t w = 0; w < words::BlockWords; ++w) {
            words.push_back(Word(w));
        }
        for (int32_t w = 0; w < 4; ++w) {
            words.push_back(ControlWord(w));
        }
        return words;
    }

  private:
    RtHandle data_ = nullptr;
    RtHandle control_ = nullptr;
    int32_t* dataWords_ = nullptr;
    int32_t* controlWords_ = nullptr;
};

std::filesystem::path WriteFile(const ScopedFolder& folder, const std::string& name,
                                const std::string& text) {
    const auto path = folder.Path() / (name + ".txt");
    std::ofstream(path) << text;
    return path;
}

// A link held open by this process through the library, with every data word set to a
// pattern, so that any word a refused command touched would show.
class VekControllerTest : public ::testing::Test {
  protected:
    // The order matters: Init makes the link, and only then can the mapping open it. The pattern
    // goes in last, because Init would zero it. A failed assertion here keeps the test body from
    // running on null pointers.
    void SetUp() override {
        Init();
        mapping_.emplace();
        ASSERT_TRUE(mapping_->Valid());
        // Word w becomes 0x3C000000 with w in its low bits, so word 5 holds 0x3C000005. Neighbours
        // differ, so a value copied to the wrong word shows as clearly as one overwritten. The
        // control block gets no pattern and stays as Init left it.
        for (int32_t w = 0; w < words::BlockWords; ++w) {
            mapping_->Store(w, static_cast<int32_t>(0x3C000000u | static_cast<uint32_t>(w)));
        }
    }
    void TearDown() override { Close(); }

    // Declared before mapping_ and therefore destroyed after it: the mapping closes its handles
    // while the namespace still stands. It is also constructed before SetUp runs, so Init makes
    // its objects in this namespace.
    ScopedNamespace namespace_;
    std::optional<LinkMapping> mapping_;  // made once Init has made the link
};

// One command line that must fail. The message is a part to be found anywhere in standard error;
// the start of the line is checked separately from the subcommand's name.
struct RefusedCase {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
};

// The subcommand an error names: "get", or "trace info" for a nested one.
std::string SubcommandOf(const std::vector<std::string>& args) {
    // Needs at least one argument. {"trace", "info", "x"} gives "trace info", {"trace"} alone
    // gives "trace", and {"get", "AbortBinID"} gives "get".
    return args[0] == "trace" && args.size() > 1 ? args[0] + " " + args[1] : args[0];
}

TEST_F(VekControllerTest, RefusesBadInputAndChangesNothing) {
    const ScopedFolder folder;
    const auto malformed =
        WriteFile(folder, "malformed", "post 101\n# fine so far\nexpect NextDie 1 2\n");
    const auto unforced = WriteFile(folder, "unforced", "set NextDieTableA[0] 1 2 3 4\n");
    const auto unknown = WriteFile(folder, "unknown", "frobnicate 1\n");
    const RefusedCase cases[] = {
        {{"get", "NoSuchField"}, 2, "unknown field 'NoSuchField' (`vek-controller layout`"},
        {{"get", "NextDei"}, 2, "unknown field 'NextDei' (did you mean NextDie?)"},
        {{"get", "nextbinready"}, 2, "(did you mean NextBinReady?)"},
        {{"dump", "--field", "echocode"}, 2, "(did you mean EchoCode?)"},
        {{"set", "SortStatu[0]", "1"}, 2, "(did you mean SortStatus?)"},
        {{"get", "SortStatus[14]"}, 2, "SortStatus: index '14' outside 0..13"},
        {{"get", "AbortBinID[0]"}, 2, "AbortBinID is one word and takes no index"},
        {{"get", "NextDieTableA[-1]"}, 2, "index '-1' outside 0..511"},
        {{"set", "VisionAddressTable[512]", "1", "2", "3", "4"}, 2, "index '512' outside 0..511"},
        {{"set", "VisionAddressTable[0]", "1", "2", "3"}, 2, "takes 4 values, not 3"},
        {{"set", "SortStatus", "1", "2"}, 2, "SortStatus takes 14 values, not 2"},
        {{"set", "VisionAddressTable", "1"}, 2, "VisionAddressTable is a table"},
        {{"set", "AbortBinID", "2147483648"}, 2, "not a 32-bit integer"},
        {{"set", "AbortBinID", "-2147483649"}, 2, "not a 32-bit integer"},
        {{"set", "AbortBinID", "0x100000000"}, 2, "not a 32-bit word"},
        {{"set", "AbortBinID", "12abc"}, 2, "'12abc': not a 32-bit integer"},
        {{"set", "AbortBinID", "0x"}, 2, "not a 32-bit integer"},
        {{"set", "NextDie", "1", "2", "3", "4"},
         2,
         "NextDie is written by the path server (--force writes it anyway)"},
        {{"set", "NextDieReady", "1"},
         2,
         "NextDieReady is set by the path server; the controller "
         "only clears it to 0 (--force writes it anyway)"},
        {{"set", "CommandCode", "5"}, 2, "CommandCode is a word of the control block"},
        {{"set", "--force", "EchoCode", "5"}, 2, "EchoCode is a word of the control block"},
        {{"set", "Reserved2053", "1"}, 2, "Reserved2053 is reserved (--force writes it anyway)"},
        {{"post", "abc"}, 2, "'abc': not a 32-bit integer"},
        {{"post", "1", "--json"}, 2, "--json goes with --wait-echo or --repost"},
        {{"post", "1", "--repost", "0"}, 2, "--repost: '0' is not a whole number from 1 to"},
        // CLI11's own refusals, in the tool's words.
        {{"post"}, 2, "post: CODE is missing (see --help)"},
        {{"post", "1", "2"}, 2, "post: unexpected argument '2' (see --help)"},
        {{"get", "AbortBinID", "--bogus"}, 2, "get: unexpected argument '--bogus'"},
        {{"trace", "info"}, 2, "trace info: FILE is missing"},
        {{"layout", "--json", "--markdown"}, 2, "layout: --json excludes --markdown"},
        {{"status", "--bogus"}, 2, "status: unexpected argument '--bogus'"},
        {{"dump", "--field", "Nope"}, 2, "unknown field 'Nope'"},
        {{"frobnicate"}, 2, "vek-controller: frobnicate: no such subcommand"},
        {{"run", malformed.string()}, 2, ":3: NextDie takes 4 values, not 2"},
        {{"run", unforced.string()},
         2,
         ":1: NextDieTableA is written by the path server (--force writes it anyway)"},
        {{"run", unknown.string()},
         2,
         ":1: cannot read 'frobnicate' with 1 argument (post, expect-echo, set, expect, "
         "wait-ready, sleep; see run --help)"},
        {{"run", "/no/such/scenario"}, 2, "cannot open the scenario"},
        {{"record", "/no/such/folder", "--max-size", "64k"},
         2,
         "record: --max-size 65536 is too small: a piece begins with a header and the state of "
         "the block, which can take"},
    };
    const std::vector<int32_t> before = mapping_->Snapshot();
    for (const RefusedCase& refused : cases) {
        SCOPED_TRACE(refused.args[0] + " " + (refused.args.size() > 1 ? refused.args[1] : ""));
        const ProgramResult result = Vek(refused.args);
        EXPECT_EQ(result.exitCode, refused.exitCode);
        EXPECT_NE(result.error.find(refused.message), std::string::npos) << result.error;
        const std::string prefix = "vek-controller: " + SubcommandOf(refused.args) + ": ";
        EXPECT_EQ(result.error.rfind(prefix, 0), 0u) << result.error;
        EXPECT_EQ(result.error.find(prefix, 1), std::string::npos) << "once: " << result.error;
        EXPECT_EQ(result.error.find('\n'), result.error.size() - 1) << "one line: " << result.error;
        EXPECT_TRUE(result.output.empty()) << result.output;
    }
    EXPECT_EQ(mapping_->Snapshot(), before);
}

// ---- Hostile files and arguments out of range: refused before anything is opened

namespace fs = std::filesystem;

// Whether any of the link's four objects exists in the current namespace.
bool AnyLinkObjectExists() {
    // The probes only open by name, so asking cannot create what it asks about. A handle that does
    // open is closed before the answer is given, so the probe does not become a holder of the
    // link.
    for (const char* name : {"VEK_PS_SHM", "VEK_DATA_PS_SHM"}) {
        void* address = nullptr;
        if (const RtHandle handle = RtOpenSharedMemoryA(RT_SHM_MAP_READ, 0, name, &address)) {
            RtCloseHandle(handle);
            return true;
        }
    }
    for (const char* name : {"VEK_SYS_TO_PS_EVENT", "VEK_PS_TO_SYS_EVENT"}) {
        if (const RtHandle handle = RtOpenEventA(0, 0, name)) {
            RtCloseHandle(handle);
            return true;
        }
    }
    return false;
}

// The field's name must be one that FindField knows, because the result is dereferenced without a
// check. entry counts from 0: TraceItem("NextBin", 2) is NextBin[2], and a field of one word takes
// the default.
vekctl::Place TraceItem(const char* field, uint32_t entry = 0) {
    return vekctl::Place::Entry(*vekps::FindField(field), entry);
}

// A whole trace as the recorder writes it, one cycle: line 1 the header, 2 a state line, 3 a
// setup change, 4 the command, 5 an answer change, 6 the echo, 7 the end.
std::vector<std::string> GoodTrace() {
    namespace t = vekctl::trace;
    // Each line function ends its own line, and the times rise from 10 to 50 within cycle 1. The
    // hostile cases name these lines by number, so a line added or moved here shifts the numbers
    // they expect. The state line in place of a fresh one says that the link was already in use,
    // which is why a plain replay of this trace finds nothing to judge.
    return {
        t::HeaderLine(t::HeaderInfo{1000, 1, 1, "2026-01-01T00:00:00Z"}),
        t::StateLine(TraceItem("AbortBinID"), {5}),
        t::ChangeLine(t::Change{TraceItem("VisionAddressCount"), {0}, {3}, 10}, 1, t::Phase::Setup),
        t::CommandLine(20, 1, 101, "event", true, nullptr),
        t::ChangeLine(t::Change{TraceItem("NextBin", 2), {0}, {43}, 30}, 1, t::Phase::Answer),
        t::EchoLine(40, 1, 101, "event", true, nullptr),
        t::EndLine(50, 1, "stopped"),
    };
}

// Adds no separator: each element has to bring its own line break, or two lines would run together
// and the numbers after them would be off by one.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

// The good trace with line `line` (from 1) made over by `edit`.
template <typename Edit>
std::string Damaged(std::size_t line, Edit edit) {
    // line must be 1 to 7. edit receives the line with its line break still on it, so an edit that
    // assigns a whole new text has to put the break back, as the cases with nesting and garbage
    // do.
    std::vector<std::string> lines = GoodTrace();
    edit(lines[line - 1]);
    return Joined(lines);
}

// The good trace with one word of line `line` replaced.
std::string Replaced(std::size_t line, const std::string& from, const std::string& to) {
    return Damaged(line, [&](std::string& text) {
        const std::size_t at = text.find(from);
        // An assertion inside a lambda leaves only the lambda, so the trace would go on undamaged,
        // but the test is already marked as failed. Without this check, a change in how the
        // recorder spells a line could turn a case into a test of a good trace.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    });
}

std::string IndexOf(const std::string& pieces) {
    return "{\n  \"format\": \"vekpslink-trace-index\",\n  \"version\": 1,\n  \"pieces\": [\n" +
           pieces + "\n  ]\n}\n";
}

// One file or folder that a case makes in its own folder.
struct Entry {
    // Only Text uses the text member. A Fifo or a Folder is made from its name alone, and Text is
    // the default.
    enum Kind { Text, Fifo, Folder };
    std::string name;
    Kind kind = Text;
    std::string text;
};

// where carries a line number when the trouble is found at a position in the text, and only the
// file's name when the file as a whole cannot be used, such as a directory, a FIFO or an index
// that is too large. The exit code is 1 for a trace or an index and 2 for a scenario, which counts
// as a usage error.
struct HostileCase {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::string> args;  // "{}" stands for the case's folder (InFolder)
    std::string where;              // FILE or FILE:LINE the message begins with, "{}" as above
    int exitCode;
    std::string message;
};

// "{}" as the case's folder, "{}/NAME" as a file in it, joined the way the tool joins a folder
// and the name of its index or a piece.
std::string InFolder(const std::string& text, const fs::path& folder) {
    if (text == "{}") {
        return folder.string();
    }
    // Only a placeholder at the start counts, and substr(3) drops its three characters "{}/".
    // "{}/s.txt" becomes s.txt in the folder, while "replay" or "/dev/zero" passes through
    // unchanged.
    if (text.rfind("{}/", 0) == 0) {
        return (folder / text.substr(3)).string();
    }
    return text;
}

// Read as binary, so the bytes compare exactly with what was written. A file that does not exist
// or cannot be opened gives an empty string, which the waiting loops use to mean that a started
// program has printed nothing yet.
std::string ContentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VekControllerInput, HostileFilesAreRefusedWithTheirLineAndNothingIsCreated) {
    ScopedNamespace ns;
    const std::string tooLong = std::string(vekctl::MaxLineBytes + 1, 'a');
    const std::string digits(100000, '7');
    const std::string piece =
        "    {\"file\": \"piece-0001.jsonl\", \"first_cycle\": 1, \"start_us\": 0, "
        "\"complete\": false}";
    std::vector<HostileCase> cases = {
        // Traces and pieces.
        {"a line longer than 16 MiB",
         {{"trace.jsonl", Entry::Text, GoodTrace()[0] + "{\"type\":\"" + tooLong + "\"}\n"}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl:2",
         1,
         "line longer than 16 MiB"},
        {"nesting without end",
         {{"trace.jsonl", Entry::Text,
           Damaged(2, [](std::string& t) { t = std::string(1000000, '[') + "\n"; })}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl:2",
         1,
         "nested deeper than 8"},
        {"an escape sequence for a field name",
         {{"trace.jsonl", Entry::Text, Replaced(2, "\"AbortBinID\"", "\"\\u001b[2J\\u009b1m\"")}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl:2",
         1,
         "unknown field '\\x1b[2J\\xc2\\x9b1m'"},
        {"an unknown command seen",
         {{"trace.jsonl", Entry::Text, Replaced(4, "\"event\"", "\"psychic\"")}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl:4",
         1,
         "unknown seen 'psychic' (event, code, inferred or journal)"},
        {"an echo seen as a command is",
         {{"trace.jsonl", Entry::Text, Replaced(6, "\"event\"", "\"inferred\"")}},
         {"trace", "info", "{}/trace.jsonl"},
         "{}/trace.jsonl:6",
         1,
         "unknown seen 'inferred' (event, overlapped, code, missed or journal)"},
        {"an unknown reason",
         {{"trace.jsonl", Entry::Text, Replaced(7, "\"stopped\"", "\"bored\"")}},
         {"trace", "show", "{}/trace.jsonl"},
         "{}/trace.jsonl:7",
         1,
         "unknown reason 'bored'"},
        {"an unknown phase",
         {{"trace.jsonl", Entry::Text, Replaced(3, "\"setup\"", "\"later\"")}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl:3",
         1,
         "unknown phase 'later' (setup or answer)"},
        {"a seen that is no string",
         {{"trace.jsonl", Entry::Text, Replaced(4, "\"event\"", "7")}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl:4",
         1,
         "\"seen\" is not a string"},
        {"a late that is a number",
         {{"trace.jsonl", Entry::Text, Replaced(6, "\"seen\"", "\"late\":1,\"seen\"")}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl:6",
         1,
         "\"late\" is not true or false"},
        {"a code of 100,000 digits",
         {{"trace.jsonl", Entry::Text, Replaced(4, "101", digits)}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl:4",
         1,
         "malformed line: number overflow"},
        {"a line of garbage",
         {{"trace.jsonl", Entry::Text,
           Damaged(5,
                   [&](std::string& t) { t = "{\"type\":" + std::string(100000, 'x') + "\n"; })}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl:5",
         1,
         "malformed line: not JSON (at byte "},
        {"a directory as a piece",
         {{"index.json", Entry::Text,
           IndexOf("    {\"file\": \"sub\", \"first_cycle\": 1, \"start_us\": 0, "
                   "\"complete\": false}")},
          {"sub", Entry::Folder, ""}},
         {"replay", "{}"},
         "{}/sub",
         1,
         "cannot read the trace: a directory, not a regular file"},
        // The index of a folder of pieces.
        {"an index larger than 16 MiB",
         {{"index.json", Entry::Text, IndexOf(piece) + tooLong}},
         {"replay", "{}"},
         "{}/index.json",
         1,
         "larger than 16 MiB"},
        {"an index that is not JSON on its fifth line",
         {{"index.json", Entry::Text, IndexOf(piece + ",\n    }")}},
         {"replay", "{}"},
         "{}/index.json:6",
         1,
         "malformed index: not JSON (at byte "},
        {"an index whose format is a number",
         {{"index.json", Entry::Text, "\n{\"format\": 1, \"pieces\": []}\n"}},
         {"trace", "info", "{}"},
         "{}/index.json:2",
         1,
         "not an index of trace pieces"},
        {"a piece without a file name",
         {{"index.json", Entry::Text, IndexOf(piece + ",\n    {\"first_cycle\": 2}")}},
         {"replay", "{}"},
         "{}/index.json:6",
         1,
         "a piece without a file name"},
        {"a piece named by an escape sequence",
         {{"index.json", Entry::Text, IndexOf("    {\"file\": \"\\u001b]0;owned\\u0007\"}")}},
         {"trace", "info", "{}"},
         "{}/index.json:5",
         1,
         "piece '\\x1b]0;owned\\x07' is not in the folder"},
        // Scenarios: a usage error, found before the link is opened.
        {"a directory as the scenario",
         {},
         {"run", "{}"},
         "{}",
         2,
         "cannot open the scenario: a directory, not a regular file"},
        {"a scenario that does not exist",
         {},
         {"run", "{}/absent.txt"},
         "{}/absent.txt",
         2,
         "cannot open the scenario: "},
        {"a scenario line longer than 16 MiB",
         {{"s.txt", Entry::Text, "post 1\n" + tooLong + "\n"}},
         {"run", "{}/s.txt"},
         "{}/s.txt:2",
         2,
         "line longer than 16 MiB"},
        {"a code of 100,000 digits in a scenario",
         {{"s.txt", Entry::Text, "# one\npost " + digits + "\n"}},
         {"run", "{}/s.txt"},
         "{}/s.txt:2",
         2,
         "'" + digits.substr(0, 40) + "...': not a 32-bit integer"},
        {"an escape sequence in a scenario",
         {{"s.txt", Entry::Text, "\x1b[31mpost 1\n"}},
         {"run", "{}/s.txt"},
         "{}/s.txt:1",
         2,
         "cannot read '\\x1b[31mpost' with 1 argument"},
        {"an escape sequence in a scenario's field",
         {{"s.txt", Entry::Text, "set \x1b]0;x\aAbortBinID 1\n"}},
         {"run", "{}/s.txt"},
         "{}/s.txt:1",
         2,
         "unknown field '\\x1b]0;x\\x07AbortBinID'"},
    };
    // Compressed traces: a bomb that decodes to one endless line, a unit cut short in its
    // header, garbage after the magic number.
    for (const vekctl::Compression compression :
         {vekctl::Compression::Zstd, vekctl::Compression::Gzip}) {
        const std::string name = std::string("trace") + vekctl::Extension(compression);
        const std::string file = "{}/" + name;
        const std::string unit = vekctl::Built(compression)
                                     ? vekctl::CompressUnit(compression, GoodTrace()[0])
                                     : std::string();
        if (!vekctl::Built(compression)) {
            cases.push_back({"a compression this build lacks",
                             {{name, Entry::Text, "\x28\xb5\x2f\xfd and more"}},
                             {"trace", "info", file},
                             file,
                             1,
                             "which this build does not read"});
            continue;
        }
        cases.push_back(
            {"a bomb of one endless line",
             {{name, Entry::Text,
               vekctl::CompressUnit(compression,
                                    GoodTrace()[0] + std::string(vekctl::MaxLineBytes + 1, 'a'))}},
             {"trace", "info", file},
             file + ":2",
             1,
             "line longer than 16 MiB"});
        cases.push_back({"a unit cut short in its header",
                         {{name, Entry::Text, unit.substr(0, 5)}},
                         {"replay", file},
                         file + ":1",
                         1,
                         "truncated compressed data"});
        cases.push_back({"garbage after the magic number",
                         {{name, Entry::Text, unit.substr(0, 4) + std::string(40, '\x7f')}},
                         {"trace", "show", file},
                         file + ":1",
                         1,
                         std::string("damaged ") + vekctl::Name(compression) + " data near byte"});
    }
#if !defined(_WIN32)
    // A read from a FIFO without a writer would block for ever.
    const std::vector<HostileCase> special = {
        {"a FIFO as the trace",
         {{"trace.jsonl", Entry::Fifo, ""}},
         {"replay", "{}/trace.jsonl"},
         "{}/trace.jsonl",
         1,
         "cannot read the trace: a FIFO, not a regular file"},
        {"a FIFO as a piece",
         {{"index.json", Entry::Text, IndexOf(piece)}, {"piece-0001.jsonl", Entry::Fifo, ""}},
         {"trace", "show", "{}"},
         "{}/piece-0001.jsonl",
         1,
         "a FIFO, not a regular file"},
        {"a FIFO as the index",
         {{"index.json", Entry::Fifo, ""}},
         {"replay", "{}"},
         "{}/index.json",
         1,
         "cannot read the index of the pieces: a FIFO, not a regular file"},
        {"a device as the trace",
         {},
         {"replay", "/dev/zero"},
         "/dev/zero",
         1,
         "cannot read the trace: a device, not a regular file"},
        {"a FIFO as the scenario",
         {{"s.txt", Entry::Fifo, ""}},
         {"run", "{}/s.txt"},
         "{}/s.txt",
         2,
         "cannot open the scenario: a FIFO, not a regular file"},
    };
    cases.insert(cases.end(), special.begin(), special.end());
#endif
    const ScopedFolder scoped;
    const fs::path& root = scoped.Path();
    int number = 0;
    for (const HostileCase& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        const fs::path folder = root / std::to_string(++number);
        fs::create_directories(folder);
        for (const Entry& entry : hostile.entries) {
            const fs::path path = folder / entry.name;
            if (entry.kind == Entry::Text) {
                std::ofstream(path, std::ios::binary) << entry.text;
            } else if (entry.kind == Entry::Folder) {
                fs::create_directory(path);
            } else {
#if !defined(_WIN32)
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
            }
        }
        std::vector<std::string> args;
        for (const std::string& arg : hostile.args) {
            args.push_back(InFolder(arg, folder));
        }
        const ProgramResult result = Vek(args);
        EXPECT_EQ(result.exitCode, hostile.exitCode);
        const std::string begins = "vek-controller: " + SubcommandOf(hostile.args) + ": " +
                                   InFolder(hostile.where, folder) + ": ";
        EXPECT_EQ(result.error.rfind(begins, 0), 0u) << result.error.substr(0, 300);
        EXPECT_NE(result.error.find(hostile.message), std::string::npos)
            << result.error.substr(0, 300);
        // One short line, with nothing in it that a terminal would act on.
        EXPECT_EQ(result.error.find('\n'), result.error.size() - 1) << result.error.substr(0, 300);
        EXPECT_LT(result.error.size(), begins.size() + 300) << result.error.substr(0, 300);
        EXPECT_TRUE(std::none_of(result.error.begin(), result.error.end() - 1, [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) << result.error.substr(0, 300);
        EXPECT_TRUE(result.output.empty()) << result.output.substr(0, 300);
        EXPECT_FALSE(AnyLinkObjectExists());
        for (const Entry& entry : hostile.entries) {
            if (entry.kind == Entry::Text) {
                EXPECT_TRUE(ContentOf(folder / entry.name) == entry.text) << entry.name;
            }
        }
    }
}

// Unlike the placeholders of HostileCase, these must be a whole argument; nothing is replaced
// inside a longer one.
struct OutOfRangeCase {
    std::vector<std::string> args;  // "{trace}" and "{new}" stand for a good trace and a new file
    int exitCode;
    std::string message;
};

TEST(VekControllerInput, ArgumentsOutOfRangeAreRefusedAndNothingIsCreated) {
    ScopedNamespace ns;
    const ScopedFolder scoped;
    const fs::path& root = scoped.Path();
    const std::string trace = (root / "good.jsonl").string();
    std::ofstream(trace, std::ios::binary) << Joined(GoodTrace());
    const std::string fresh = (root / "new.jsonl").string();
    const std::string ms = "is not a whole number from 1 to 86400000";
    const std::string cycle = "is not a whole number from 1 to 9223372036854775807";
    std::vector<OutOfRangeCase> cases = {
        {{"post", "1", "--wait-echo", "--timeout", "4294967295"}, 2, "'4294967295' " + ms},
        {{"post", "1", "--wait-echo", "--timeout", "0"}, 2, "'0' " + ms},
        {{"post", "1", "--timeout", "-1"}, 2, "'-1' " + ms},
        {{"post", "1", "--timeout", "1e3"}, 2, "'1e3' " + ms},
        // Long, but within the 32,767 characters of a Windows command line.
        {{"post", std::string(20000, '9')}, 2, "...': not a 32-bit integer"},
        {{"demo", "--start-timeout", "0"}, 2, "'0' " + ms},
        {{"demo", "--timeout", "86400001"}, 2, "'86400001' " + ms},
        {{"demo", "--cycles", "-1"}, 2, "'-1' is not a whole number from 1 to 100000000"},
        {{"watch", "--interval", "0"}, 2, "from 1 to 60000"},
        {{"watch", "--duration", "-1"}, 2, "'-1' is not a whole number from 1 to 4000000000"},
        {{"hold", "--duration", "4294967295"}, 2, "from 1 to 4000000000"},
        {{"record", "{new}", "--interval-us", "10"}, 2, "from 50 to 1000000"},
        {{"record", "{new}", "--cycles", "-1"}, 2, "'-1' " + cycle},
        {{"record", "{new}", "--max-size", "-1"}, 2, "from 1 to 1099511627776"},
        {{"record", "{new}", "--max-duration", "0"}, 2, "from 1 to 4000000000"},
        {{"record", "{new}", "--duration", "4294967295"}, 2, "from 1 to 4000000000"},
        {{"record", "{new}", "--max-total", "1G"}, 2, "--max-total needs --max-size or"},
        {{"record", "{new}", "--max-size", "1M", "--max-total", "2097151"},
         2,
         "must hold two pieces"},
        {{"record", "{new}", "--file-mode", "1777"}, 2, "'1777' is not a mode: give 3 or 4 octal"},
        {{"record", "{new}", "--file-mode", "0648"}, 2, "'0648' is not a mode"},
        {{"record", "{new}", "--file-mode", "64"}, 2, "'64' is not a mode"},
        {{"record", "{new}", "--file-mode", "00640"}, 2, "'00640' is not a mode"},
        {{"record", "{new}", "--file-mode", "u=rw"}, 2, "'u=rw' is not a mode"},
        {{"replay", "{trace}", "--from", "-1"}, 2, "'-1' " + cycle},
        {{"replay", "{trace}", "--to", "0"}, 2, "'0' " + cycle},
        {{"replay", "{trace}", "--to", "18446744073709551615"}, 2, cycle},
        {{"replay", "{trace}", "--max-gap", "-5"}, 2, "from 0 to 86400000"},
        {{"replay", "{trace}", "--max-gap", "86400001"}, 2, "from 0 to 86400000"},
        {{"replay", "{trace}", "--timeout", "0"}, 2, "'0' " + ms},
        {{"replay", "{trace}", "--start-timeout", "99999999999999999999999"}, 2, ms},
        {{"replay", "{trace}", "--from", "5", "--to", "3"}, 2, "--from 5 is after --to 3"},
        {{"replay", "{trace}", "--from", "2"}, 1, "no cycle of the trace was selected"},
        {{"replay", "{trace}", "extra"}, 2, "for --path-server, which is not given"},
        // The trace began on a link in use (AbortBinID was 5) and shows no Init after that.
        {{"replay", "{trace}"},
         3,
         "no cycle of the selection can be judged: judged 0 of 1 cycles; not judged: 1 before "
         "the first"},
        {{"trace", "show", "{trace}", "--from", "-1"}, 2, "'-1' " + cycle},
    };
    if (!vekctl::Built(vekctl::Compression::Zstd)) {
        cases.push_back({{"record", (root / "new.jsonl.zst").string()},
                         2,
                         "asks for zstd by its name, but this build compresses with gzip only"});
    }
    const std::string before = ContentOf(trace);
    for (const OutOfRangeCase& refused : cases) {
        std::vector<std::string> args;
        for (const std::string& arg : refused.args) {
            args.push_back(arg == "{trace}" ? trace : arg == "{new}" ? fresh : arg);
        }
        SCOPED_TRACE(args[0] + " " + args[args.size() - 2] + " " + args.back().substr(0, 20));
        const ProgramResult result = Vek(args);
        EXPECT_EQ(result.exitCode, refused.exitCode);
        EXPECT_NE(result.error.find(refused.message), std::string::npos) << result.error;
        EXPECT_EQ(result.error.rfind("vek-controller: " + SubcommandOf(args) + ": ", 0), 0u)
            << result.error;
        EXPECT_EQ(result.error.find('\n'), result.error.size() - 1) << result.error;
        EXPECT_LT(result.error.size(), 300u) << result.error;
        EXPECT_FALSE(AnyLinkObjectExists());
        EXPECT_FALSE(fs::exists(fresh));
    }
    EXPECT_EQ(ContentOf(trace), before);
}

// A recording within --max-total: trace info tells what its index says was dropped.
TEST(VekControllerInput, TraceInfoTellsWhatWasDropped) {
    namespace t = vekctl::trace;
    ScopedNamespace ns;
    const ScopedFolder scoped;
    const fs::path& folder = scoped.Path();
    std::ofstream(folder / "piece-0003.jsonl.gz", std::ios::binary) << vekctl::CompressUnit(
        vekctl::Compression::Gzip,
        t::HeaderLine(t::HeaderInfo{1000, 3, 41, "x"}) + t::EndLine(9500000, 40, "stopped"));
    std::ofstream(folder / "index.json", std::ios::binary)
        << R"({"format":"vekpslink-trace-index","version":2,"dropped":{"pieces":2,"cycles":40,)"
           R"("through_cycle":40,"end_us":9000000},"pieces":[{"file":"piece-0003.jsonl.gz",)"
           R"("first_cycle":41,"start_us":9000000,"complete":true,"cycles":0,"end_us":9500000}]})";
    const ProgramResult text = Vek({"trace", "info", folder.string()});
    EXPECT_EQ(text.exitCode, 0) << text.error;
    EXPECT_NE(text.output.find("dropped:  the oldest 2 pieces (40 cycles, through cycle 40, until "
                               "9.000000 s), to stay within --max-total"),
              std::string::npos)
        << text.output;
    const ProgramResult json = Vek({"trace", "info", "--json", folder.string()});
    EXPECT_EQ(json.exitCode, 0) << json.error;
    EXPECT_NE(json.output.find("\"through_cycle\": 40"), std::string::npos) << json.output;
}

// What the reader notes of a trace (a last line cut short), each command that reads one prints
// on standard error as its own note, before anything that its checks refuse.
TEST(VekControllerInput, EveryReaderOfATracePrintsTheReadersNote) {
    ScopedNamespace ns;
    const fs::path folder = fs::temp_directory_path() / ("vekps_note_" + ns.Name());
    fs::create_directories(folder);
    std::vector<std::string> lines = GoodTrace();
    lines.back() = lines.back().substr(0, 20);
    const std::string path = (folder / "cut.jsonl").string();
    std::ofstream(path, std::ios::binary) << Joined(lines);
    const std::string note = "vek-controller: note: " + path + ":" + std::to_string(lines.size()) +
                             ": the last line is cut short (the recorder was stopped while it "
                             "wrote it) and is left out; the trace is read up to the line before\n";
    struct Reader {
        std::vector<std::string> args;
        int exitCode;
    };
    // The replay refuses the trace, which has no fresh point, after its note.
    const Reader readers[] = {
        {{"trace", "info", path}, 0}, {{"trace", "show", path}, 0}, {{"replay", path}, 3}};
    for (const Reader& reader : readers) {
        const ProgramResult result = Vek(reader.args);
        EXPECT_EQ(result.exitCode, reader.exitCode) << reader.args[0] << ": " << result.error;
        EXPECT_EQ(result.error.rfind(note, 0), 0u) << reader.args[0] << ": " << result.error;
    }
    std::error_code error;
    fs::remove_all(folder, error);
}

// Follows a value both ways: the tool stores it in another process, and the library's getters, the
// raw mapping and the tool's own get must all read the same.
TEST_F(VekControllerTest, SetIsSeenByTheLibraryAndByGet) {
    ASSERT_EQ(Vek({"set", "SortStatus[4]", "-7"}).exitCode, 0);
    // A hexadecimal value is taken as the 32 bits of the word, so 0xFFFFFFFF is accepted and reads
    // back as -1. In decimal the same number would be out of range, as the refusals of 2147483648
    // show.
    ASSERT_EQ(Vek({"set", "SortStatus[12]", "0xFFFFFFFF"}).exitCode, 0);
    int32_t s0 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0, s12 = 0;
    GetSortStatus(&s0, &s4, &s5, &s6, &s7, &s12);
    EXPECT_EQ(s4, -7);
    EXPECT_EQ(s12, -1);
    EXPECT_EQ(Vek({"get", "SortStatus[4]"}).output, "-7\n");

    ASSERT_EQ(Vek({"set", "VisionAddressTable[2]", "11", "12", "13", "14"}).exitCode, 0);
    // A count of 3 takes in entries 0 to 2, so the entry just written is the last one that counts.
    ASSERT_EQ(Vek({"set", "VisionAddressCount", "3"}).exitCode, 0);
    int32_t count = 0, info[4];
    // The getter fills one array for each of the four columns instead of entries of four values.
    // Entry 2, set to 11 12 13 14, therefore appears at index 2 of each column: 11 in the first
    // and 14 in the last.
    static int32_t columns[4][512];
    GetVisionAddressResult(&count, &info[0], &info[1], &info[2], &info[3], columns[0], columns[1],
                           columns[2], columns[3]);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(columns[0][2], 11);
    EXPECT_EQ(columns[3][2], 14);
    // Checks the place as well as the value: column 1 of entry 2 holds the second of the four
    // values, 12. A tool and a getter that shared the same wrong layout would agree with each
    // other but not with this.
    EXPECT_EQ(mapping_->Word(words::Entry(words::VisionAddressTable, 1, 2)), 12);
    EXPECT_EQ(Vek({"get", "VisionAddressTable[2]"}).output, "11 12 13 14\n");

    // A field that only the path server writes, forced before the field or after the values;
    // a ready word cleared, as the controller does once it has taken the record.
    ASSERT_EQ(Vek({"set", "--force", "NextDie[3]", "42"}).exitCode, 0);
    EXPECT_EQ(mapping_->Word(words::NextDie + 3), 42);
    ASSERT_EQ(Vek({"set", "NextDie[2]", "43", "--force"}).exitCode, 0);
    EXPECT_EQ(mapping_->Word(words::NextDie + 2), 43);
    // Clearing a ready word is the one write to it that needs no --force; a set to 1 is among the
    // refusals above. The word held its pattern until now, so the 0 read back was really stored.
    // Standard error stays empty because this process holds the link through the library, so the
    // warning about a missing path server does not apply.
    const ProgramResult cleared = Vek({"set", "NextDieReady", "0"});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.error;
    EXPECT_EQ(cleared.error, "");
    EXPECT_EQ(mapping_->Word(words::NextDieReady), 0);
}

// Works on the patterned link, so fields that were not set have known values too: AbortBinID must
// be dumped as 0x3C000000 with its own word number in the low bits.
TEST_F(VekControllerTest, DumpShowsFieldsTablesAndEvents) {
    ASSERT_EQ(Vek({"set", "BTAlignResultCount", "2"}).exitCode, 0);
    ASSERT_EQ(Vek({"set", "BTAlignResultTable[1]", "7", "8", "9"}).exitCode, 0);
    // Posts without waiting for an echo. Nobody answers, so afterwards the command event is
    // signalled and the echo event is still reset, the two states the dump has to tell apart.
    ASSERT_EQ(Vek({"post", "77"}).exitCode, 0);
    const ProgramResult dump = Vek({"dump", "--json"});
    ASSERT_EQ(dump.exitCode, 0) << dump.error;
    const auto json = nlohmann::json::parse(dump.output);
    EXPECT_EQ(json["control"]["CommandCode"], 77);
    EXPECT_EQ(json["control"]["events"]["VEK_SYS_TO_PS_EVENT"], "signalled");
    EXPECT_EQ(json["control"]["events"]["VEK_PS_TO_SYS_EVENT"], "reset");
    EXPECT_EQ(json["data"]["BTAlignResultTable"]["count"], 2);
    // The table is shown as far as its count: 2 gives entries 0 and 1, and entry 1 is the one set
    // to 7 8 9. With --all, further down, the same table shows its 512 entries whatever the count
    // says.
    ASSERT_EQ(json["data"]["BTAlignResultTable"]["entries"].size(), 2u);
    EXPECT_EQ(json["data"]["BTAlignResultTable"]["entries"][1], nlohmann::json::parse("[7, 8, 9]"));
    EXPECT_EQ(json["data"]["AbortBinID"], static_cast<int32_t>(0x3C000000u | words::AbortBinID));
    EXPECT_EQ(json["data"]["NextDieParam"].size(), 8u);

    const auto all = nlohmann::json::parse(
        Vek({"dump", "--json", "--all", "--field", "BTAlignResultTable"}).output);
    EXPECT_EQ(all["data"].size(), 1u);
    EXPECT_EQ(all["data"]["BTAlignResultTable"]["entries"].size(), 512u);

    // The control block is in view like the data block: get, dump --field and plain layout.
    EXPECT_EQ(Vek({"get", "CommandCode"}).output, "77\n");
    EXPECT_EQ(Vek({"get", "ControllerWord1"}).output, "0\n");
    const auto echo = nlohmann::json::parse(Vek({"dump", "--json", "--field", "EchoCode"}).output);
    // Compares the whole control object, so the other control words and the events must be absent
    // when one field is asked for.
    EXPECT_EQ(echo["control"], nlohmann::json::parse(R"({"EchoCode": 0})"));
    // Each row gives the word number and then its byte offset, four times as much: word 2 is at
    // 0x0008 and word 3 at 0x000C.
    const std::string layout = Vek({"layout"}).output;
    for (const char* row :
         {"ControllerWord0            0  0x0000", "CommandCode                2  0x0008",
          "EchoCode                   3  0x000C"}) {
        EXPECT_NE(layout.find(row), std::string::npos) << row;
    }

    // The 0 ms wait that tells an event's state leaves it as it was.
    EXPECT_EQ(Check_Command(), 77);
}

// Reading commands must fail with exit 1 on a missing link and leave it missing. Creating it would
// give a later look an empty link that no controller or path server had made.
TEST(VekControllerLink, LookingNeverCreatesAMissingLink) {
    ScopedNamespace ns;
    // The first element spells out its type so that the element type of the list can be deduced;
    // the others then need only their braces.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump"}, {"get", "AbortBinID"}, {"watch", "--duration", "50"}}) {
        const ProgramResult result = Vek(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.error.find("no link: VEK_PS_SHM does not exist in namespace '" +
                                    ns.Name() + "'"),
                  std::string::npos)
            << result.error;
    }
    void* address = nullptr;
    EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_READ, 0, "VEK_PS_SHM", &address), nullptr);
    EXPECT_EQ(RtOpenSharedMemoryA(RT_SHM_MAP_READ, 0, "VEK_DATA_PS_SHM", &address), nullptr);
    EXPECT_EQ(RtOpenEventA(0, 0, "VEK_SYS_TO_PS_EVENT"), nullptr);
}

// A missing link is a normal state that Init puts right, so status succeeds. It fails with exit 1
// only when an object that exists would keep Init from opening the link, here a data block of 4096
// bytes where 41296 are needed.
TEST(VekControllerLink, StatusTellsWhyTheLinkCannotOpen) {
    ScopedNamespace ns;
    ProgramResult status = Vek({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.error;
    EXPECT_NE(status.output.find("no link yet"), std::string::npos) << status.output;

    // A data block made too small by another layout's controller.
    void* address = nullptr;
    // The handle is kept open until the last check, so the undersized block is sure to exist while
    // status runs.
    const RtHandle small =
        RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, 4096, "VEK_DATA_PS_SHM", &address);
    ASSERT_NE(small, nullptr);
    status = Vek({"status"});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_NE(status.output.find("VEK_DATA_PS_SHM      too small"), std::string::npos)
        << status.output;
    EXPECT_NE(status.output.find("cannot open as it stands"), std::string::npos) << status.output;
    RtCloseHandle(small);
}

// Unlike the commands that only look, post makes a missing link itself, so it fails here for want
// of an echo and not for want of a link. The message repeats the namespace because a path server
// running under another one would look exactly like none.
TEST(VekControllerLink, PostTimesOutWithoutAPathServer) {
    ScopedNamespace ns;
    const ProgramResult result = Vek({"post", "5", "--wait-echo", "--timeout", "100"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.error.find("vek-controller: post: no echo of 5 within 100 ms (is a path "
                                "server running with the same RTAPI_NAMESPACE? this is '" +
                                ns.Name() + "')\n"),
              std::string::npos)
        << result.error;
}

// A value set or a code posted before any path server holds the link is zeroed by its Init:
// where the system shows who holds the link, set and post say so, and other vek-controller
// processes (hold) count as no path server. A code of 0 is never a command.
TEST(VekControllerLink, WarnsWhenNoPathServerHoldsTheLink) {
    ScopedNamespace ns;
#if defined(_WIN32)
    const std::string beforeInit;  // Windows does not tell who holds a named object
#else
    const std::string beforeInit = "no path server holds the link: its Init will zero this\n";
#endif
    ProgramResult set = Vek({"set", "AbortBinID", "5"});
    EXPECT_EQ(set.exitCode, 0);
    EXPECT_EQ(set.error, beforeInit.empty() ? "" : "vek-controller: set: " + beforeInit);

    const ScopedFolder folder;
    const std::string out = folder.File("hold");
    PeerProcess hold =
        PeerProcess::StartProgram(Tool, {"hold"}, out, out + ".err");  // until killed
    for (int attempt = 0; attempt < 500 && ContentOf(out).empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const ProgramResult post = Vek({"post", "0"});
    EXPECT_EQ(post.exitCode, 0);
    EXPECT_EQ(post.error,
              "vek-controller: post: 0 is no command: Check_Command returns 0 while the link is "
              "closed, which a path server cannot tell from a posted 0\n" +
                  (beforeInit.empty() ? "" : "vek-controller: post: " + beforeInit));

    // A path server (here this process, through the library) holds the link: no warning.
    ASSERT_EQ(Init(), 0);
    set = Vek({"set", "AbortBinID", "6"});
    EXPECT_EQ(set.exitCode, 0);
    EXPECT_EQ(set.error, "");
    int32_t abortBin = 0;
    GetAbortBinID(&abortBin);
    EXPECT_EQ(abortBin, 6);
    Close();
    hold.Wait(1);  // kills it
}

// watch tells a command with its code and the event it set, on Linux by the set counts and on
// Windows by a wait on the reset event; a word stored meanwhile shows as a change.
TEST_F(VekControllerTest, WatchSeesACommandAndTheFieldsThatChange) {
    const ScopedFolder folder;
    const std::string out = folder.File("watch");
    PeerProcess watch = PeerProcess::StartProgram(
        Tool, {"watch", "--interval", "50", "--duration", "1500"}, out, out + ".err");
    for (int attempt = 0; attempt < 500 && ContentOf(out).empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Vek({"post", "41"}).exitCode, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mapping_->Store(words::AbortBinID, 77);
    EXPECT_EQ(watch.Wait(), 0) << ContentOf(out + ".err");
    std::string text = ContentOf(out);
    std::erase(text, '\r');  // a text stream's line ends on Windows
    EXPECT_NE(text.find("  command 41\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VEK_SYS_TO_PS_EVENT          reset -> signalled"), std::string::npos)
        << text;
    EXPECT_NE(text.find("AbortBinID                   " +
                        std::to_string(0x3C000000 | words::AbortBinID) + " -> 77\n"),
              std::string::npos)
        << text;
}

#if !defined(_WIN32)
// An object that exists but that the stand-in refuses is named with the reason, by a
// subcommand that only looks and by one that would create the link alike.
TEST(VekControllerLink, ARefusedObjectIsNamedWithItsReason) {
    ScopedNamespace ns;
    const std::string control = "/dev/shm/rtapi." + ns.Name() + ":shm.VEK_PS_SHM";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0); },
         "is refused: not a regular file (a FIFO)"},
        {"a directory", [&] { ASSERT_EQ(::mkdir(control.c_str(), 0700), 0); },
         "is refused: not a regular file (a directory)"},
        {"a symbolic link", [&] { ASSERT_EQ(::symlink("/etc/hostname", control.c_str()), 0); },
         "is refused: a symbolic link, which the stand-in never follows"},
        {"0 bytes", [&] { std::ofstream{control}; }, "is refused: too small: 0 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        for (const char* sub : {"dump", "hold"}) {
            const ProgramResult result =
                std::string(sub) == "dump" ? Vek({"dump"}) : Vek({"hold", "--duration", "10"});
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(
                result.error.rfind(std::string("vek-controller: ") + sub +
                                       ": VEK_PS_SHM in namespace '" + ns.Name() + "' " + c.reason,
                                   0),
                0u)
                << result.error;
        }
        std::error_code error;
        fs::remove(control, error);
    }
    ASSERT_TRUE(SetNamespaceVariable("no/slash"));
    const ProgramResult invalid = Vek({"get", "AbortBinID"});
    EXPECT_EQ(invalid.exitCode, 2);
    EXPECT_EQ(invalid.error,
              "vek-controller: get: RTAPI_NAMESPACE 'no/slash': a namespace name holds only A-Z "
              "a-z 0-9 _ . -\n");
    ASSERT_TRUE(SetNamespaceVariable(ns.Name().c_str()));
}

// status tells a link that nobody holds, the processes that still map objects of this
// namespace that were removed under them, and the namespaces that have objects.
TEST(VekControllerLink, StatusTellsWhoHoldsWhatAndWhere) {
    ScopedNamespace ns;
    // Opening and closing the link leaves its four objects behind with no holder. Status then has
    // to say that nobody holds them and must not call the link in order.
    ASSERT_EQ(Init(), 0);
    Close();
    ProgramResult status = Vek({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_NE(status.output.find("held by nobody"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("\nnobody holds the link"), std::string::npos) << status.output;
    EXPECT_EQ(status.output.find("in order"), std::string::npos) << status.output;

    // This process holds the link; then its files are removed under it, as rtapi_clean
    // --force does, while a file of another namespace stays.
    ASSERT_EQ(Init(), 0);
    const std::string me = std::to_string(::getpid());
    status = Vek({"status"});
    EXPECT_NE(status.output.find("held by " + me + " ("), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("the link's objects are in order"), std::string::npos);
    // Making a second ScopedNamespace switches the environment to its name, so the first name has
    // to be set again below before status is run.
    ScopedNamespace other;
    const std::string otherFile = "/dev/shm/rtapi." + other.Name() + ":shm.ELSEWHERE";
    std::ofstream{otherFile};
    ASSERT_TRUE(SetNamespaceVariable(ns.Name().c_str()));
    for (const char* object : {"shm.VEK_PS_SHM", "shm.VEK_DATA_PS_SHM", "evt.VEK_PS_TO_SYS_EVENT",
                               "evt.VEK_SYS_TO_PS_EVENT"}) {
        // unlink removes only the names. The objects live on as long as this process maps them, so
        // a new Init elsewhere would make a second, separate link; that is the state status has to
        // point out.
        ASSERT_EQ(::unlink(("/dev/shm/rtapi." + ns.Name() + ":" + object).c_str()), 0);
    }
    status = Vek({"status", "--json"});
    const auto json = nlohmann::json::parse(status.output);
    // One process holding four objects must be reported as one entry with a count of 4, not as
    // four entries.
    ASSERT_EQ(json["removedObjectsHeld"].size(), 1u) << status.output;
    EXPECT_EQ(json["removedObjectsHeld"][0]["pid"], ::getpid());
    EXPECT_EQ(json["removedObjectsHeld"][0]["objects"], 4);
    const auto& namespaces = json["namespacesInUse"];
    EXPECT_NE(std::find(namespaces.begin(), namespaces.end(), other.Name()), namespaces.end())
        << status.output;
    // This namespace no longer has a file, so it must not be listed as in use even though a
    // process still maps its old objects. The other one is listed for its single empty file.
    EXPECT_EQ(std::find(namespaces.begin(), namespaces.end(), ns.Name()), namespaces.end())
        << status.output;
    EXPECT_NE(json["verdict"].get<std::string>().find("still map removed objects"),
              std::string::npos);
    status = Vek({"status"});
    EXPECT_NE(status.output.find("removed objects:     process " + me), std::string::npos)
        << status.output;
    Close();
    fs::remove(otherFile);
}

// watch sees every command, the same code posted twice included, and an echo event set and
// reset at once, through the events' set counts; it writes nothing.
TEST_F(VekControllerTest, WatchJsonSeesEveryCommandAndEverySet) {
    const ScopedFolder folder;
    const std::string out = folder.File("watch");
    PeerProcess watch = PeerProcess::StartProgram(
        Tool, {"watch", "--json", "--interval", "20", "--duration", "1500"}, out, out + ".err");
    for (int attempt = 0; attempt < 500 && ContentOf(out).empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<int32_t> before = mapping_->Snapshot();
    ASSERT_EQ(Vek({"post", "5"}).exitCode, 0);
    ASSERT_EQ(Vek({"post", "5"}).exitCode, 0);
    const RtHandle echo = RtOpenEventA(0, 0, "VEK_PS_TO_SYS_EVENT");
    ASSERT_NE(echo, nullptr);
    RtSetEvent(echo);
    RtResetEvent(echo);
    RtCloseHandle(echo);
    EXPECT_EQ(watch.Wait(), 0) << ContentOf(out + ".err");

    int commandSets = 0;
    int echoSets = 0;
    bool sawSignalled = false;
    std::istringstream lines(ContentOf(out));
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(nlohmann::json::parse(first)["setCounts"], true) << first;
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line);
        if (event["type"] == "command") {
            EXPECT_EQ(event["code"], 5) << line;
            commandSets += event["sets"].get<int>();
        } else if (event["type"] == "echo") {
            echoSets += event["sets"].get<int>();
        } else if (event["type"] == "event" && event["name"] == "VEK_SYS_TO_PS_EVENT") {
            sawSignalled = event["state"] == "signalled";
        }
    }
    EXPECT_EQ(commandSets, 2) << ContentOf(out);
    EXPECT_EQ(echoSets, 1) << ContentOf(out);
    EXPECT_TRUE(sawSignalled) << ContentOf(out);
    // What changed is the post's own code; the data block is as it was.
    std::vector<int32_t> after = mapping_->Snapshot();
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 4, after.begin()));
}
#endif

// The example path server, started and greeted the way a controller must: a code posted before
// its Init is wiped, so post with a short time-out until the echo comes.
class WithPathServer : public ::testing::Test {
  protected:
    // Up to 40 posts that wait 250 ms each, so about ten seconds for the server to come up.
    // Success returns from the middle of the loop and keeps the tool's output for
    // PostWaitsForTheEcho; falling out of the loop fails the test before its body runs.
    void SetUp() override {
        server_.emplace(PeerProcess::StartProgram(PathServer, {}));
        for (int attempt = 0; attempt < 40; ++attempt) {
            const ProgramResult hello = Vek({"post", "100", "--wait-echo", "--timeout", "250"});
            if (hello.exitCode == 0) {
                greeting_ = hello.output;
                return;
            }
        }
        FAIL() << "the example path server never answered";
    }
    // 199 is the path server's stop code. The server still echoes it before it ends, so the post
    // succeeds first and the exit status is collected after. A test that uses this fixture calls
    // Stop last, except where something else has already ended the server.
    void Stop() {
        const ProgramResult stop = Vek({"post", "199", "--wait-echo"});
        EXPECT_EQ(stop.exitCode, 0) << stop.error;
        EXPECT_EQ(server_->Wait(), 0);
    }

    // Comes before server_, so that the namespace is in the environment when the server is started
    // in SetUp and outlives the process object when the fixture is destroyed.
    ScopedNamespace namespace_;
    std::optional<PeerProcess> server_;
    std::string greeting_;
};

// The start-up that the docs describe: post --repost posts again until the path server,
// started after it, has run its Init and answers; a scenario's post --repost does the same.
TEST(VekControllerLink, RepostWinsAgainstAPathServerThatStartsLate) {
    ScopedNamespace ns;
    const ScopedFolder folder;
    const std::string out = folder.File("post");
    PeerProcess post = PeerProcess::StartProgram(
        Tool, {"post", "100", "--repost", "50", "--timeout", "20000", "--json"}, out, out + ".err");
    // The post has made the link and posted at least once before the path server starts.
    for (int attempt = 0; attempt < 500 && !AnyLinkObjectExists(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PeerProcess server = PeerProcess::StartProgram(PathServer, {});
    ASSERT_EQ(post.Wait(), 0) << ContentOf(out + ".err");
    const auto answer = nlohmann::json::parse(ContentOf(out));
    EXPECT_EQ(answer["code"], 100);
    EXPECT_EQ(answer["echo"], 100);
    EXPECT_GT(answer["roundTripUs"].get<double>(), 200000.0);
    EXPECT_EQ(ContentOf(out + ".err"), "");

    const auto scenario = WriteFile(folder, "repost",
                                    "post 4711 --repost 50 2000\n"
                                    "set NextDieParam[1] 9 --force\n"
                                    "expect NextDieParam[1] 9\n"
                                    "expect EchoCode 4711\n"
                                    "expect CommandCode 4711\n"
                                    "expect CommandCode 4712\n");
    const ProgramResult run = Vek({"run", scenario.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "6 steps, 1 failed\n");
    EXPECT_NE(run.error.find(":6: expect CommandCode: got 4711, want 4712"), std::string::npos)
        << run.error;
    EXPECT_EQ(Vek({"post", "199", "--wait-echo"}).exitCode, 0);
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(WithPathServer, PostWaitsForTheEcho) {
    EXPECT_EQ(greeting_.rfind("echo 100 after ", 0), 0u) << greeting_;
    const ProgramResult result = Vek({"post", "4711", "--wait-echo"});
    EXPECT_EQ(result.exitCode, 0) << result.error;
    EXPECT_EQ(result.output.rfind("echo 4711 after ", 0), 0u) << result.output;
    Stop();
}

TEST_F(WithPathServer, ScenarioThatHoldsAndOneThatFails) {
    const ScopedFolder folder;
    // One cycle of the demo's rule: NextDie[j] = VisionAddressInfo[j] + SortStatus[0], and
    // NextBin = SortStatus 4, 5, 6, 7, 12, then the two table counts added.
    const std::string cycle =
        "set VisionAddressInfo 10 20 30 40\n"
        "set SortStatus 1 0 0 0 4 5 6 7 0 0 0 0 12 0\n"
        "set VisionAddressCount 0   # no vision addresses\n"
        "set BTAlignResultCount 0\n"
        "post 101\n"
        "expect-echo 101\n"
        "wait-ready NextDieReady 1000\n"
        "wait-ready NextBinReady 1000\n";
    const auto good = WriteFile(folder, "good",
                                cycle +
                                    "expect NextDie 11 21 31 41\n"
                                    "expect NextBin 4 5 6 7 12 0 0 0\n"
                                    "expect NextDieReady 0\n");
    ProgramResult result = Vek({"run", good.string()});
    EXPECT_EQ(result.exitCode, 0) << result.error;
    EXPECT_EQ(result.output, "11 steps, 0 failed\n");

    const auto bad = WriteFile(folder, "bad",
                               cycle +
                                   "expect NextDie[0] 12\n"
                                   "expect-echo 101 50\n");
    result = Vek({"run", bad.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.error.find(":9: expect NextDie[0]: got 11, want 12"), std::string::npos)
        << result.error;
    EXPECT_NE(result.error.find(":10: expect-echo 101: no echo within 50 ms"), std::string::npos)
        << result.error;
    EXPECT_EQ(result.output, "10 steps, 2 failed\n");
    Stop();
}

TEST_F(WithPathServer, RecordedTimingCapsAGapOfMonths) {
    // Two hellos on a fresh link, the second recorded almost 100 years after the first, as late
    // as a trace may have a line.
    namespace t = vekctl::trace;
    const ScopedFolder folder;
    const int64_t late = t::MaxTraceUs - 10;
    const auto path = WriteFile(folder, "gap",
                                t::HeaderLine(t::HeaderInfo{1000, 1, 1, "x"}) + t::FreshLine(0, 1) +
                                    t::CommandLine(0, 1, 100, "event", true, nullptr) +
                                    t::EchoLine(10, 1, 100, "event", true, nullptr) +
                                    t::CommandLine(late, 2, 100, "event", true, nullptr) +
                                    t::EchoLine(late + 10, 2, 100, "event", true, nullptr));
    const ProgramResult replay =
        Vek({"replay", path.string(), "--timing", "recorded", "--max-gap", "100"});
    EXPECT_EQ(replay.exitCode, 0) << replay.error;
    EXPECT_EQ(replay.output.rfind("replay: 2 cycles judged, 0 diverged (2 word by word", 0), 0u)
        << replay.output;
    Stop();
}

#if !defined(_WIN32)
TEST_F(WithPathServer, SigtermEndsARecordedGap) {
    // The second command is due an hour after the first; the replay must not sleep through a
    // stop request.
    namespace t = vekctl::trace;
    const int64_t hour = int64_t{3600} * 1000 * 1000;
    const ScopedFolder folder;
    const auto path = WriteFile(folder, "stop",
                                t::HeaderLine(t::HeaderInfo{1000, 1, 1, "x"}) + t::FreshLine(0, 1) +
                                    t::CommandLine(0, 1, 5, "event", true, nullptr) +
                                    t::EchoLine(10, 1, 5, "event", true, nullptr) +
                                    t::CommandLine(hour, 2, 5, "event", true, nullptr) +
                                    t::EchoLine(hour + 10, 2, 5, "event", true, nullptr));
    const auto output = WriteFile(folder, "stop_output", "");
    const auto error = WriteFile(folder, "stop_error", "");
    PeerProcess replay = PeerProcess::StartProgram(
        Tool, {"replay", path.string(), "--timing", "recorded", "--max-gap", "3600000"},
        output.string(), error.string());
    // Once the first cycle's echo has come, the replay has its stop handlers and waits for the
    // second cycle's time.
    const LinkMapping mapping;
    ASSERT_TRUE(mapping.Valid());
    for (int attempt = 0; attempt < 2000 && mapping.ControlWord(3) != 5; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(mapping.ControlWord(3), 5);
    ASSERT_EQ(::kill(static_cast<pid_t>(replay.Id()), SIGTERM), 0);
    EXPECT_EQ(replay.Wait(), 1);
    EXPECT_NE(ContentOf(error).find("replay: stopped before the end of the trace"),
              std::string::npos)
        << ContentOf(error);
    EXPECT_EQ(ContentOf(output).rfind("replay: 1 cycles judged, 0 diverged", 0), 0u)
        << ContentOf(output);
    Stop();
}
#endif

// One cycle of the demo's rule (SortStatus[0] = 1 and nothing else: NextDie[j] = 1, NextDieParam
// word j = 100 j + 1, both ready words 1) on a fresh link, whose recorded NextDie[2] is 2, and
// a cycle whose command the recorder did not see whole.
std::string OneCycleTrace(int32_t recordedNextDie2) {
    namespace t = vekctl::trace;
    std::string text = t::HeaderLine(t::HeaderInfo{1000, 1, 1, "x"}) + t::FreshLine(0, 1) +
                       t::ChangeLine({TraceItem("SortStatus"), {0}, {1}, 10}, 1, t::Phase::Setup) +
                       t::CommandLine(20, 1, 101, "event", true, nullptr);
    // Only word 2 takes the caller's value; the other three are the 1 that the rule gives. Passing
    // 1 therefore makes a trace that matches the path server, and any other number makes exactly
    // one word diverge.
    for (uint32_t j = 0; j < 4; ++j) {
        const int32_t word = j == 2 ? recordedNextDie2 : 1;
        text += t::ChangeLine({TraceItem("NextDie", j), {0}, {word}, 30}, 1, t::Phase::Answer);
    }
    for (uint32_t j = 0; j < 8; ++j) {
        // The recorded values are 1, 101, 201 and so on to 701, each in a change line of its own.
        text += t::ChangeLine(
            {TraceItem("NextDieParam", j), {0}, {static_cast<int32_t>(100 * j + 1)}, 30}, 1,
            t::Phase::Answer);
    }
    for (const char* ready : {"NextDieReady", "NextBinReady"}) {
        text += t::ChangeLine({TraceItem(ready), {0}, {1}, 30}, 1, t::Phase::Answer);
    }
    // Cycle 2 has a command that was only inferred and is marked as not whole, so its setup cannot
    // be relied on. The replay must leave it out and give the reason, as the summaries in the test
    // below expect.
    return text + t::EchoLine(40, 1, 101, "event", true, nullptr) +
           t::CommandLine(50, 2, 101, "inferred", false, "count-jumped") +
           t::EchoLine(60, 2, 101, "event", true, nullptr);
}

TEST_F(WithPathServer, JsonSummaryNamesTheDivergenceAndWhatWasNotJudged) {
    const ScopedFolder folder;
    const auto path = WriteFile(folder, "json", OneCycleTrace(2));
    const ProgramResult replay = Vek({"replay", path.string(), "--json"});
    EXPECT_EQ(replay.exitCode, 1) << replay.error;
    EXPECT_NE(replay.error.find("first divergence: cycle 1 (command 101, " + path.string() +
                                ":4): NextDie[2] (word " +
                                std::to_string(vekps::Field("NextDie").Word(2)) +
                                "): recorded 2, actual 1"),
              std::string::npos)
        << replay.error;
    const auto summary = nlohmann::json::parse(replay.output);
    EXPECT_EQ(summary["judged"], nlohmann::json({{"total", 1}, {"words", 1}, {"echo_only", 0}}));
    EXPECT_EQ(summary["diverged"], 1);
    EXPECT_EQ(summary["not_judged"],
              nlohmann::json::parse(
                  R"({"total":1,"reasons":[{"reason":"after-gap","cycles":1,"at":2}]})"));
    const auto& first = summary["first_divergence"];
    EXPECT_EQ(first["cycle"], 1);
    EXPECT_EQ(first["item"], "NextDie[2]");
    EXPECT_EQ(first["field"], "NextDie");
    EXPECT_EQ(first["entry"], 2);
    EXPECT_EQ(first["words"], nlohmann::json({vekps::Field("NextDie").Word(2)}));
    EXPECT_EQ(first["recorded"], nlohmann::json({2}));
    EXPECT_EQ(first["actual"], nlohmann::json({1}));
    EXPECT_EQ(summary["divergences"].size(), 1u);
    EXPECT_TRUE(summary["began_again"].is_null());

    // Recorded as the path server answers, the cycle matches; the cycle after the gap is not
    // judged, which passes only where the caller accepts fewer than the whole selection.
    std::ofstream(path) << OneCycleTrace(1);
    const ProgramResult good = Vek({"replay", path.string(), "--min-judged", "1"});
    EXPECT_EQ(good.exitCode, 0) << good.error;
    EXPECT_EQ(good.output,
              "replay: 1 cycles judged, 0 diverged (1 word by word, 0 by their echo code alone); "
              "1 not judged: 1 after a gap at cycle 2\n"
              "replay: judged 1 of 2 cycles\n");
    Stop();
}

// Silence is not success: a replay that judged fewer cycles than its selection holds fails with
// an exit status of its own, and says how many it judged, unless --min-judged accepts fewer.
TEST_F(WithPathServer, AReplayThatJudgedTooLittleFailsUnlessFewerAreAccepted) {
    const ScopedFolder folder;
    const auto path = WriteFile(folder, "too_little", OneCycleTrace(1));
    struct Case {
        std::vector<std::string> minJudged;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 3},
        {{"--min-judged", "2"}, 3},
        {{"--min-judged", "51%"}, 3},
        {{"--min-judged", "50.01%"}, 3},
        {{"--min-judged", "1"}, 0},
        {{"--min-judged", "50%"}, 0},
        {{"--min-judged", "0"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"replay", path.string()};
        args.insert(args.end(), c.minJudged.begin(), c.minJudged.end());
        const std::string named = c.minJudged.empty() ? "(all)" : c.minJudged.back();
        const ProgramResult replay = Vek(args);
        EXPECT_EQ(replay.exitCode, c.exitCode) << named << ": " << replay.error;
        // Its last line on standard output says how much it judged; a failure says why too.
        EXPECT_TRUE(replay.output.ends_with("\nreplay: judged 1 of 2 cycles\n"))
            << named << ": " << replay.output;
        if (c.exitCode == 3) {
            EXPECT_EQ(replay.error.substr(0, replay.error.find(" required")),
                      "vek-controller: replay: judged 1 of 2 cycles, fewer than the 2")
                << named << ": " << replay.error;
            EXPECT_NE(replay.error.find("; not judged: 1 after a gap at cycle 2; --min-judged N or "
                                        "P% accepts fewer\n"),
                      std::string::npos)
                << replay.error;
            // The trace has a fresh point: its path server's state is followed from there, and
            // no hint offers to judge past the gap.
            EXPECT_EQ(replay.error.find("--across-gaps"), std::string::npos) << replay.error;
        } else {
            EXPECT_EQ(replay.error, "") << named;
        }
    }
    // A divergence is the stronger finding: exit 1, however much was judged.
    std::ofstream(path) << OneCycleTrace(2);
    EXPECT_EQ(Vek({"replay", path.string()}).exitCode, 1);
    for (const char* bad : {"x", "-1", "101%", "1.234%", "%", "5.%", "1e3", "1%%"}) {
        const ProgramResult refused = Vek({"replay", path.string(), "--min-judged", bad});
        EXPECT_EQ(refused.exitCode, 2) << bad;
        EXPECT_EQ(refused.error.rfind("vek-controller: replay: --min-judged '", 0), 0u)
            << bad << ": " << refused.error;
    }
    Stop();
}

// Runs the same rule for 300 cycles, with a time limit of two minutes in place of the usual 30 s.
// It waits for the server directly instead of calling Stop, which would post a code that nobody is
// left to echo.
TEST_F(WithPathServer, DemoRunHasNoMismatches) {
    const ProgramResult demo = Vek({"demo", "--cycles", "300"}, 120000);
    EXPECT_EQ(demo.exitCode, 0) << demo.error;
    EXPECT_NE(demo.output.find("demo: 300 cycles, 0 mismatches\n"), std::string::npos)
        << demo.output;
    EXPECT_NE(demo.output.find("round trip: median "), std::string::npos);
    // The demo ends the path server with its stop code.
    EXPECT_EQ(server_->Wait(), 0);
}

// A block that a controller with another layout made, filled with bytes that show any write.
unsigned char TellingByte(uint32_t i) {
    return static_cast<unsigned char>(0xA5u ^ i);
}

// The recorded path server began again at cycle 2 (a fresh line after cycle 1). Without
// --path-server the replay cannot make the one under test begin again, so it judges cycle 1
// only and says where to go on from; with it, the replay starts the program afresh there and
// judges both, and leaves no program running.
TEST(VekControllerReplay, PathServerIsStartedAgainWhereTheRecordedOneBeganAgain) {
    namespace t = vekctl::trace;
    ScopedNamespace ns;
    const ScopedFolder folder;
    const auto path =
        WriteFile(folder, "again",
                  t::HeaderLine(t::HeaderInfo{1000, 1, 1, "x"}) + t::FreshLine(0, 1) +
                      t::CommandLine(10, 1, 100, "event", true, nullptr) +
                      t::EchoLine(20, 1, 100, "event", true, nullptr) + t::FreshLine(30, 2) +
                      t::CommandLine(40, 2, 199, "event", true, nullptr) +
                      t::EchoLine(50, 2, 199, "event", true, nullptr));
    {
        PeerProcess server = PeerProcess::StartProgram(PathServer, {});
        const ProgramResult replay = Vek({"replay", path.string()});
        EXPECT_EQ(replay.exitCode, 3) << replay.error;
        EXPECT_EQ(replay.output,
                  "replay: 1 cycles judged, 0 diverged (1 word by word, 0 by their echo code "
                  "alone); 1 not judged: 1 after the path server began again at cycle 2\n"
                  "replay: the recorded path server began again at cycle 2; to judge from there, "
                  "replay --from 2 against a fresh path server, or give --path-server\n"
                  "replay: judged 1 of 2 cycles\n");
        // The stop code of cycle 2 was not posted.
        EXPECT_EQ(Vek({"post", "199", "--wait-echo"}).exitCode, 0);
        EXPECT_EQ(server.Wait(), 0);
    }
    // The program's arguments follow --; the example takes none and refuses none.
    const ProgramResult replay =
        Vek({"replay", path.string(), "--path-server", PathServer, "--json", "--", "--unused"});
    EXPECT_EQ(replay.exitCode, 0) << replay.error;
    const auto summary = nlohmann::json::parse(replay.output);
    EXPECT_EQ(summary["judged"]["words"], 2) << replay.output;
    EXPECT_EQ(summary["not_judged"]["total"], 0) << replay.output;
    // Each program ended: the first was stopped at cycle 2, the second by its stop code. A
    // path server still running would answer this.
    EXPECT_NE(Vek({"post", "100", "--wait-echo", "--timeout", "200"}).exitCode, 0);

    const ProgramResult missing =
        Vek({"replay", path.string(), "--path-server", "/nonexistent/path_server"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.error.find("cannot start the path server /nonexistent/path_server"),
              std::string::npos)
        << missing.error;
}

#if !defined(_WIN32)
// A path server started through a wrapper that starts it with `&` and waits: the replay ends
// the wrapper's whole process group, at each fresh start and at the end.
TEST(VekControllerReplay, AWrappedPathServerEndsWithItsWrapper) {
    namespace t = vekctl::trace;
    ScopedNamespace ns;
    const ScopedFolder folder;
    const auto path =
        WriteFile(folder, "wrapped",
                  t::HeaderLine(t::HeaderInfo{1000, 1, 1, "x"}) + t::FreshLine(0, 1) +
                      t::CommandLine(10, 1, 100, "event", true, nullptr) +
                      t::EchoLine(20, 1, 100, "event", true, nullptr) + t::FreshLine(30, 2) +
                      t::CommandLine(40, 2, 100, "event", true, nullptr) +
                      t::EchoLine(50, 2, 100, "event", true, nullptr));
    const ProgramResult replay = Vek({"replay", path.string(), "--path-server", "/bin/sh", "--",
                                      "-c", "\"$0\" & wait", PathServer});
    EXPECT_EQ(replay.exitCode, 0) << replay.error;
    EXPECT_EQ(ProcessesInNamespace(ns.Name()), std::vector<long long>{});
}
#endif

// Makes a block of any size without the library, so sizes that Init itself would never create can
// stand in its way. The content comes from TellingByte, which Bytes can later be compared against.
class SizedBlock : public ForeignRegion {
  public:
    SizedBlock(const char* name, uint32_t size) : ForeignRegion(name, size, TellingByte) {}
};

// The blocks as they stand before a subcommand runs, and what Init makes of them: refused when
// the view ends before the bytes the link needs, accepted when the block is short only inside
// its last page.
struct BlockSizes {
    // In each row exactly one of refusal and shortVerdict is set, and a null refusal is what marks
    // the row as one that Init accepts.
    const char* name;
    uint32_t control;
    uint32_t data;
    const char* object;        // the block that is too small or short
    const char* refusal;       // status's verdict on a block that Init refuses; null: accepted
    const char* shortVerdict;  // status's verdict on an accepted short block
};

// The link needs 41296 bytes, which is ten pages of 4096 and 336 bytes more. 40960 bytes are
// exactly ten pages, so the view ends 336 bytes early and is refused. 41292 bytes round up to
// eleven pages, 45056 bytes, so the view covers the missing four.
const BlockSizes Sizes[] = {
    {"Data4096", 16, 4096, "VEK_DATA_PS_SHM",
     "too small: 4096 bytes, the link needs 41296; Init refuses it", nullptr},
    {"Data40960", 16, 40960, "VEK_DATA_PS_SHM",
     "too small: 40960 bytes, the link needs 41296; Init refuses it", nullptr},
#if defined(_WIN32)
    // Windows tells only the view, in whole pages.
    {"Data41292", 16, 41292, "VEK_DATA_PS_SHM", nullptr,
     "can be opened: its view is 45056 bytes in whole pages, the link needs 41296; Init "
     "accepts it"},
    {"Control8", 8, 41296, "VEK_PS_SHM", nullptr,
     "can be opened: its view is 4096 bytes in whole pages, the link needs 16; Init accepts it"},
#else
    {"Data41292", 16, 41292, "VEK_DATA_PS_SHM", nullptr,
     "short: 41292 of 41296 bytes; Init accepts it"},
    {"Control8", 8, 41296, "VEK_PS_SHM", nullptr, "short: 8 of 16 bytes; Init accepts it"},
#endif
};

// Every subcommand that opens the link, with the least it needs to run ("{dir}" is the test's
// folder), and what it does over a link that Init accepts but no path server serves.
struct Subcommand {
    // A row describes the outcome over an accepted link without a path server. demo and replay
    // fail there by time-out, but only after they have posted, so they are marked as writing all
    // the same.
    const char* name;
    std::vector<std::string> args;
    int acceptedExit;
    const char* acceptedError;  // a part of its one line on standard error; null: none
    bool writes;                // whether it writes to the link when the link opens
};

const Subcommand Subcommands[] = {
    {"dump", {"dump"}, 0, nullptr, false},
    {"get", {"get", "NextDieTableBCount"}, 0, nullptr, false},
    {"watch", {"watch", "--duration", "50"}, 0, nullptr, false},
    {"record",
     {"record", "{dir}/recorded.jsonl", "--observer", "--duration", "50"},
     0,
     nullptr,
     false},
    {"set", {"set", "VisionAddressTable[510]", "11", "22", "33", "44"}, 0, nullptr, true},
    {"post", {"post", "22"}, 0, nullptr, true},
    {"hold", {"hold", "--duration", "50"}, 0, nullptr, false},
    {"run", {"run", "{dir}/scenario.txt"}, 0, nullptr, true},
    {"demo",
     {"demo", "--cycles", "1", "--start-timeout", "100", "--no-progress"},
     1,
     "demo: the path server did not answer within 100 ms",
     true},
    {"replay",
     {"replay", "{dir}/trace.jsonl", "--start-timeout", "100"},
     1,
     "replay: cycle 1: no echo within 100 ms",
     true},
    {"status", {"status"}, 0, nullptr, false},
};

// The line of a status report that tells of one object.
std::string StatusLineOf(const std::string& report, const std::string& object) {
    // The spaces around the name pin it to its column, so a mention inside a sentence is not taken
    // for the object's own line. An object that is not listed gives an empty string, and the
    // caller's search in it then fails.
    const std::size_t at = report.find("  " + object + " ");
    return at == std::string::npos ? "" : report.substr(at, report.find('\n', at) - at);
}

std::vector<std::string> FolderListing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted because a directory is listed in no fixed order, and two listings are compared with
    // each other. Only names are compared, which is enough to show a file that was created.
    std::sort(names.begin(), names.end());
    return names;
}

class BlockSizeTest : public ::testing::TestWithParam<std::tuple<BlockSizes, Subcommand>> {
  protected:
    // The header of an observer's trace as this build's recorder writes it, recorded once over a
    // whole link of a namespace of its own; empty when the recording failed.
    static std::string RecordedHeader() {
        ScopedNamespace ns;
        SizedBlock control("VEK_PS_SHM", 16);
        SizedBlock data("VEK_DATA_PS_SHM", 41296);
        const RtHandle psToSys = RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT");
        const RtHandle sysToPs = RtCreateEventA(nullptr, 1, 0, "VEK_SYS_TO_PS_EVENT");
        const ScopedFolder folder;
        const auto file = folder.Path() / "header.jsonl";
        const ProgramResult record =
            Vek({"record", file.string(), "--observer", "--duration", "10"});
        std::string header;
        std::getline(std::ifstream(file), header);
        RtCloseHandle(psToSys);
        RtCloseHandle(sysToPs);
        EXPECT_EQ(record.exitCode, 0) << record.error;
        return header;
    }

    void SetUp() override {
        static const std::string traceHeader = RecordedHeader();
        ASSERT_FALSE(traceHeader.empty());
        std::ofstream(folder_.Path() / "scenario.txt") << "set AbortBinID 7\n";
        std::ofstream(folder_.Path() / "trace.jsonl")
            << traceHeader << "\n"
            << R"({"type":"fresh","t_us":5,"cycle":1})"
               "\n"
            << R"({"type":"command","t_us":10,"cycle":1,"code":101,"seen":"event","whole":true})"
               "\n"
            << R"({"type":"echo","t_us":20,"cycle":1,"code":101,"seen":"event","whole":true})"
               "\n";
    }

    std::vector<std::string> Arguments(const Subcommand& subcommand) const {
        std::vector<std::string> args;
        for (std::string arg : subcommand.args) {
            if (const std::size_t at = arg.find("{dir}"); at != std::string::npos) {
                arg.replace(at, 5, folder_.Path().string());
            }
            args.push_back(arg);
        }
        return args;
    }

    ScopedNamespace namespace_;
    ScopedFolder folder_;
};

// Init's rule, in every subcommand that opens the link: a block whose view ends before the
// bytes the link needs is refused with status's verdict, and nothing is written or created;
// one short only inside its last page is used as Init uses it.
TEST_P(BlockSizeTest, EverySubcommandJudgesABlockAsInitDoes) {
    const auto& [sizes, subcommand] = GetParam();
    const bool refused = sizes.refusal != nullptr;
    SizedBlock control("VEK_PS_SHM", sizes.control);
    SizedBlock data("VEK_DATA_PS_SHM", sizes.data);
    ASSERT_TRUE(control.Valid() && data.Valid());
    // A link that Init accepts is whole; beside a refused one, the events are left missing,
    // so that a subcommand that created them would show.
    RtHandle psToSys = nullptr;
    RtHandle sysToPs = nullptr;
    if (!refused) {
        psToSys = RtCreateEventA(nullptr, 1, 0, "VEK_PS_TO_SYS_EVENT");
        sysToPs = RtCreateEventA(nullptr, 1, 0, "VEK_SYS_TO_PS_EVENT");
        ASSERT_TRUE(psToSys != nullptr && sysToPs != nullptr);
    }
    const auto controlBefore = control.Bytes();
    const auto dataBefore = data.Bytes();
    const auto folderBefore = FolderListing(folder_.Path());

    const ProgramResult result = Vek(Arguments(subcommand));

    const bool isStatus = std::string(subcommand.name) == "status";
    if (refused) {
        EXPECT_EQ(result.exitCode, 1);
        if (isStatus) {
            EXPECT_EQ(result.error, "");
            EXPECT_NE(StatusLineOf(result.output, sizes.object).find(sizes.refusal),
                      std::string::npos)
                << result.output;
        } else {
            EXPECT_EQ(result.error, "vek-controller: " + std::string(subcommand.name) + ": " +
                                        sizes.object + " is " + sizes.refusal + "\n");
            EXPECT_EQ(result.output, "");
        }
        EXPECT_EQ(FolderListing(folder_.Path()), folderBefore);
        EXPECT_EQ(RtOpenEventA(0, 0, "VEK_PS_TO_SYS_EVENT"), nullptr);
        EXPECT_EQ(RtOpenEventA(0, 0, "VEK_SYS_TO_PS_EVENT"), nullptr);
    } else {
        EXPECT_EQ(result.exitCode, subcommand.acceptedExit) << result.error;
        if (subcommand.acceptedError != nullptr) {
            EXPECT_NE(result.error.find(subcommand.acceptedError), std::string::npos)
                << result.error;
            EXPECT_EQ(result.error.find('\n'), result.error.size() - 1) << result.error;
        } else {
            EXPECT_EQ(result.error, "");
        }
        if (isStatus) {
            EXPECT_NE(StatusLineOf(result.output, sizes.object).find(sizes.shortVerdict),
                      std::string::npos)
                << result.output;
        }
        RtCloseHandle(psToSys);
        RtCloseHandle(sysToPs);
    }
    if (refused || !subcommand.writes) {
        EXPECT_EQ(control.Bytes(), controlBefore);
        EXPECT_EQ(data.Bytes(), dataBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(ExistingBlocks, BlockSizeTest,
                         ::testing::Combine(::testing::ValuesIn(Sizes),
                                            ::testing::ValuesIn(Subcommands)),
                         [](const auto& caseInfo) {
                             // Gives names such as Data4096_dump. GoogleTest allows only letters,
                             // digits and underscores here and wants each name once, so the name
                             // members of both tables must be unique and free of hyphens and
                             // spaces.
                             return std::string(std::get<0>(caseInfo.param).name) + "_" +
                                    std::get<1>(caseInfo.param).name;
                         });

TEST(VekControllerHelp, EverySubcommandHasHelpAndTheVersionIsTheProjects) {
    for (const char* sub :
         {"layout", "status", "dump", "get", "set", "post", "watch", "hold", "run", "demo"}) {
        SCOPED_TRACE(sub);
        const ProgramResult help = Vek({sub, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.output.find("Usage"), std::string::npos) << help.output;
    }
    // The steps of a scenario are explained only in the help of run, so each form that a scenario
    // may use is looked for there. A new step belongs in this list too.
    const std::string run = Vek({"run", "--help"}).output;
    for (const char* step : {"post CODE", "--repost MS", "expect-echo CODE", "set FIELD", "--force",
                             "expect FIELD", "wait-ready", "sleep MS"}) {
        EXPECT_NE(run.find(step), std::string::npos) << step;
    }
    // VEKPSLINK_VERSION is joined to its neighbours as adjacent string literals, so the macro must
    // expand to a quoted string.
    EXPECT_EQ(Vek({"--version"}).output, "vek-controller " VEKPSLINK_VERSION "\n");
}

}  // namespace
}  // namespace vekps::test
