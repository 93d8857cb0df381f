// The files of a trace: a compressed file reads as the plain one, whatever its name; one cut
// short reads up to its last whole unit with a note, one damaged before its end is refused
// with its file and where; a folder whose oldest pieces were dropped reads from the first one
// kept.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "controller/compression.h"
#include "controller/error.h"
#include "controller/trace/format.h"
#include "controller/trace/output.h"
#include "controller/trace/record.h"
#include "support/test_support.h"

namespace vekps::test {
namespace {

using namespace vekctl::trace;
using vekctl::Compression;
namespace fs = std::filesystem;

vekctl::Place ItemOf(const char* field, uint32_t entry = 0) {
    return vekctl::Place::Entry(*vekps::FindField(field), entry);
}

// A trace of `changes` setup changes and no command, written as the recorder writes a
// compressed file: its header and state lines as the first unit, then units of ten lines. The
// count goes 0, 1, 2, ..., so that a line left out or read twice breaks the chain of old and
// new words, which the reader checks.
struct Written {
    std::string bytes;
    std::vector<std::size_t> unitEnds;   // the byte at which each unit ends
    std::vector<std::size_t> linesUpTo;  // the changes in the units up to each one
};

Written TraceOfChanges(Compression compression, int changes, uint64_t firstCycle = 1) {
    std::vector<std::string> units = {HeaderLine(HeaderInfo{1000, 1, firstCycle, "x"}) +
                                      StateLine(ItemOf("AbortBinID"), {5})};
    Written written;
    written.linesUpTo.push_back(0);
    for (int k = 1; k <= changes; ++k) {
        if (k % 10 == 1) {
            units.emplace_back();
            written.linesUpTo.push_back(written.linesUpTo.back());
        }
        units.back() += ChangeLine(Change{ItemOf("VisionAddressCount"), {k - 1}, {k}, 10 * k},
                                   firstCycle, Phase::Setup);
        ++written.linesUpTo.back();
    }
    units.back() += EndLine(10 * changes + 5, firstCycle - 1, "stopped");
    for (const std::string& unit : units) {
        written.bytes +=
            compression == Compression::None ? unit : vekctl::CompressUnit(compression, unit);
        written.unitEnds.push_back(written.bytes.size());
    }
    return written;
}

std::vector<Compression> CompressionsBuilt() {
    std::vector<Compression> built;
    for (const Compression c : {Compression::None, Compression::Zstd, Compression::Gzip}) {
        if (vekctl::Built(c)) {
            built.push_back(c);
        }
    }
    return built;
}

class TraceStoreTest : public testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_.Path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // The trace read, with what the reader noted on standard error.
    // The trace, and what the reader noted of it, one note a line; the reader itself prints
    // nothing.
    static Trace Read(const std::string& path, std::string& note) {
        testing::internal::CaptureStderr();
        try {
            Trace trace = ReadTrace(path);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            note.clear();
            for (const std::string& line : trace.notes) {
                note += line + "\n";
            }
            return trace;
        } catch (...) {
            testing::internal::GetCapturedStderr();
            throw;
        }
    }

    static std::string ErrorOf(const std::string& path) {
        try {
            std::string note;
            Read(path, note);
        } catch (const vekctl::Failure& e) {
            return e.what();
        }
        return "(read without an error)";
    }

    ScopedNamespace ns_;
    ScopedFolder folder_;
};

// Told by content: a compressed trace under a plain name reads, and so does a plain one under
// a compressed name.
TEST_F(TraceStoreTest, EveryCompressionReadsBackAsThePlainTraceDoes) {
    for (const Compression compression : CompressionsBuilt()) {
        SCOPED_TRACE(vekctl::Name(compression));
        const std::string name =
            compression == Compression::None ? "plain.jsonl.zst" : std::string("trace.jsonl");
        std::string note;
        const Trace trace = Read(Write(name, TraceOfChanges(compression, 95).bytes), note);
        EXPECT_EQ(note, "");
        ASSERT_EQ(trace.trailing.size(), 95u);
        EXPECT_EQ(trace.trailing.back().newWords, std::vector<int32_t>{95});
        EXPECT_EQ(trace.initial[vekps::Field("AbortBinID").firstWord], 5);
        EXPECT_EQ(trace.endReason, EndReason::Stopped);
    }
    // zstd's skippable frames (magic 0x184D2A50 to 0x184D2A5F, a size, data), which its tools
    // may put first or between frames, are passed over.
    if (vekctl::Built(Compression::Zstd)) {
        const std::string skippable("\x5a\x2a\x4d\x18\x03\x00\x00\x00xyz", 11);
        const Written written = TraceOfChanges(Compression::Zstd, 95);
        const std::string bytes = skippable + written.bytes.substr(0, written.unitEnds[1]) +
                                  skippable + written.bytes.substr(written.unitEnds[1]) + skippable;
        std::string note;
        const Trace trace = Read(Write("skippable.jsonl.zst", bytes), note);
        EXPECT_EQ(note, "");
        EXPECT_EQ(trace.trailing.size(), 95u);
        EXPECT_EQ(trace.endReason, EndReason::Stopped);
    }
}

// A recorder killed while the system took a unit leaves it cut short: whatever the cut, the
// trace reads every whole unit before it, a note names where it is left out when the cut is
// inside a unit, and no note comes when it falls between two.
TEST_F(TraceStoreTest, ACompressedFileCutAnywhereReadsUpToItsLastWholeUnit) {
    for (const Compression compression : CompressionsBuilt()) {
        if (compression == Compression::None) {
            continue;
        }
        SCOPED_TRACE(vekctl::Name(compression));
        const Written written = TraceOfChanges(compression, 200);
        std::vector<std::size_t> cuts = written.unitEnds;
        for (std::size_t cut = written.unitEnds.front() + 1; cut < written.bytes.size();
             cut += 97) {
            cuts.push_back(cut);
        }
        for (const std::size_t cut : cuts) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut));
            const std::string path = Write("cut", written.bytes.substr(0, cut));
            std::size_t unit = 0;
            while (written.unitEnds[unit] < cut) {
                ++unit;
            }
            const bool between = written.unitEnds[unit] == cut;
            std::string note;
            try {
                const Trace trace = Read(path, note);
                // A unit cut short gives what its decoded part held of whole lines, at most.
                const std::size_t whole = written.linesUpTo[between ? unit : unit - 1];
                EXPECT_GE(trace.trailing.size(), whole);
                EXPECT_LE(trace.trailing.size(), written.linesUpTo[unit]);
                EXPECT_EQ(note.empty(), between) << note;
                if (!between) {
                    EXPECT_EQ(note.rfind(path + ":", 0), 0u) << note;
                }
                // The end line is in the last unit.
                if (unit + 1 < written.unitEnds.size()) {
                    EXPECT_FALSE(trace.endReason);
                }
            } catch (const vekctl::Failure& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

TEST_F(TraceStoreTest, DamagedCompressedDataIsRefusedWithItsFileAndWhere) {
    for (const Compression compression : CompressionsBuilt()) {
        if (compression == Compression::None) {
            continue;
        }
        SCOPED_TRACE(vekctl::Name(compression));
        const Written written = TraceOfChanges(compression, 100);
        const std::string why = std::string("damaged ") + vekctl::Name(compression) + " data";
        // A byte changed in the middle of the third unit: its check, or the text it decodes to,
        // fails, with the file and line.
        std::string bytes = written.bytes;
        bytes[(written.unitEnds[1] + written.unitEnds[2]) / 2] ^= 0x55;
        const std::string damaged = Write("damaged", bytes);
        EXPECT_EQ(ErrorOf(damaged).rfind(damaged + ":", 0), 0u) << ErrorOf(damaged);
        // Garbage after the magic number of the second unit.
        bytes = written.bytes.substr(0, written.unitEnds[0] + 4) + std::string(64, 'x');
        const std::string garbage = Write("garbage", bytes);
        EXPECT_EQ(ErrorOf(garbage).rfind(garbage + ":3: " + why + " near byte ", 0), 0u)
            << ErrorOf(garbage);
        // Bytes after the last unit that begin no unit.
        const std::string trailing = Write("trailing", written.bytes + "not a unit\n");
        EXPECT_NE(ErrorOf(trailing).find(why), std::string::npos) << ErrorOf(trailing);
    }
}

// A piece other than the last is complete by the index: one cut short lost its tail.
TEST_F(TraceStoreTest, APieceCutShortBeforeTheLastIsRefused) {
    const Compression compression = vekctl::PieceCompression();
    const Written first = TraceOfChanges(compression, 20);
    std::string cut = first.bytes.substr(0, first.unitEnds[1] + 5);
    Write("piece-0001.jsonl.zst", cut);
    Write("piece-0002.jsonl.zst", TraceOfChanges(compression, 20).bytes);
    Write("index.json",
          R"({"format":"vekpslink-trace-index","version":2,"pieces":[)"
          R"({"file":"piece-0001.jsonl.zst","first_cycle":1,"start_us":0,"complete":true,)"
          R"("cycles":0,"end_us":205},)"
          R"({"file":"piece-0002.jsonl.zst","first_cycle":1,"start_us":205,"complete":false}]})");
    EXPECT_NE(ErrorOf(folder_.Path().string())
                  .find(folder_.File("piece-0001.jsonl.zst") + ":13: truncated " +
                        vekctl::Name(compression) + " data"),
              std::string::npos)
        << ErrorOf(folder_.Path().string());
}

// The index of a recording within --max-total: the first piece kept reads alone, the trace
// begins with its cycle, and what was dropped must end where it begins.
TEST_F(TraceStoreTest, AFolderWhoseOldestPiecesWereDroppedBeginsAtTheFirstKept) {
    Write("piece-0003.jsonl.gz", TraceOfChanges(Compression::Gzip, 12, 41).bytes);
    const auto index = [](int through, int version) {
        return R"({"format":"vekpslink-trace-index","version":)" + std::to_string(version) +
               R"(,"dropped":{"pieces":2,"cycles":)" + std::to_string(through) +
               R"(,"through_cycle":)" + std::to_string(through) +
               R"(,"end_us":5},"pieces":[{"file":"piece-0003.jsonl.gz","first_cycle":41,)"
               R"("start_us":5,"complete":true,"cycles":0,"end_us":125}]})";
    };
    Write("index.json", index(40, 2));
    std::string note;
    const Trace trace = Read(folder_.Path().string(), note);
    ASSERT_TRUE(trace.dropped);
    EXPECT_EQ(trace.dropped->pieces, 2u);
    EXPECT_EQ(trace.dropped->throughCycle, 40u);
    EXPECT_EQ(trace.dropped->endUs, 5);
    EXPECT_EQ(trace.trailing.size(), 12u);
    EXPECT_EQ(trace.endReason, EndReason::Stopped);

    Write("index.json", index(39, 2));
    EXPECT_NE(ErrorOf(folder_.Path().string())
                  .find("the cycles through 39 were dropped, but its first piece begins at "
                        "cycle 41"),
              std::string::npos)
        << ErrorOf(folder_.Path().string());
    Write("index.json", index(40, 3));
    EXPECT_NE(
        ErrorOf(folder_.Path().string()).find("index version 3; this vek-controller reads 1 to 2"),
        std::string::npos)
        << ErrorOf(folder_.Path().string());
}

// ---- Pieces within --max-total, written through the recorder's output

// A recording as the recorder writes one: cycle c sets VisionAddressCount to c, and its answer
// fills eight entries of NextDieTableA with random words (which compress little, so that
// pieces fill up); the output splits between cycles when it wants, on a clock of 1 ms a cycle.
// Forever when cycles is 0.
void WriteCycles(vekctl::trace::TraceOutput& out, uint64_t cycles, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int32_t> block(vekps::DataBlockWords, 0);
    const auto change = [&](const vekctl::Place& item, std::vector<int32_t> words, int64_t tUs,
                            uint64_t cycle, Phase phase) {
        const std::vector<uint32_t> places = item.Words();
        Change made{item, {}, words, tUs};
        for (std::size_t k = 0; k < places.size(); ++k) {
            made.oldWords.push_back(block[places[k]]);
            block[places[k]] = words[k];
        }
        out.Append(ChangeLine(made, cycle, phase));
    };
    out.Begin(block, 0, 1);
    for (uint64_t c = 1; cycles == 0 || c <= cycles; ++c) {
        const int64_t tUs = static_cast<int64_t>(c) * 1000;
        change(ItemOf("VisionAddressCount"), {static_cast<int32_t>(c)}, tUs, c, Phase::Setup);
        out.Append(CommandLine(tUs + 10, c, 101, "event", true, nullptr));
        for (uint32_t e = 0; e < 8; ++e) {
            std::vector<int32_t> words(4);
            for (int32_t& word : words) {
                word = static_cast<int32_t>(random());
            }
            change(ItemOf("NextDieTableA", (c * 8 + e) % 512), words, tUs + 20, c, Phase::Answer);
        }
        out.Append(EchoLine(tUs + 30, c, 101, "event", true, nullptr));
        out.Flush();
        if (out.WantsSplit(tUs + 40)) {
            out.Split(block, tUs + 40, c);
        }
    }
    out.End(static_cast<int64_t>(cycles + 1) * 1000, cycles, "stopped");
}

constexpr uint64_t PieceBytes = 100000;
constexpr uint64_t TotalBytes = 3 * PieceBytes;

// args: FOLDER and a seed; writes cycles until it is killed.
VEKPS_PEER_ROLE(trace_pieces_writer) {
    vekctl::RecordOptions options;
    options.path = args.at(0);
    options.maxSizeBytes = PieceBytes;
    options.maxTotalBytes = TotalBytes;
    vekctl::trace::TraceOutput out(options, 1000);
    WriteCycles(out, 0, static_cast<unsigned>(std::stoul(args.at(1))));
    return 0;
}

TEST_F(TraceStoreTest, MaxTotalKeepsTheNewestPiecesAndTheIndexSaysWhatWasDropped) {
    constexpr uint64_t Cycles = 3000;
    vekctl::RecordOptions options;
    options.path = folder_.File("pieces");
    options.maxSizeBytes = PieceBytes;
    options.maxTotalBytes = TotalBytes;
    {
        vekctl::trace::TraceOutput out(options, 1000);
        WriteCycles(out, Cycles, 7);
    }
    std::string note;
    const Trace trace = Read(options.path, note);
    ASSERT_TRUE(trace.dropped) << "the recording was meant to outgrow --max-total";
    // What was dropped and what is kept make the whole recording, its newest cycles kept.
    EXPECT_EQ(trace.dropped->cycles + trace.cycles.size(), Cycles);
    EXPECT_EQ(trace.dropped->throughCycle + 1, trace.cycles.front().number);
    EXPECT_EQ(trace.cycles.back().number, Cycles);
    EXPECT_EQ(trace.endReason, EndReason::Stopped);
    // Only the pieces listed are left, within the total give or take what the last piece
    // passed --max-size by.
    uint64_t pieces = 0;
    uint64_t bytes = 0;
    for (const auto& file : fs::directory_iterator(options.path)) {
        if (file.path().filename() != IndexFileName) {
            ++pieces;
            bytes += file.file_size();
        }
    }
    EXPECT_EQ(pieces, trace.files.size());
    EXPECT_GE(pieces, 2u);
    EXPECT_LE(bytes, TotalBytes + PieceBytes);
    // The first piece kept reads alone, as the recording's start.
    const Trace first = ReadTrace(trace.files.front());
    EXPECT_EQ(first.cycles.front().number, trace.dropped->throughCycle + 1);

    options.path = folder_.File("small");
    options.maxTotalBytes = 2 * PieceBytes - 1;
    EXPECT_THROW(vekctl::trace::TraceOutput(options, 1000), vekctl::UsageError);
    options.maxSizeBytes.reset();
    EXPECT_THROW(vekctl::trace::TraceOutput(options, 1000), vekctl::UsageError);
    EXPECT_FALSE(fs::exists(options.path));
}

#ifndef _WIN32
// Whether the index in folder says that pieces were dropped.
bool IndexSaysDropped(const fs::path& folder) {
    std::ifstream in(folder / IndexFileName);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("\"dropped\"") != std::string::npos;
}

// Once the first piece is dropped, pieces are dropped at every split; a writer killed at any
// moment after that leaves an index that lists only pieces that are there and that read as one
// recording.
TEST_F(TraceStoreTest, AWriterKilledWhileItDropsPiecesLeavesAReadableFolder) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int run = 0; run < 10; ++run) {
        const fs::path folder = folder_.Path() / std::to_string(run);
        const int delayMs = std::uniform_int_distribution<int>(0, 200)(random);
        {
            PeerProcess writer =
                PeerProcess::Start("trace_pieces_writer", {folder.string(), std::to_string(run)});
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!IndexSaysDropped(folder) && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_TRUE(IndexSaysDropped(folder)) << "the writer dropped no piece";
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }  // killed with SIGKILL here
        try {
            std::string note;
            const Trace trace = Read(folder.string(), note);
            EXPECT_FALSE(trace.endReason);
            EXPECT_TRUE(trace.dropped);
        } catch (const vekctl::Failure& e) {
            ADD_FAILURE() << "killed " << delayMs << " ms after its first drop: " << e.what();
        }
    }
}

// ---- What another user may have put where the recorder writes

// A name planted before the recorder's output is made, before it begins its first file, or
// before it splits: a symbolic link to a file that only the recorder may write (the victim), a
// link that names nothing, or a FIFO.
struct Planted {
    const char* name;
    bool pieces;  // a folder of pieces, "out"; otherwise the file "out.jsonl"
    std::string at;
    enum { BeforeOutput, BeforeBegin, BeforeSplit } when;
    enum { LinkToVictim, LinkToNothing, Fifo } what;
    std::string expected;  // part of the message, "{}" standing for the case's folder
};

std::string ContentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of the output is created new and written through its own handle: a planted name
// is refused, naming what is there, and nothing is written through it.
TEST_F(TraceStoreTest, ANamePlantedWhereTheOutputGoesIsRefusedAndNothingGoesThroughIt) {
    const std::string piece2 =
        std::string("out/piece-0002.jsonl") + vekctl::Extension(vekctl::PieceCompression());
    const std::vector<Planted> cases = {
        {"a link at the temporary name", false, "out.jsonl.partial", Planted::BeforeOutput,
         Planted::LinkToVictim,
         "out.jsonl.partial: a symbolic link is in the way (remove it, or record to another "
         "name)"},
        {"a FIFO at the temporary name", false, "out.jsonl.partial", Planted::BeforeOutput,
         Planted::Fifo, "out.jsonl.partial: a FIFO is in the way"},
        {"a link that names nothing at the final name", false, "out.jsonl", Planted::BeforeOutput,
         Planted::LinkToNothing,
         "out.jsonl exists already (a symbolic link; remove it, or record to another name)"},
        {"a link at the final name once it was looked at", false, "out.jsonl", Planted::BeforeBegin,
         Planted::LinkToVictim, "cannot write {}/out.jsonl: a symbolic link is in the way"},
        {"a link at the folder's name", true, "out", Planted::BeforeOutput, Planted::LinkToNothing,
         "out exists already (a symbolic link"},
        {"a link at the index's temporary name", true, "out/index.json.new", Planted::BeforeBegin,
         Planted::LinkToVictim,
         "cannot create {}/out/index.json.new: a symbolic link is in the way"},
        {"a link at the next piece", true, piece2, Planted::BeforeSplit, Planted::LinkToVictim,
         "cannot create {}/" + piece2 + ": a symbolic link is in the way"},
        {"a link in place of the index", true, "out/index.json", Planted::BeforeSplit,
         Planted::LinkToVictim,
         "cannot write {}/out/index.json: it is no longer the file that the recorder wrote (a "
         "symbolic link is in its place)"},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Planted& c = cases[k];
        SCOPED_TRACE(c.name);
        const fs::path folder = folder_.Path() / std::to_string(k);
        fs::create_directories(folder);
        const fs::path victim = folder / "victim";
        std::ofstream(victim) << "only the recorder's user may write this\n";
        const fs::path at = folder / c.at;
        int fifoReader = -1;
        const auto plant = [&] {
            std::error_code ignored;
            fs::remove(at, ignored);  // the index, which the recorder wrote
            if (c.what == Planted::Fifo) {
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
                // A reader, so that an open that followed the name would not wait for ever.
                fifoReader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
            } else {
                fs::create_symlink(c.what == Planted::LinkToVictim ? victim : folder / "nowhere",
                                   at);
            }
        };
        vekctl::RecordOptions options;
        options.path = (folder / (c.pieces ? "out" : "out.jsonl")).string();
        if (c.pieces) {
            options.maxDurationMs = 1000;
        }
        const std::vector<int32_t> block(vekps::DataBlockWords, 0);
        std::string message = "(no refusal)";
        try {
            if (c.when == Planted::BeforeOutput) {
                plant();
            }
            vekctl::trace::TraceOutput out(options, 1000);
            if (c.when == Planted::BeforeBegin) {
                plant();
            }
            out.Begin(block, 0, 1);
            if (c.when == Planted::BeforeSplit) {
                plant();
            }
            out.Split(block, 10, 0);
            out.End(20, 0, "stopped");
        } catch (const vekctl::Failure& e) {
            message = e.what();
        }
        if (fifoReader >= 0) {
            ::close(fifoReader);
        }
        std::string expected = c.expected;
        if (const std::size_t brace = expected.find("{}"); brace != std::string::npos) {
            expected.replace(brace, 2, folder.string());
        }
        EXPECT_NE(message.find(expected), std::string::npos) << message;
        EXPECT_EQ(ContentOf(victim), "only the recorder's user may write this\n");
        // What was planted is still there, as it was: nothing took its name.
        const fs::file_status planted = fs::symlink_status(at);
        EXPECT_EQ(planted.type(),
                  c.what == Planted::Fifo ? fs::file_type::fifo : fs::file_type::symlink);
    }
}

// Every file of a trace is owner-only whatever the umask, as the link's objects are, unless
// another mode is asked for, which it then has exactly; a folder of pieces can be searched by
// whoever may read its pieces.
TEST_F(TraceStoreTest, EveryFileIsOwnerOnlyUnlessAnotherModeIsAsked) {
    const auto modeOf = [](const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    };
    const std::vector<int32_t> block(vekps::DataBlockWords, 0);
    struct Case {
        mode_t umask;
        std::optional<uint32_t> mode;
        mode_t file;
        mode_t folder;
    };
    for (const Case& c : {Case{022, std::nullopt, 0600, 0700}, Case{077, 0640, 0640, 0750},
                          Case{0, 0604, 0604, 0705}}) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        const mode_t previous = ::umask(c.umask);
        const fs::path folder = folder_.Path() / ("mode" + std::to_string(c.file));
        fs::create_directories(folder);
        vekctl::RecordOptions file;
        file.path = (folder / "single.jsonl").string();
        if (c.mode) {
            file.fileMode = *c.mode;
        }
        vekctl::RecordOptions pieces = file;
        pieces.path = (folder / "pieces").string();
        pieces.maxDurationMs = 1000;
        for (const vekctl::RecordOptions& options : {file, pieces}) {
            vekctl::trace::TraceOutput out(options, 1000);
            out.Begin(block, 0, 1);
            if (options.maxDurationMs) {
                out.Split(block, 10, 0);
            }
            out.End(20, 0, "stopped");
        }
        ::umask(previous);
        EXPECT_EQ(modeOf(file.path), c.file);
        EXPECT_EQ(modeOf(pieces.path), c.folder);
        for (const auto& entry : fs::directory_iterator(pieces.path)) {
            EXPECT_EQ(modeOf(entry.path()), c.file) << entry.path();
        }
    }
}
#endif

}  // namespace
}  // namespace vekps::test
