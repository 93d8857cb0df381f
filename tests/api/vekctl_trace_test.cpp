// The C API's reader of traces: the fixtures of tests/trace/reading_fixtures.h read cycle by
// cycle as trace export has them (tests/tools/trace_reading_test.cpp), the sizes it refuses, a
// fault found on the way and the reader's note.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "trace/reading_fixtures.h"
#include "vekctl.h"

namespace vekps::test {
namespace {

// A fixture's text in a file of the folder.
std::string Written(const ScopedFolder& folder, const std::string& name, const std::string& text) {
    const std::string path = folder.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const TimedFixture& JournalBase() {
    return TimedFixtures().front();
}

vekctl_trace_info NewInfo() {
    vekctl_trace_info info{};
    info.size = sizeof info;
    return info;
}

vekctl_trace_cycle NewCycle() {
    vekctl_trace_cycle cycle{};
    cycle.size = sizeof cycle;
    return cycle;
}

// Every cycle of a trace, or the status that stopped the reading.
struct Read {
    int32_t status = VEKCTL_OK;
    std::string error;
    vekctl_trace_info info{};
    std::vector<vekctl_trace_cycle> cycles;
    std::vector<std::string> notes;
};

Read ReadAll(const std::string& path) {
    Read read;
    read.info = NewInfo();
    vekctl_trace* trace = nullptr;
    read.status = vekctl_trace_open(path.c_str(), &read.info, &trace);
    for (int32_t got = 1; read.status == VEKCTL_OK && got == 1;) {
        vekctl_trace_cycle cycle = NewCycle();
        read.status = vekctl_trace_next(trace, &cycle, &got);
        if (read.status == VEKCTL_OK && got == 1) {
            read.cycles.push_back(cycle);
        }
    }
    read.error = vekctl_last_error();
    uint32_t count = 0;
    for (uint32_t k = 0; trace != nullptr &&
                         vekctl_trace_note(trace, k, nullptr, 0, &count) == VEKCTL_OK && k < count;
         ++k) {
        char text[512];
        EXPECT_EQ(vekctl_trace_note(trace, k, text, sizeof text, &count), VEKCTL_OK);
        read.notes.push_back(text);
    }
    EXPECT_EQ(vekctl_trace_close(trace), VEKCTL_OK);
    return read;
}

struct CycleRow {
    uint64_t cycle;
    int64_t commandUs;
    int64_t echoUs;
    int32_t command;
    int32_t echo;
    int32_t hasEcho;
    int64_t answerUs;
    int32_t whole;
    const char* why;
    uint32_t changed;
};

// The layouts as vekctl.h documents them, written out on their own: a binding lays its
// structures out by these offsets.
TEST(VekctlTrace, TheStructuresHaveTheirDocumentedLayout) {
    const std::pair<std::size_t, std::size_t> info[] = {
        {offsetof(vekctl_trace_info, size), 0},
        {offsetof(vekctl_trace_info, source), 4},
        {offsetof(vekctl_trace_info, version), 8},
        {offsetof(vekctl_trace_info, reserved), 12},
        {offsetof(vekctl_trace_info, interval_us), 16},
        {offsetof(vekctl_trace_info, dropped_cycles), 24},
        {sizeof(vekctl_trace_info), 32},
    };
    const std::pair<std::size_t, std::size_t> cycle[] = {
        {offsetof(vekctl_trace_cycle, size), 0},
        {offsetof(vekctl_trace_cycle, reserved), 4},
        {offsetof(vekctl_trace_cycle, cycle), 8},
        {offsetof(vekctl_trace_cycle, command_us), 16},
        {offsetof(vekctl_trace_cycle, echo_us), 24},
        {offsetof(vekctl_trace_cycle, answer_us), 32},
        {offsetof(vekctl_trace_cycle, command), 40},
        {offsetof(vekctl_trace_cycle, echo), 44},
        {offsetof(vekctl_trace_cycle, has_echo), 48},
        {offsetof(vekctl_trace_cycle, whole), 52},
        {offsetof(vekctl_trace_cycle, why), 56},
        {sizeof(vekctl_trace_cycle::why), 32},
        {offsetof(vekctl_trace_cycle, changed_fields), 88},
        {offsetof(vekctl_trace_cycle, reserved2), 92},
        {sizeof(vekctl_trace_cycle), 96},
    };
    for (const auto& [got, want] : info) {
        EXPECT_EQ(got, want);
    }
    for (const auto& [got, want] : cycle) {
        EXPECT_EQ(got, want);
    }
}

TEST(VekctlTrace, GivesEachCycleAsTraceExportDoes) {
    const CycleRow rows[] = {
        {1, 200, 260, 101, 101, 1, 60, 1, "", 2},
        {2, 1000, 1030, 102, 102, 1, 30, 0, "missed", 0},
        {3, 2000, -1, 101, 0, 0, -1, 0, "", 0},
    };
    ScopedFolder folder;
    const Read read = ReadAll(Written(folder, "csv.jsonl", CsvFixtureText()));
    ASSERT_EQ(read.status, VEKCTL_OK) << read.error;
    EXPECT_EQ(read.info.size, sizeof(vekctl_trace_info));
    EXPECT_EQ(read.info.source, 0u);
    EXPECT_EQ(read.info.version, 3u);
    EXPECT_EQ(read.info.interval_us, 1000);
    EXPECT_EQ(read.info.dropped_cycles, 0u);
    ASSERT_EQ(read.cycles.size(), std::size(rows));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const vekctl_trace_cycle& got = read.cycles[k];
        const CycleRow& want = rows[k];
        SCOPED_TRACE(want.cycle);
        EXPECT_EQ(got.size, sizeof(vekctl_trace_cycle));
        EXPECT_EQ(got.cycle, want.cycle);
        EXPECT_EQ(got.command_us, want.commandUs);
        EXPECT_EQ(got.echo_us, want.echoUs);
        EXPECT_EQ(got.command, want.command);
        EXPECT_EQ(got.echo, want.echo);
        EXPECT_EQ(got.has_echo, want.hasEcho);
        EXPECT_EQ(got.answer_us, want.answerUs);
        EXPECT_EQ(got.whole, want.whole);
        EXPECT_STREQ(got.why, want.why);
        EXPECT_EQ(got.changed_fields, want.changed);
    }
    EXPECT_TRUE(read.notes.empty());
}

TEST(VekctlTrace, AJournalsTraceSaysSoAndGivesEveryAnswer) {
    ScopedFolder folder;
    ASSERT_STREQ(JournalBase().name, "journal_base");
    const Read read = ReadAll(Written(folder, "journal_base.jsonl", FixtureText(JournalBase())));
    ASSERT_EQ(read.status, VEKCTL_OK) << read.error;
    EXPECT_EQ(read.info.source, 1u);
    EXPECT_EQ(read.info.interval_us, 0);
    // journal_base: 101 answered 100 x 10, 98 x 20, 50 and 90 us; 102 50 x 30 us.
    ASSERT_EQ(read.cycles.size(), 250u);
    int64_t sum101 = 0;
    int64_t sum102 = 0;
    for (const vekctl_trace_cycle& cycle : read.cycles) {
        ASSERT_EQ(cycle.whole, 1);
        (cycle.command == 101 ? sum101 : sum102) += cycle.answer_us;
    }
    EXPECT_EQ(sum101, 100 * 10 + 98 * 20 + 50 + 90);
    EXPECT_EQ(sum102, 50 * 30);
}

TEST(VekctlTrace, RefusesASizeItDoesNotKnowAndNullPointers) {
    ScopedFolder folder;
    const std::string path = Written(folder, "csv.jsonl", CsvFixtureText());
    vekctl_trace* trace = nullptr;
    vekctl_trace_info info = NewInfo();
    const uint32_t sizes[] = {0, sizeof info - 8, sizeof info + 8};
    for (const uint32_t size : sizes) {
        info.size = size;
        EXPECT_EQ(vekctl_trace_open(path.c_str(), &info, &trace), VEKCTL_USAGE) << size;
        EXPECT_EQ(trace, nullptr);
        EXPECT_NE(std::strstr(vekctl_last_error(), "is not the size of a vekctl_trace_info"),
                  nullptr)
            << vekctl_last_error();
    }
    EXPECT_EQ(vekctl_trace_open(nullptr, &info, &trace), VEKCTL_USAGE);
    info = NewInfo();
    ASSERT_EQ(vekctl_trace_open(path.c_str(), &info, &trace), VEKCTL_OK) << vekctl_last_error();
    vekctl_trace_cycle cycle = NewCycle();
    cycle.size = sizeof cycle + 4;
    int32_t got = 7;
    EXPECT_EQ(vekctl_trace_next(trace, &cycle, &got), VEKCTL_USAGE);
    EXPECT_EQ(got, 7);
    cycle = NewCycle();
    EXPECT_EQ(vekctl_trace_next(trace, &cycle, nullptr), VEKCTL_USAGE);
    EXPECT_EQ(vekctl_trace_next(nullptr, &cycle, &got), VEKCTL_USAGE);
    // A refused call took nothing: the first cycle is still the next.
    ASSERT_EQ(vekctl_trace_next(trace, &cycle, &got), VEKCTL_OK);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(cycle.cycle, 1u);
    EXPECT_EQ(vekctl_trace_close(trace), VEKCTL_OK);
    EXPECT_EQ(vekctl_trace_close(nullptr), VEKCTL_OK);
}

TEST(VekctlTrace, AFaultOnTheWayFailsAfterTheCyclesBeforeIt) {
    std::string text = CsvFixtureText();
    text.replace(text.find("\"code\":102"), 10, "\"code\":\"x\"");
    ScopedFolder folder;
    const std::string path = Written(folder, "broken.jsonl", text);
    const Read read = ReadAll(path);
    EXPECT_EQ(read.status, VEKCTL_FAILURE);
    EXPECT_NE(read.error.find("broken.jsonl:6: malformed line: \"code\" is not an integer"),
              std::string::npos)
        << read.error;
    ASSERT_EQ(read.cycles.size(), 1u);
    EXPECT_EQ(read.cycles[0].cycle, 1u);
    const Read missing = ReadAll(folder.File("none.jsonl"));
    EXPECT_EQ(missing.status, VEKCTL_FAILURE);
    EXPECT_TRUE(missing.cycles.empty());
}

TEST(VekctlTrace, ALastLineCutShortIsLeftOutWithANote) {
    std::string text = CsvFixtureText();
    text.resize(text.size() - 10);
    ScopedFolder folder;
    const std::string path = Written(folder, "cut.jsonl", text);
    const Read read = ReadAll(path);
    ASSERT_EQ(read.status, VEKCTL_OK) << read.error;
    EXPECT_EQ(read.cycles.size(), 3u);
    ASSERT_EQ(read.notes.size(), 1u);
    EXPECT_NE(read.notes[0].find("cut.jsonl:9: the last line is cut short"), std::string::npos)
        << read.notes[0];
}

}  // namespace
}  // namespace vekps::test
