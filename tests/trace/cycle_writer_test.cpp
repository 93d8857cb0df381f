// The recorder's writer alone (controller/trace/cycle_writer.h): copies as the capture thread
// hands them over, made into lines that the trace reader reads back as the cycles they were,
// and the counts of the recording's summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "controller/trace/cycle_writer.h"
#include "controller/trace/format.h"

namespace vekps::test {
namespace {

using namespace vekctl::trace;
namespace fs = std::filesystem;

uint32_t WordOf(const char* field, uint32_t entry = 0) {
    return vekctl::Place::Entry(*vekps::FindField(field), entry).Words().front();
}

// A copy as the capture thread makes it; `words` is the whole block, of which the writer looks
// only at the part that the kind copies.
Capture Copy(CaptureKind kind, int64_t tUs, uint64_t cycle, int32_t code,
             std::vector<int32_t> words, bool whole = true, NotWhole why = NotWhole::Invalid) {
    Capture capture;
    capture.kind = kind;
    capture.tUs = tUs;
    capture.cycle = cycle;
    capture.command = code;
    capture.echo = code;
    capture.whole = whole;
    capture.why = why;
    capture.codeKnown = whole;
    capture.words = std::move(words);
    return capture;
}

// The writer's lines between a header and an end line, read back by the trace reader.
class CycleWriterTest : public testing::Test {
  protected:
    void Take(Capture capture) { lines_ += writer_.Take(capture); }

    Trace ReadBack() {
        lines_ += writer_.Finish();
        // A name of this run's own: another run of the tests may read its trace meanwhile.
        const fs::path path =
            fs::temp_directory_path() /
            ("vekps_cycle_writer_" + std::to_string(std::random_device()()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl");
        std::ofstream(path, std::ios::binary) << HeaderLine(HeaderInfo{1000, 1, 1, "x"}) + lines_ +
                                                     EndLine(lastUs_, writer_.Cycles(), "stopped");
        Trace trace = ReadTrace(path.string());
        fs::remove(path);
        return trace;
    }

    // An all-zero link at the start: both blocks zero, so fresh from the start.
    void StartZero() {
        Capture first = Copy(CaptureKind::Poll, 0, 0, 0, zero_);
        first.controlZero = true;
        lines_ += writer_.Start(first);
    }

    CycleWriter writer_{std::nullopt};
    std::string lines_;
    int64_t lastUs_ = 1000;
    const std::vector<int32_t> zero_ = std::vector<int32_t>(vekps::DataBlockWords, 0);
};

// A command copy gives the controller's changes as setup, an echo copy the path server's as its
// answer; the words of the other side in a copy are not the copy's (a slot of the ring holds
// whatever it held before) and give no change.
TEST_F(CycleWriterTest, EachCopyGivesTheChangesOfTheSideThatWroteIt) {
    StartZero();
    std::vector<int32_t> block = zero_;
    block[WordOf("VisionAddressCount")] = 3;
    block[WordOf("NextBin", 2)] = 999;  // stale: not the controller's word
    Take(Copy(CaptureKind::Command, 10, 1, 101, block));
    block[WordOf("NextBin", 2)] = 43;
    block[WordOf("VisionAddressCount")] = 777;  // stale: not the path server's word
    Take(Copy(CaptureKind::Echo, 20, 1, 101, block));

    const Trace trace = ReadBack();
    EXPECT_EQ(trace.freshBefore, std::vector<uint64_t>{1});
    ASSERT_EQ(trace.cycles.size(), 1u);
    const Cycle& cycle = trace.cycles[0];
    EXPECT_EQ(cycle.command, 101);
    EXPECT_EQ(cycle.echo, 101);
    EXPECT_TRUE(cycle.commandWhole && cycle.echoWhole);
    ASSERT_EQ(cycle.setup.size(), 1u);
    EXPECT_EQ(cycle.setup[0].item.Text(), "VisionAddressCount");
    EXPECT_EQ(cycle.setup[0].newWords, std::vector<int32_t>{3});
    ASSERT_EQ(cycle.answer.size(), 1u);
    EXPECT_EQ(cycle.answer[0].item.Text(), "NextBin[2]");
    EXPECT_EQ(cycle.answer[0].newWords, std::vector<int32_t>{43});
    EXPECT_EQ(writer_.Summary(), "1 cycles (1 answered, 1 whole)");
    EXPECT_EQ(writer_.NotWholeText(), "");
}

// A command that went by unseen is told by what follows: the echo of its own cycle gives its
// code when that code is the echo's own, and otherwise the code that the block held when the
// loss was found stands.
TEST_F(CycleWriterTest, AnInferredCommandTakesItsCodeFromItsOwnEcho) {
    struct Case {
        const char* name;
        bool echoCodeKnown;
        int32_t expected;
    };
    for (const Case& c :
         {Case{"the echo's own code", true, 205}, Case{"perhaps a later one's", false, 5}}) {
        CycleWriter writer(std::nullopt);
        std::string lines = writer.Start(Copy(CaptureKind::Poll, 0, 0, 0, zero_));
        Capture missed =
            Copy(CaptureKind::MissedCommand, 10, 1, 5, zero_, false, NotWhole::CountJumped);
        lines += writer.Take(missed);
        EXPECT_EQ(lines.find("\"type\":\"command\""), std::string::npos)
            << c.name << ": the command line waits for what follows";
        Capture echo = Copy(CaptureKind::Echo, 20, 1, 205, zero_);
        echo.codeKnown = c.echoCodeKnown;
        lines += writer.Take(echo);
        EXPECT_NE(lines.find(CommandLine(10, 1, c.expected, "inferred", false, "count-jumped")),
                  std::string::npos)
            << c.name << ": " << lines;
    }
}

// A copy stamped before the last one written (a missed handshake carries the time of the look
// that found it) is written at the time written last, so that the trace reads.
TEST_F(CycleWriterTest, TimeNeverGoesBackwards) {
    StartZero();
    Take(Copy(CaptureKind::Command, 50, 1, 101, zero_));
    Take(Copy(CaptureKind::MissedEcho, 40, 1, 101, zero_, false, NotWhole::CountJumped));
    Take(Copy(CaptureKind::MissedCommand, 30, 2, 102, zero_, false, NotWhole::CountJumped));
    const Trace trace = ReadBack();
    ASSERT_EQ(trace.cycles.size(), 2u);
    EXPECT_EQ(trace.cycles[0].echoUs, 50);
    EXPECT_EQ(trace.cycles[1].commandUs, 50);
}

// Both blocks seen all zero is a fresh line once, and again only after they held something
// else; a control block all zero with a data block that is not makes none.
TEST_F(CycleWriterTest, AFreshLineAtEachZeroFillOfBothBlocks) {
    StartZero();
    Capture zeroPoll = Copy(CaptureKind::Poll, 5, 0, 0, zero_);
    zeroPoll.controlZero = true;
    Take(zeroPoll);  // still zero: no second fresh line
    std::vector<int32_t> block = zero_;
    block[WordOf("VisionAddressCount")] = 1;
    Take(Copy(CaptureKind::Command, 10, 1, 101, block));
    Take(Copy(CaptureKind::Echo, 20, 1, 101, block));
    Capture halfZero = Copy(CaptureKind::Poll, 30, 1, 0, block);
    halfZero.controlZero = true;
    Take(halfZero);  // the controller's word still there: no fresh line
    zeroPoll.tUs = 40;
    zeroPoll.cycle = 1;
    Take(zeroPoll);
    Take(Copy(CaptureKind::Command, 50, 2, 101, zero_));
    const Trace trace = ReadBack();
    EXPECT_EQ(trace.freshBefore, (std::vector<uint64_t>{1, 2}));
    ASSERT_EQ(trace.cycles.size(), 2u);
    // The zero fill between the cycles is the next cycle's setup.
    ASSERT_EQ(trace.cycles[1].setup.size(), 1u);
    EXPECT_EQ(trace.cycles[1].setup[0].newWords, std::vector<int32_t>{0});
}

// The summary counts each cycle once its echo or the next command is known, by the reasons of
// its command and its echo, and an unanswered one apart; an echo ends the recording only when
// its code is its own.
TEST_F(CycleWriterTest, TheSummaryCountsEachCycleByItsReasons) {
    CycleWriter writer(199);
    writer.Start(Copy(CaptureKind::Poll, 0, 0, 0, zero_));
    const std::vector<Capture> copies = {
        Copy(CaptureKind::Command, 10, 1, 101, zero_),
        Copy(CaptureKind::Echo, 11, 1, 101, zero_),
        Copy(CaptureKind::Command, 20, 2, 101, zero_, false, NotWhole::AfterTake),
        Copy(CaptureKind::Echo, 21, 2, 199, zero_, false, NotWhole::AfterCommand),
        Copy(CaptureKind::Command, 30, 3, 101, zero_),
        Copy(CaptureKind::Command, 40, 4, 102, zero_, false, NotWhole::AfterTake),
        Copy(CaptureKind::Echo, 41, 4, 102, zero_, false, NotWhole::AfterTake),
    };
    for (Capture copy : copies) {
        writer.Take(copy);
    }
    EXPECT_FALSE(writer.UntilEchoSeen()) << "the echo of 199 was perhaps a later one's";
    Capture stop = Copy(CaptureKind::Command, 50, 5, 199, zero_);
    writer.Take(stop);
    stop = Copy(CaptureKind::Echo, 51, 5, 199, zero_);
    writer.Take(stop);
    EXPECT_TRUE(writer.UntilEchoSeen());
    writer.Finish();
    EXPECT_EQ(writer.Cycles(), 5u);
    EXPECT_EQ(writer.Answered(), 4u);
    EXPECT_EQ(writer.Summary(), "5 cycles (4 answered, 2 whole)");
    EXPECT_EQ(writer.NotWholeText(),
              "3 of 5 cycles are not whole (2 command after-take, 1 echo after-command, 1 echo "
              "after-take, 1 unanswered)");
}

}  // namespace
}  // namespace vekps::test
