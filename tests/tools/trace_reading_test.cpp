// What a recording says, as vek-controller tells it: trace info's answer times, trace compare's
// verdicts and trace export's rows, for fixtures with known times (trace/reading_fixtures.h),
// each as a plain file, compressed with zstd and with gzip, and as a folder of two pieces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "controller/compression.h"
#include "controller/error.h"
#include "controller/trace/answer_times.h"
#include "controller/trace/csv_rows.h"
#include "controller/trace/format.h"
#include "support/test_support.h"
#include "trace/reading_fixtures.h"

namespace vekps::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string Tool = VEKPS_VEK_CONTROLLER;

// Runs the tool and waits for it, with a limit of 60000 ms on the run; the result holds the exit
// status and both output streams.
ProgramResult Vek(const std::vector<std::string>& args) {
    return RunProgram(Tool, args, 60000);
}

// Binary mode keeps line ends and compressed bytes as they are on disk. A file that cannot be
// opened reads as an empty string, so a comparison with expected text fails instead of throwing.
std::string ContentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes are on disk before a test starts the tool on them. The folder must exist already.
void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Puts back the newline that getline strips, so that joining the lines gives the text again:
// "a\nb\n" becomes "a\n" and "b\n". Text whose last line has no newline would gain one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line + "\n");
    }
    return lines;
}

// Throws when the line is not JSON or its t_us is missing, so a fixture line without a time ends
// the test.
int64_t TimeOf(const std::string& line) {
    return Json::parse(line)["t_us"].get<int64_t>();
}

// The second piece of a folder, compressed as this build compresses pieces.
std::string SecondPiece() {
    return std::string("piece-2.jsonl") + vekctl::Extension(vekctl::PieceCompression());
}

// The trace as a folder of two pieces, split after the echo of cycle `split`, as the recorder
// splits one: the first piece ends with "split", the second continues it, beginning with the
// state lines of the block as the first left it (`state`).
void WritePieces(const fs::path& folder, const std::string& text, vekctl::trace::TraceSource source,
                 uint64_t split, const std::string& state) {
    const std::vector<std::string> lines = Lines(text);
    // Starts after the header, because each piece gets a header of its own. The loop leaves `at`
    // one past the wanted echo: with header, command, echo and split 1, it ends at 3. The text
    // must hold at least `split` echoes, since nothing else bounds the loop.
    std::size_t at = 1;
    for (uint64_t echoes = 0; echoes < split; ++at) {
        echoes += Json::parse(lines[at])["type"] == "echo" ? 1u : 0u;
    }
    // The time of the last echo in the first piece. It serves as that piece's end and as the
    // second piece's start, so the two meet without a gap.
    const int64_t splitUs = TimeOf(lines[at - 1]);
    // The last line must be the trace's end line: its cycle count and time give the index the
    // second piece's figures.
    const Json end = Json::parse(lines.back());
    const uint64_t cycles = end["cycles"].get<uint64_t>();
    // The first piece keeps the trace's own header, and the lines up to the split are copied
    // unchanged.
    std::string first = lines[0];
    for (std::size_t k = 1; k < at; ++k) {
        first += lines[k];
    }
    first += vekctl::trace::EndLine(splitUs, split, "split");
    // The header names piece 2 and its first cycle, which must agree with first_cycle in the index
    // below. The lines that follow keep their recorded times and cycle numbers, so the second
    // piece does not start again from zero.
    std::string second = FixtureHeader(source, 2, split + 1) + state;
    for (std::size_t k = at; k < lines.size(); ++k) {
        second += lines[k];
    }
    fs::create_directory(folder);
    // One piece is plain and the other compressed, so reading the folder also covers a change of
    // form between pieces.
    Write(folder / "piece-1.jsonl", first);
    Write(folder / SecondPiece(), vekctl::CompressUnit(vekctl::PieceCompression(), second));
    // The index must repeat what the pieces say. For a trace of 250 cycles split at 1, the pieces
    // have 1 and 249 cycles, and the second begins at cycle 2.
    const Json index = {{"format", vekctl::trace::IndexFormatName},
                        {"version", vekctl::trace::IndexVersion},
                        {"pieces",
                         {{{"file", "piece-1.jsonl"},
                           {"first_cycle", 1},
                           {"start_us", 0},
                           {"complete", true},
                           {"cycles", split},
                           {"end_us", splitUs}},
                          {{"file", SecondPiece()},
                           {"first_cycle", split + 1},
                           {"start_us", splitUs},
                           {"complete", true},
                           {"cycles", cycles - split},
                           {"end_us", end["t_us"].get<int64_t>()}}}}};
    Write(folder / vekctl::trace::IndexFileName, index.dump(2) + "\n");
}

// One trace in every form that the tool reads, by the form's name.
std::vector<std::pair<std::string, std::string>> EveryForm(const ScopedFolder& folder,
                                                           const std::string& name,
                                                           const std::string& text,
                                                           vekctl::trace::TraceSource source,
                                                           const std::string& state = "") {
    const fs::path plain = folder.Path() / (name + ".jsonl");
    const fs::path pieces = folder.Path() / (name + "-pieces");
    Write(plain, text);
    // Splits after the first echo, so `text` needs at least one, and nearly all of a long trace
    // lies in the compressed second piece.
    WritePieces(pieces, text, source, 1, state);
    std::vector<std::pair<std::string, std::string>> forms = {{"plain", plain.string()},
                                                              {"pieces", pieces.string()}};
    // Each compression that this build has (the Windows builds have no zstd).
    for (const vekctl::Compression compression :
         {vekctl::Compression::Zstd, vekctl::Compression::Gzip}) {
        // A compression that the build lacks is left out of the list, so callers get two to four
        // forms and must loop over what they are given.
        if (vekctl::Built(compression)) {
            const fs::path file =
                folder.Path() / (name + ".jsonl" + vekctl::Extension(compression));
            Write(file, vekctl::CompressUnit(compression, text));
            forms.emplace_back(vekctl::Name(compression), file.string());
        }
    }
    return forms;
}

// Throws on an unknown name, so a misspelt fixture stops the test at once. The reference points
// into the table that TimedFixtures gives, which must outlive its use.
const TimedFixture& Fixture(const std::string& name) {
    for (const TimedFixture& fixture : TimedFixtures()) {
        if (fixture.name == name) {
            return fixture;
        }
    }
    throw std::logic_error("no fixture " + name);
}

// Writes the file again at each call. Asking twice for one name in the same folder gives the same
// path and content, which lets a trace be compared with itself.
std::string FixtureFile(const ScopedFolder& folder, const std::string& name) {
    const fs::path path = folder.Path() / (name + ".jsonl");
    Write(path, FixtureText(Fixture(name)));
    return path.string();
}

// ---- trace info

struct CodeFigures {
    // What trace info should report for one command code, with times in microseconds. The
    // initializers in the tables depend on the order of these fields.
    int32_t code;
    uint64_t posted;
    uint64_t answered;
    int64_t median;
    int64_t p99;
    int64_t p999;
    int64_t max;
};

// The list must name all codes of the fixture, because the test also compares the number of codes.
struct InfoCase {
    const char* fixture;
    std::vector<CodeFigures> codes;
};

TEST(TraceReading, InfoTellsEachCodesAnswerTimesInEveryFormOfTheTrace) {
    // Percentiles are by nearest rank: of 200 answers, p99 is the 198th smallest and p99.9 the
    // 200th. So p99.9 equals the maximum here, and in journal_base the 90 shows there while p99
    // stays at 20.
    const InfoCase cases[] = {
        {"journal_base", {{101, 200, 200, 10, 20, 90, 90}, {102, 50, 50, 30, 30, 30, 30}}},
        {"journal_slower", {{101, 200, 200, 10, 40, 40, 40}, {102, 150, 150, 30, 30, 30, 30}}},
        {"journal_faster", {{101, 200, 200, 8, 15, 15, 15}, {102, 150, 150, 30, 30, 30, 30}}},
        {"observer_base", {{101, 200, 200, 100, 100, 100, 100}}},
    };
    ScopedFolder folder;
    for (const InfoCase& c : cases) {
        const TimedFixture& fixture = Fixture(c.fixture);
        for (const auto& [form, path] :
             EveryForm(folder, c.fixture, FixtureText(fixture), fixture.source)) {
            SCOPED_TRACE(std::string(c.fixture) + " " + form);
            const ProgramResult run = Vek({"trace", "info", "--json", path});
            // Stops the test here, since parsing the output of a failed run would throw and hide
            // the tool's own message.
            ASSERT_EQ(run.exitCode, 0) << run.error;
            const Json times = Json::parse(run.output)["answer_us"];
            EXPECT_EQ(times["source"], Name(fixture.source));
            EXPECT_EQ(times["includes_observer_wakeups"],
                      fixture.source == vekctl::trace::TraceSource::Observer);
            // Catches a code that the tool reports but the table does not list, which the loop
            // below would not notice.
            ASSERT_EQ(times["codes"].size(), c.codes.size());
            for (const CodeFigures& want : c.codes) {
                const Json& got = times["codes"][std::to_string(want.code)];
                EXPECT_EQ(got["posted"], want.posted) << want.code;
                EXPECT_EQ(got["answered"], want.answered) << want.code;
                EXPECT_EQ(got["median"], want.median) << want.code;
                EXPECT_EQ(got["p99"], want.p99) << want.code;
                EXPECT_EQ(got["p99_9"], want.p999) << want.code;
                EXPECT_EQ(got["max"], want.max) << want.code;
            }
            // Every command comes 100 us after the echo before it.
            EXPECT_EQ(times["longest_pause_us"], 100);
            // All pauses are equally long, so this fixes how a tie is settled: the earliest cycle
            // is the one named.
            EXPECT_EQ(times["longest_pause_after_cycle"], 1);
        }
    }
}

TEST(TraceReading, InfoInWordsLabelsAnObserversTimes) {
    ScopedFolder folder;
    const ProgramResult observer = Vek({"trace", "info", FixtureFile(folder, "observer_base")});
    ASSERT_EQ(observer.exitCode, 0) << observer.error;
    EXPECT_NE(observer.output.find("include the observer's wake-ups"), std::string::npos)
        << observer.output;
    const ProgramResult journal = Vek({"trace", "info", FixtureFile(folder, "journal_base")});
    ASSERT_EQ(journal.exitCode, 0) << journal.error;
    // The note on wake-ups belongs to an observer's trace alone, so its absence here matters as
    // much as its presence above.
    EXPECT_EQ(journal.output.find("wake-ups"), std::string::npos) << journal.output;
    // Checks the column widths as well as the figures: code, posted, answered, median, p99, p99.9
    // and maximum.
    EXPECT_NE(journal.output.find("  101                200        200       10       20       "
                                  "90       90"),
              std::string::npos)
        << journal.output;
}

// ---- trace compare

struct CompareCase {
    // `a` is the baseline and `b` the recording judged against it; swapping them would turn
    // "slower" into "faster".
    const char* a;
    const char* b;
    std::vector<std::string> options;
    // 0 when the comparison stays within the limit or has none, 1 when a code slowed by more than
    // the limit, 2 when the comparison or its options are refused.
    int exitCode;
    // The verdict of each code, by code, as --json gives it.
    std::vector<std::pair<int32_t, std::string>> verdicts;
    const char* error;  // a part of the message on standard error; "" for none
};

TEST(TraceReading, CompareGivesEachCodesVerdictAndFailsOnlyBeyondTheLimit) {
    // A verdict alone does not fail the run: the first row finds 101 slower and still exits with
    // 0, as no limit is given. Code 102 is too short against journal_base, which has 50 answers
    // where 100 are needed, but comparable between the other two journals with 150 each. The
    // growth is that of p99: from 15 to 40 us is 25 / 15, or +166.7%.
    const CompareCase cases[] = {
        {"journal_base", "journal_slower", {}, 0, {{101, "slower"}, {102, "too-short"}}, ""},
        {"journal_base",
         "journal_slower",
         {"--fail-if-slower", "50"},
         1,
         {{101, "slower"}, {102, "too-short"}},
         "code 101: p99 20 us -> 40 us (+100.0%)"},
        // Grown by exactly the limit is not more than it.
        {"journal_base",
         "journal_slower",
         {"--fail-if-slower", "100"},
         0,
         {{101, "slower"}, {102, "too-short"}},
         ""},
        {"journal_base",
         "journal_faster",
         {"--fail-if-slower", "0"},
         0,
         {{101, "faster"}, {102, "too-short"}},
         ""},
        {"journal_faster",
         "journal_slower",
         {"--fail-if-slower", "10"},
         1,
         {{101, "slower"}, {102, "same"}},
         "code 101: p99 15 us -> 40 us (+166.7%)"},
        {"journal_slower",
         "journal_slower",
         {"--fail-if-slower", "0"},
         0,
         {{101, "same"}, {102, "same"}},
         ""},
        {"journal_base",
         "observer_base",
         {},
         2,
         {},
         "cannot compare a journal trace with an "
         "observer trace"},
        {"observer_base", "journal_base", {}, 2, {}, "cannot compare an observer"},
        {"journal_base", "journal_slower", {"--fail-if-slower=-5"}, 2, {}, "--fail-if-slower"},
    };
    ScopedFolder folder;
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " -> " + c.b);
        std::vector<std::string> args = {"trace", "compare", "--json", FixtureFile(folder, c.a),
                                         FixtureFile(folder, c.b)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult run = Vek(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.error;
        EXPECT_NE(run.error.find(c.error), std::string::npos) << run.error;
        // A refused comparison prints no JSON, so parsing must be skipped.
        if (c.exitCode == 2) {
            EXPECT_EQ(run.output, "");
            continue;
        }
        const Json out = Json::parse(run.output);
        // Here the codes are an array, unlike the object keyed by code in trace info, so the
        // expected verdicts must stand in the tool's order.
        ASSERT_EQ(out["codes"].size(), c.verdicts.size());
        for (std::size_t k = 0; k < c.verdicts.size(); ++k) {
            EXPECT_EQ(out["codes"][k]["code"], c.verdicts[k].first);
            EXPECT_EQ(out["codes"][k]["verdict"], c.verdicts[k].second);
        }
    }
}

// Two recordings that share no code with enough answers: the comparison has judged nothing, and
// says so with the exit status of a judgement that did too little, the limit given or not.
TEST(TraceReading, CompareOfNoCodeFails) {
    ScopedFolder folder;
    // 99 answers are one short of the 100 needed. The fixture is built here because it is not in
    // the table that FixtureFile searches.
    const TimedFixture few = {"journal_few", vekctl::trace::TraceSource::Journal, {{101, 10, 99}}};
    const fs::path path = folder.Path() / "journal_few.jsonl";
    Write(path, FixtureText(few));
    // Without a limit and with one: the status must be 3 both times, so that a run which compared
    // nothing cannot pass for one within its limit.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--fail-if-slower", "20"}}) {
        std::vector<std::string> args = {"trace", "compare", path.string(),
                                         FixtureFile(folder, "journal_base")};
        args.insert(args.end(), options.begin(), options.end());
        const ProgramResult run = Vek(args);
        EXPECT_EQ(run.exitCode, 3) << run.error;
        EXPECT_EQ(run.error,
                  "vek-controller: trace compare: no command code has 100 answers in both "
                  "recordings: nothing was compared\n");
        EXPECT_NE(run.output.find("fewer than 100 answers in A or B: 101 (99 and 200), 102 "),
                  std::string::npos)
            << run.output;
    }
}

TEST(TraceReading, CompareInWordsNamesTheCodesItCouldNotCompare) {
    ScopedFolder folder;
    const ProgramResult run = Vek({"trace", "compare", FixtureFile(folder, "journal_base"),
                                   FixtureFile(folder, "journal_slower")});
    ASSERT_EQ(run.exitCode, 0) << run.error;
    // One short side is enough to leave a code out: B has 150 answers, but A has only 50.
    EXPECT_NE(run.output.find("fewer than 100 answers in A or B: 102 (50 and 150)"),
              std::string::npos)
        << run.output;
    // The changes of code 101: its median stays at 10 us, and its p99 goes from 20 to 40 us.
    EXPECT_NE(run.output.find("+0.0%   +100.0%  slower"), std::string::npos) << run.output;
}

// ---- trace export

const char* const CycleRows =
    "cycle,command_us,echo_us,command,echo,answer_us,whole,why,changed_fields\n"
    "1,200,260,101,101,60,1,,2\n"
    "2,1000,1030,102,102,30,0,missed,0\n"
    "3,2000,,101,,,0,,0\n";
// These two rows are the 2 that CycleRows gives as changed_fields for cycle 1. The old value of
// the second is the new value of the first, 5.
const char* const ChangeRows =
    "cycle,phase,t_us,field,item,old,new\n"
    "1,setup,100,AbortBinID,AbortBinID,0,5\n"
    "1,answer,250,AbortBinID,AbortBinID,5,-6\n";

TEST(TraceReading, ExportWritesTheSameRowsForEveryFormOfTheTrace) {
    ScopedFolder folder;
    // After cycle 1 the block holds AbortBinID -6, which the second piece's state line says.
    const std::string state =
        vekctl::trace::StateLine(vekctl::Place::Entry(*vekps::FindField("AbortBinID"), 0), {-6});
    for (const auto& [form, path] :
         EveryForm(folder, "csv", CsvFixtureText(), vekctl::trace::TraceSource::Observer, state)) {
        SCOPED_TRACE(form);
        const ProgramResult cycles = Vek({"trace", "export", path});
        ASSERT_EQ(cycles.exitCode, 0) << cycles.error;
        // answer_us is echo_us less command_us: 260 - 200 = 60 in cycle 1. Cycle 3 has no echo, so
        // its echo time, echo code and answer time are empty fields, not zeros.
        EXPECT_EQ(cycles.output, CycleRows);
        const ProgramResult fields = Vek({"trace", "export", "--fields", path});
        ASSERT_EQ(fields.exitCode, 0) << fields.error;
        EXPECT_EQ(fields.output, ChangeRows);
    }
}

TEST(TraceReading, ExportOfAJournalCountsItsWritesAndTellsTheirWords) {
    namespace t = vekctl::trace;
    t::JournalItem write;
    write.access = t::JournalAccess::Write;
    write.call = "SetNextBin";
    write.item = vekctl::Place::Entry(*vekps::FindField("NextBin"), 2);
    // Sized from the item itself, so the write covers the whole entry however many words it has;
    // the expected text below provides for one or two.
    write.words = std::vector<int32_t>(write.item.Words().size(), 7);
    const std::string words = write.item.Words().size() == 1 ? "7" : "7 7";
    // The write at 15 lies between the command at 10 and the echo at 20, which is why its row is
    // expected in the answer phase.
    const std::string text =
        FixtureHeader(t::TraceSource::Journal, 1, 1) +
        t::CommandLine(10, 1, 101, "journal", true, nullptr) + t::JournalItemLine(15, 1, write) +
        t::EchoLine(20, 1, 101, "journal", true, nullptr) + t::EndLine(30, 1, "stopped");
    ScopedFolder folder;
    const fs::path path = folder.Path() / "journal.jsonl";
    Write(path, text);
    const ProgramResult cycles = Vek({"trace", "export", path.string()});
    ASSERT_EQ(cycles.exitCode, 0) << cycles.error;
    EXPECT_EQ(cycles.output, std::string(t::CycleCsvHeader) + "1,10,20,101,101,10,1,,1\n");
    const ProgramResult fields = Vek({"trace", "export", "--fields", path.string()});
    ASSERT_EQ(fields.exitCode, 0) << fields.error;
    // The column for the old value stays empty: the journal item was given the words written and
    // no earlier value.
    EXPECT_EQ(fields.output,
              std::string(t::ChangeCsvHeader) + "1,answer,15,NextBin,NextBin[2],," + words + "\n");
}

TEST(TraceReading, ExportToAFileCreatesItAndRefusesToWriteOverOne) {
    ScopedFolder folder;
    const fs::path trace = folder.Path() / "csv.jsonl";
    Write(trace, CsvFixtureText());
    const std::string out = folder.File("rows.csv");
    const ProgramResult first = Vek({"trace", "export", trace.string(), "-o", out});
    ASSERT_EQ(first.exitCode, 0) << first.error;
    // With -o the rows go to the file and nothing to standard output.
    EXPECT_EQ(first.output, "");
    EXPECT_EQ(ContentOf(out), CycleRows);
    // Asks for the other kind of rows on purpose: had the tool written over the file, its content
    // would differ from CycleRows below.
    const ProgramResult again = Vek({"trace", "export", "--fields", trace.string(), "-o", out});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.error.find("cannot create"), std::string::npos) << again.error;
    EXPECT_EQ(ContentOf(out), CycleRows);
}

TEST(TraceReading, ExportOfABrokenTraceFailsWithTheReadersMessage) {
    ScopedFolder folder;
    std::string text = CsvFixtureText();
    text.replace(text.find("\"code\":102"), 10, "\"code\":\"x\"");
    const fs::path trace = folder.Path() / "broken.jsonl";
    Write(trace, text);
    const ProgramResult run = Vek({"trace", "export", trace.string()});
    // Damaged data gives status 1, whereas wrong usage gives 2.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.error.find("broken.jsonl:6: malformed line: \"code\" is not an integer"),
              std::string::npos)
        << run.error;
}

// ---- The reader itself

TEST(TraceReader, TellsTheHeaderFirstAndGivesCyclesBeforeItReadsFurther) {
    ScopedFolder folder;
    const TimedFixture& fixture = Fixture("journal_base");
    const fs::path pieces = folder.Path() / "pieces";
    WritePieces(pieces, FixtureText(fixture), fixture.source, 1, "");
    // The second piece is damaged from its first line: a reader that read ahead would fail
    // before it gave the first piece's cycle.
    Write(pieces / SecondPiece(),
          vekctl::CompressUnit(vekctl::PieceCompression(), "not a line of a trace\n"));
    // Opening must succeed although the second piece is damaged; the facts checked next are known
    // before a cycle is asked for.
    vekctl::trace::TraceReader reader(pieces.string());
    EXPECT_EQ(reader.Facts().source, vekctl::trace::TraceSource::Journal);
    EXPECT_EQ(reader.Facts().version, vekctl::trace::FormatVersion);
    EXPECT_EQ(reader.Facts().files.size(), 2u);
    vekctl::trace::Cycle cycle;
    ASSERT_TRUE(reader.Next(cycle));
    EXPECT_EQ(cycle.number, 1u);
    EXPECT_EQ(cycle.echoUs - cycle.commandUs, 10);
    try {
        reader.Next(cycle);
        // Reached only if Next returns. An exception of another type passes the handler below and
        // fails the test too.
        ADD_FAILURE() << "the damaged piece was read";
    } catch (const vekctl::Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find(SecondPiece() + ":1: malformed line"),
                  std::string::npos)
            << failure.what();
    }
}

// ---- The core's units, alone

struct RankCase {
    // The times may come in any order; the four figures are what Summarize should make of them.
    std::vector<int64_t> times;
    int64_t median;
    int64_t p99;
    int64_t p999;
    int64_t max;
};

TEST(AnswerTimes, PercentilesAreOfNearestRank) {
    std::vector<int64_t> hundred;
    // Added from largest to smallest, so the result cannot depend on the times arriving sorted.
    for (int64_t k = 100; k >= 1; --k) {
        hundred.push_back(k);
    }
    // 999 fives and one 7: the single slow answer shows in the maximum but not yet in p99.9.
    std::vector<int64_t> thousand(999, 5);
    thousand.push_back(7);
    // No times at all give zeros rather than an error. The last row adds a negative time and a
    // repeated one: of its four times, the median is the 2nd smallest, 2, and p99 the 4th, 9.
    const RankCase cases[] = {
        {{}, 0, 0, 0, 0},
        {{42}, 42, 42, 42, 42},
        {{3, 1}, 1, 3, 3, 3},         // rank ceil(0.5 * 2) = 1
        {{5, 1, 3}, 3, 5, 5, 5},      // rank 2 of 3
        {hundred, 50, 99, 100, 100},  // ranks 50, 99, 100
        {thousand, 5, 5, 5, 7},       // rank 999 of 1000 is still a 5
        {{-4, 2, 2, 9}, 2, 9, 9, 9},
    };
    for (const RankCase& c : cases) {
        vekctl::trace::TimeCounts times;
        for (const int64_t t : c.times) {
            times.Add(t);
        }
        const vekctl::trace::TimeSummary s = vekctl::trace::Summarize(times);
        EXPECT_EQ(s.count, c.times.size());
        EXPECT_EQ(s.median, c.median) << c.times.size();
        EXPECT_EQ(s.p99, c.p99) << c.times.size();
        EXPECT_EQ(s.p999, c.p999) << c.times.size();
        EXPECT_EQ(s.max, c.max) << c.times.size();
    }
}

TEST(CsvRows, AFieldIsQuotedWhereItMustBe) {
    // A comma, a quote, a line feed or a carriage return calls for quotes, and a quote inside is
    // doubled. A space alone does not, and an empty value stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a b", "a b"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& [value, field] : cases) {
        EXPECT_EQ(vekctl::trace::CsvField(value), field) << value;
    }
}

#if defined(VEKPS_TRACE_FIXTURES)
// ---- The copies for other languages' readers

TEST(TraceReading, TheCommittedFixturesAreWhatTheTableWrites) {
    const fs::path dir = fs::path(VEKPS_TRACE_FIXTURES);
    for (const TimedFixture& fixture : TimedFixtures()) {
        // Compares whole files byte for byte, so a change to a fixture or to how lines are written
        // fails here until the copies are written again.
        EXPECT_EQ(ContentOf(dir / (std::string(fixture.name) + ".jsonl")), FixtureText(fixture))
            << fixture.name << ": rewrite the copies with VEKPS_WRITE_TRACE_FIXTURES=1";
    }
    EXPECT_EQ(ContentOf(dir / "csv.jsonl"), CsvFixtureText());
}

// With VEKPS_WRITE_TRACE_FIXTURES=1 in the environment, the test above first writes the copies.
const bool written = [] {
    // The variable only has to exist; its value is not looked at. This runs while the program's
    // globals are initialized, before main starts the tests, so the fixture functions must not
    // rely on globals of another source file that may not be ready yet.
    if (std::getenv("VEKPS_WRITE_TRACE_FIXTURES") == nullptr) {
        return false;
    }
    const fs::path dir = fs::path(VEKPS_TRACE_FIXTURES);
    for (const TimedFixture& fixture : TimedFixtures()) {
        Write(dir / (std::string(fixture.name) + ".jsonl"), FixtureText(fixture));
    }
    Write(dir / "csv.jsonl", CsvFixtureText());
    return true;
}();

#endif

}  // namespace
}  // namespace vekps::test
