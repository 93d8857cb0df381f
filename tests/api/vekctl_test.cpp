// The controller API (vekctl.h): every refusal from one table, each with its status and its
// text, compared with what vek-controller says for the same mistake and checked to change
// nothing; places against the tests' own table of words; the per-thread text; a path server
// fed, cycled and stopped through the API in a namespace given by name, which is then removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "exchange/block_words.h"
#include "rtapi.h"
#include "support/test_support.h"
#include "vekctl.h"
#include "vekctl.hpp"

namespace vekps::test {
namespace {

const std::string Tool = VEKPS_VEK_CONTROLLER;
const std::string PathServer = VEKPS_PATH_SERVER;
// The example path server that looks for a command only every few milliseconds, as a machine's
// pace leaves it: the recorder sees the controller's words whole before it takes the command.
const std::string PacedPathServer = VEKPS_PACED_PATH_SERVER;

// Every word of the data block, read through the API.
std::vector<int32_t> Snapshot(vekctl_link* link) {
    std::vector<int32_t> block(words::BlockWords);
    for (uint32_t w = 0; w < block.size(); ++w) {
        EXPECT_EQ(vekctl_read_word(link, w, &block[w]), VEKCTL_OK) << vekctl_last_error();
    }
    return block;
}

struct Refusal {
    const char* what;
    std::function<int32_t(vekctl_link* control, vekctl_link* observer)> call;
    int32_t status;
    std::string message;
    // vek-controller's arguments for the same mistake, or a scenario line that makes it; none
    // where the tool has no such call.
    std::vector<std::string> tool = {};
    std::string scenarioLine = {};
    // What the tool says where it names an option its own way ("--force" for C's "force");
    // empty where it says the message.
    std::string toolMessage = {};
};

// The end of every message about a missing echo: the namespace that a path server must share.
std::string NamespaceHint(const std::string& ns) {
    return " (is a path server running with the same RTAPI_NAMESPACE? this is '" + ns + "')";
}

// Starts a recording that a refusal should have stopped, and ends it if it began anyway.
int32_t RecordWith(const char* path, const vekctl_record_options* options) {
    vekctl_recording* recording = nullptr;
    const int32_t status = vekctl_record_start(nullptr, path, options, &recording);
    if (recording != nullptr) {
        const std::string text = vekctl_last_error();
        vekctl_record_stop(recording, nullptr);
        ADD_FAILURE() << "a recording began: " << text;
    }
    return status;
}

int32_t ReplayWith(const char* path, const vekctl_replay_options* options) {
    vekctl_replay_result result{};
    return vekctl_replay(nullptr, path, options, &result);
}

int32_t ReplayExWith(const char* path, const vekctl_replay_options_ex* options) {
    vekctl_replay_result result{};
    return vekctl_replay_ex(nullptr, path, options, &result);
}

// notATrace: a file of one line that is no JSON.
std::vector<Refusal> Refusals(const std::string& ns, const std::string& notATrace) {
    static const int32_t one[1] = {1};
    // Of folders that do not exist, and short enough for any file system to look them up.
    std::string longPath = "no_such_dir";
    while (longPath.size() < 300) {
        longPath += "/folder";
    }
    longPath += "/t.jsonl";
    const auto read = [](const char* place, uint32_t capacity = 64) {
        return [place, capacity](vekctl_link* link, vekctl_link*) {
            int32_t sink[64];
            uint32_t count = 0;
            return vekctl_read(link, place, sink, capacity, &count);
        };
    };
    const auto write = [](const char* place, uint32_t n = 1) {
        return [place, n](vekctl_link* link, vekctl_link*) {
            const int32_t values[4] = {1, 2, 3, 4};
            return vekctl_write(link, place, values, n, 0);
        };
    };
    return {
        {"unknown field",
         read("NoSuchField"),
         VEKCTL_USAGE,
         "unknown field 'NoSuchField' (`vek-controller layout` lists them)",
         {"get", "NoSuchField"}},
        {"index on a word",
         read("AbortBinID[0]"),
         VEKCTL_USAGE,
         "AbortBinID is one word and takes no index",
         {"get", "AbortBinID[0]"}},
        {"index past a record",
         read("SortStatus[14]"),
         VEKCTL_USAGE,
         "SortStatus: index '14' outside 0..13",
         {"get", "SortStatus[14]"}},
        {"index past a table",
         read("NextDieTableA[512]"),
         VEKCTL_USAGE,
         "NextDieTableA: index '512' outside 0..511",
         {"get", "NextDieTableA[512]"}},
        {"malformed index",
         read("SortStatus[x"),
         VEKCTL_USAGE,
         "'SortStatus[x': write an index as FIELD[INDEX]",
         {"get", "SortStatus[x"}},
        {"too many values",
         write("SortStatus[0]", 2),
         VEKCTL_USAGE,
         "SortStatus[0] takes 1 value, not 2",
         {"set", "SortStatus[0]", "1", "2"}},
        {"too few values for an entry",
         write("VisionAddressTable[3]", 3),
         VEKCTL_USAGE,
         "VisionAddressTable[3] takes 4 values, not 3",
         {"set", "VisionAddressTable[3]", "1", "2", "3"}},
        // A count is checked before a value is read: each of these callers holds one value.
        {"a count past the values given",
         [](vekctl_link* link, vekctl_link*) {
             return vekctl_write(link, "AbortBinID", one, 100000, 0);
         },
         VEKCTL_USAGE, "AbortBinID takes 1 value, not 100000"},
        {"the largest count",
         [](vekctl_link* link, vekctl_link*) {
             return vekctl_write(link, "SortStatus", one, 0xFFFFFFFFu, 0);
         },
         VEKCTL_USAGE, "SortStatus takes 14 values, not 4294967295"},
        {"the largest count of entries",
         [](vekctl_link* link, vekctl_link*) {
             return vekctl_write_table(link, "VisionAddressTable", one, 0xFFFFFFFFu, 0);
         },
         VEKCTL_USAGE, "VisionAddressTable entries '4294967295': not a number from 0 to 512"},
        {"the path server's field",
         write("NextDie[0]"),
         VEKCTL_USAGE,
         "NextDie is written by the path server (force writes it anyway)",
         {"set", "NextDie[0]", "1"},
         "set NextDie[0] 1",
         "NextDie is written by the path server (--force writes it anyway)"},
        {"a reserved word",
         write("Reserved2053"),
         VEKCTL_USAGE,
         "Reserved2053 is reserved (force writes it anyway)",
         {"set", "Reserved2053", "1"},
         {},
         "Reserved2053 is reserved (--force writes it anyway)"},
        {"the path server's word by index",
         [](vekctl_link* link, vekctl_link*) { return vekctl_write_word(link, 2054, 1, 0); },
         VEKCTL_USAGE, "NextDie is written by the path server (force writes it anyway)"},
        {"a whole table by vekctl_write", write("VisionAddressTable", 4), VEKCTL_USAGE,
         "VisionAddressTable is a table: name one entry, VisionAddressTable[0..511], or use "
         "vekctl_write_table"},
        {"an entry by vekctl_write_table",
         [](vekctl_link* link, vekctl_link*) {
             return vekctl_write_table(link, "VisionAddressTable[0]", one, 0, 0);
         },
         VEKCTL_USAGE, "VisionAddressTable[0] is not a whole table (use vekctl_write)"},
        {"a field by vekctl_write_table",
         [](vekctl_link* link, vekctl_link*) {
             return vekctl_write_table(link, "AbortBinID", one, 1, 0);
         },
         VEKCTL_USAGE, "AbortBinID is not a table (use vekctl_write)"},
        {"a table past its capacity",
         [](vekctl_link* link, vekctl_link*) {
             const std::vector<int32_t> values(513 * 4, 1);
             return vekctl_write_table(link, "VisionAddressTable", values.data(), 513, 0);
         },
         VEKCTL_USAGE, "VisionAddressTable entries '513': not a number from 0 to 512"},
        {"the path server's table, after its entries were checked",
         [](vekctl_link* link, vekctl_link*) {
             const std::vector<int32_t> values(2 * 4, 1);
             return vekctl_write_table(link, "NextDieTableA", values.data(), 2, 0);
         },
         VEKCTL_USAGE, "NextDieTableA is written by the path server (force writes it anyway)"},
        {"a word past the block",
         [](vekctl_link* link, vekctl_link*) {
             int32_t value = 0;
             return vekctl_read_word(link, 10324, &value);
         },
         VEKCTL_USAGE, "word 10324 is outside the data block (0..10323)"},
        {"too little room", read("SortStatus", 13), VEKCTL_USAGE,
         "SortStatus: 14 words do not fit into 13"},
        {"no place", read(nullptr), VEKCTL_USAGE, "the place is NULL"},
        {"a write through an observer",
         [](vekctl_link*, vekctl_link* observer) {
             return vekctl_write(observer, "SortStatus[0]", one, 1, 0);
         },
         VEKCTL_USAGE, "write: the link is open for observing only (open it with VEKCTL_CONTROL)"},
        {"a post through an observer",
         [](vekctl_link*, vekctl_link* observer) { return vekctl_post(observer, 5); }, VEKCTL_USAGE,
         "post: the link is open for observing only (open it with VEKCTL_CONTROL)"},
        {"a ready word that is none",
         [](vekctl_link* link, vekctl_link*) { return vekctl_wait_ready(link, "SortStatus", 0); },
         VEKCTL_USAGE,
         "wait-ready takes NextDieReady or NextBinReady, not 'SortStatus'",
         {},
         "wait-ready SortStatus"},
        {"a time-out past a day",
         [](vekctl_link* link, vekctl_link*) {
             int32_t value = 0;
             return vekctl_wait_echo(link, 86400001u, &value);
         },
         VEKCTL_USAGE,
         "time-out '86400001': not a number from 0 to 86400000",
         {},
         "expect-echo 1 86400001"},
        {"the platform's INFINITE",
         [](vekctl_link* link, vekctl_link*) {
             return vekctl_post_until_answered(link, 1, 0xFFFFFFFFu, 0, 0, nullptr);
         },
         VEKCTL_USAGE, "time-out '4294967295': not a number from 0 to 86400000"},
        {"no echo",
         [](vekctl_link* link, vekctl_link*) {
             int32_t value = 0;
             return vekctl_wait_echo(link, 0, &value);
         },
         VEKCTL_TIMEOUT, "no echo within 0 ms" + NamespaceHint(ns)},
        {"no answer to a post",
         [](vekctl_link* link, vekctl_link*) {
             return vekctl_post_until_answered(link, 5, 100, 0, 0, nullptr);
         },
         VEKCTL_TIMEOUT,
         "no echo of 5 within 100 ms" + NamespaceHint(ns),
         {"post", "5", "--wait-echo", "--timeout", "100"}},
        {"a ready word that stays 0",
         [](vekctl_link* link, vekctl_link*) {
             return vekctl_wait_ready(link, "NextBinReady", 20);
         },
         VEKCTL_TIMEOUT, "wait-ready NextBinReady: still 0 after 20 ms"},
        {"a value past a word",
         [](vekctl_link*, vekctl_link*) {
             int32_t value = 0;
             return vekctl_parse_word("2147483648", &value);
         },
         VEKCTL_USAGE,
         "'2147483648': not a 32-bit integer (-2147483648 to 2147483647, or 0x hex)",
         {"set", "SortStatus[0]", "2147483648"}},
        {"an invalid namespace",
         [](vekctl_link*, vekctl_link*) {
             vekctl_link* link = nullptr;
             return vekctl_open("no/such", VEKCTL_OBSERVE, &link);
         },
         VEKCTL_USAGE, "namespace 'no/such': a namespace name holds only A-Z a-z 0-9 _ . -"},
        {"an unknown mode",
         [](vekctl_link*, vekctl_link*) {
             vekctl_link* link = nullptr;
             return vekctl_open(nullptr, 7, &link);
         },
         VEKCTL_USAGE, "mode 7: not VEKCTL_CONTROL (0) or VEKCTL_OBSERVE (1)"},
        {"a recording without a file",
         [](vekctl_link*, vekctl_link*) { return RecordWith("", nullptr); }, VEKCTL_USAGE,
         "give the file (or, with max_size or max_duration, the folder) to write"},
        {"a recording into a folder that does not exist",
         [](vekctl_link*, vekctl_link*) { return RecordWith("no_such_dir/t.jsonl", nullptr); },
         VEKCTL_FAILURE,
         std::string("cannot create no_such_dir/t.jsonl.partial: ") + std::strerror(ENOENT),
         {"record", "no_such_dir/t.jsonl"}},
        {"a recording whose path is too long to show",
         [longPath](vekctl_link*, vekctl_link*) { return RecordWith(longPath.c_str(), nullptr); },
         VEKCTL_FAILURE,
         "cannot create " + (longPath + ".partial").substr(0, 255) +
             "...: " + std::strerror(ENOENT),
         {"record", longPath}},
        {"a recording's interval out of range",
         [](vekctl_link*, vekctl_link*) {
             vekctl_record_options options{};
             options.interval_us = 10;
             return RecordWith("t.jsonl", &options);
         },
         VEKCTL_USAGE, "interval_us: '10' is not a whole number from 50 to 1000000"},
        {"a recording's file mode beyond 0777",
         [](vekctl_link*, vekctl_link*) {
             vekctl_record_options options{};
             options.file_mode = 01000;
             return RecordWith("t.jsonl", &options);
         },
         VEKCTL_USAGE,
         "file_mode: '01000' has bits beyond 0777 (read, write and execute of owner, group and "
         "others)"},
        {"a recording's flag that is not 0 or 1",
         [](vekctl_link*, vekctl_link*) {
             vekctl_record_options options{};
             options.has_until_echo = 2;
             return RecordWith("t.jsonl", &options);
         },
         VEKCTL_USAGE, "has_until_echo: '2' is not 0 or 1"},
        {"no recording to stop",
         [](vekctl_link*, vekctl_link*) { return vekctl_record_stop(nullptr, nullptr); },
         VEKCTL_USAGE, "recording is NULL"},
        {"a trace that is not a trace",
         [notATrace](vekctl_link*, vekctl_link*) { return ReplayWith(notATrace.c_str(), nullptr); },
         VEKCTL_FAILURE,
         notATrace + ":1: malformed line: not JSON (at byte 1, near 'hello')",
         {"replay", notATrace}},
        {"a trace that does not exist",
         [](vekctl_link*, vekctl_link*) { return ReplayWith("no_such_trace.jsonl", nullptr); },
         VEKCTL_FAILURE,
         std::string("no_such_trace.jsonl: cannot read the trace: ") + std::strerror(ENOENT),
         {"replay", "no_such_trace.jsonl"}},
        // A path is shown as far as a message can hold it, cut as a quoted text is cut.
        {"a trace whose path is too long to show",
         [longPath](vekctl_link*, vekctl_link*) { return ReplayWith(longPath.c_str(), nullptr); },
         VEKCTL_FAILURE,
         longPath.substr(0, 255) + "...: cannot read the trace: " + std::strerror(ENOENT),
         {"replay", longPath}},
        {"a replay from after its end",
         [notATrace](vekctl_link*, vekctl_link*) {
             vekctl_replay_options options{};
             options.from = 5;
             options.to = 2;
             return ReplayWith(notATrace.c_str(), &options);
         },
         VEKCTL_USAGE,
         "from 5 is after to 2",
         {"replay", "--from", "5", "--to", "2", notATrace},
         "",
         "--from 5 is after --to 2"},
        {"a replay's time-out out of range",
         [notATrace](vekctl_link*, vekctl_link*) {
             vekctl_replay_options options{};
             options.timeout_ms = 86400001;
             return ReplayWith(notATrace.c_str(), &options);
         },
         VEKCTL_USAGE, "timeout_ms: '86400001' is not a whole number from 1 to 86400000"},
        {"a replay's flag that is not 0 or 1",
         [notATrace](vekctl_link*, vekctl_link*) {
             vekctl_replay_options options{};
             options.across_gaps = -1;
             return ReplayWith(notATrace.c_str(), &options);
         },
         VEKCTL_USAGE, "across_gaps: '-1' is not 0 or 1"},
        {"a replay without a result",
         [notATrace](vekctl_link*, vekctl_link*) {
             return vekctl_replay(nullptr, notATrace.c_str(), nullptr, nullptr);
         },
         VEKCTL_USAGE, "result is NULL"},
        {"options of no size",
         [notATrace](vekctl_link*, vekctl_link*) {
             vekctl_replay_options_ex options{};
             return ReplayExWith(notATrace.c_str(), &options);
         },
         VEKCTL_USAGE,
         "size: '0' is not the size of a vekctl_replay_options_ex (56 bytes, or up to 4096 from a "
         "newer header)"},
        {"options of a newer header that set what this library does not know",
         [notATrace](vekctl_link*, vekctl_link*) {
             struct Newer {
                 vekctl_replay_options_ex known;
                 uint64_t unknown;
             } newer{};
             newer.known.size = sizeof newer;
             newer.unknown = 1;
             return ReplayExWith(notATrace.c_str(), &newer.known);
         },
         VEKCTL_USAGE,
         "size: byte 56 of the options is not 0: an option that this library does not know (it "
         "knows 56 bytes)"},
        {"a share of more than all",
         [notATrace](vekctl_link*, vekctl_link*) {
             vekctl_replay_options_ex options{};
             options.size = sizeof options;
             options.min_judged_kind = VEKCTL_JUDGE_PERCENT;
             options.min_judged = 10001;
             return ReplayExWith(notATrace.c_str(), &options);
         },
         VEKCTL_USAGE,
         "min_judged: '10001' is not a share from 0 to 10000 hundredths of a percent"},
        {"a count of cycles for every cycle",
         [notATrace](vekctl_link*, vekctl_link*) {
             vekctl_replay_options_ex options{};
             options.size = sizeof options;
             options.min_judged = 5;
             return ReplayExWith(notATrace.c_str(), &options);
         },
         VEKCTL_USAGE, "min_judged: '5' is given, but min_judged_kind is VEKCTL_JUDGE_ALL"},
        {"an unknown kind of minimum",
         [notATrace](vekctl_link*, vekctl_link*) {
             vekctl_replay_options_ex options{};
             options.size = sizeof options;
             options.min_judged_kind = 3;
             return ReplayExWith(notATrace.c_str(), &options);
         },
         VEKCTL_USAGE, "min_judged_kind: '3' is not a vekctl_min_judged (0, 1 or 2)"},
        {"an unknown limit",
         [](vekctl_link*, vekctl_link*) {
             uint64_t value = 7;
             const int32_t status = vekctl_limit(VEKCTL_LIMIT_PATH_SHOWN + 1, &value);
             EXPECT_EQ(value, 7u) << "a refused vekctl_limit wrote its value";
             return status;
         },
         VEKCTL_USAGE, "limit 11: not a vekctl_limit_id (0 to 10)"},
        {"a limit without its value",
         [](vekctl_link*, vekctl_link*) { return vekctl_limit(VEKCTL_LIMIT_CYCLE, nullptr); },
         VEKCTL_USAGE, "value is NULL"},
    };
}

// The tool's one line on standard error for the same mistake: its prefix, then the API's text
// in the tool's words.
void ExpectToolSays(const Refusal& row, const std::vector<std::string>& args) {
    const ProgramResult result = RunProgram(Tool, args);
    const std::string& error = result.error;
    const std::string tail = (row.toolMessage.empty() ? row.message : row.toolMessage) + "\n";
    EXPECT_TRUE(error.rfind("vek-controller: ", 0) == 0 && error.size() > tail.size() &&
                error.compare(error.size() - tail.size(), tail.size(), tail) == 0 &&
                error.find('\n') == error.size() - 1)
        << row.what << ": vek-controller says: " << error;
    const int toolStatus = row.status == VEKCTL_USAGE ? 2 : 1;
    EXPECT_EQ(result.exitCode, toolStatus) << row.what;
}

TEST(VekctlRefusals, EachWithItsStatusAndTextAndNothingChanged) {
    ScopedNamespace ns;
    vekctl_link* control = nullptr;
    vekctl_link* observer = nullptr;
    ASSERT_EQ(vekctl_open(nullptr, VEKCTL_CONTROL, &control), VEKCTL_OK) << vekctl_last_error();
    ASSERT_EQ(vekctl_open(nullptr, VEKCTL_OBSERVE, &observer), VEKCTL_OK) << vekctl_last_error();
    // Words that a write could touch hold something other than zero, so that a store shows.
    const std::vector<int32_t> marks(2 * 4, 77);
    ASSERT_EQ(vekctl_write_table(control, "NextDieTableA", marks.data(), 2, 1), VEKCTL_OK);
    const std::vector<int32_t> before = Snapshot(control);
    const std::string notATrace = "vekctl_not_a_trace_" + ns.Name() + ".jsonl";
    std::ofstream(notATrace) << "hello\n";

    for (const Refusal& row : Refusals(ns.Name(), notATrace)) {
        EXPECT_EQ(row.call(control, observer), row.status)
            << row.what << ": " << vekctl_last_error();
        EXPECT_EQ(std::string(vekctl_last_error()), row.message) << row.what;
        if (!row.tool.empty()) {
            ExpectToolSays(row, row.tool);
        }
        if (!row.scenarioLine.empty()) {
            const std::string file = "vekctl_refusal_" + ns.Name() + ".scenario";
            std::ofstream(file) << row.scenarioLine << "\n";
            ExpectToolSays(row, {"run", file});
            std::remove(file.c_str());
        }
    }
    EXPECT_EQ(Snapshot(control), before) << "a refused call changed the data block";
    std::remove(notATrace.c_str());
    EXPECT_EQ(vekctl_close(observer), VEKCTL_OK);
    EXPECT_EQ(vekctl_close(control), VEKCTL_OK);
}

// A limit that vekctl_limit tells, with the value that the header documents, a call that gives
// the limited argument a value, and the options of vek-controller that the same bound limits.
struct LimitCase {
    int32_t limit;
    uint64_t value;
    bool least;  // the least value taken, not the largest
    std::function<int32_t(uint64_t)> call;
    std::string named;  // what the refusal of the first value past the bound says of it
    std::vector<std::vector<std::string>> options = {};  // the subcommand, then the option
};

std::vector<LimitCase> LimitCases(vekctl_link* control, const std::string& notATrace) {
    const auto replay = [notATrace](auto set) {
        return [notATrace, set](uint64_t value) {
            vekctl_replay_options_ex options{};
            options.size = sizeof options;
            set(options, value);
            return ReplayExWith(notATrace.c_str(), &options);
        };
    };
    // Into a folder that does not exist: a recording whose options pass fails to begin.
    const auto record = [](auto set) {
        return [set](uint64_t value) {
            vekctl_record_options options{};
            set(options, value);
            return RecordWith("no_such_dir/t.jsonl", &options);
        };
    };
    const auto u32 = [](uint64_t value) { return static_cast<uint32_t>(value); };
    return {
        {VEKCTL_LIMIT_TIMEOUT_MS,
         86400000,
         false,
         replay([u32](auto& o, uint64_t v) { o.timeout_ms = u32(v); }),
         "from 1 to 86400000",
         {{"post", "--timeout"},
          {"post", "--repost"},
          {"replay", "--timeout"},
          {"replay", "--start-timeout"},
          {"replay", "--max-gap"},
          {"demo", "--timeout"},
          {"demo", "--start-timeout"}}},
        {VEKCTL_LIMIT_TIMEOUT_MS, 86400000, false,
         replay([u32](auto& o, uint64_t v) { o.start_timeout_ms = u32(v); }), "from 1 to 86400000"},
        {VEKCTL_LIMIT_DURATION_MS,
         4000000000u,
         false,
         record([u32](auto& o, uint64_t v) { o.duration_ms = u32(v); }),
         "from 1 to 4000000000",
         {{"record", "--duration"},
          {"record", "--max-duration"},
          {"watch", "--duration"},
          {"hold", "--duration"}}},
        {VEKCTL_LIMIT_DURATION_MS, 4000000000u, false,
         record([u32](auto& o, uint64_t v) { o.max_duration_ms = u32(v); }),
         "from 1 to 4000000000"},
        {VEKCTL_LIMIT_CYCLE,
         9223372036854775807u,
         false,
         replay([](auto& o, uint64_t v) { o.from = v; }),
         "from 1 to 9223372036854775807",
         {{"replay", "--from"},
          {"replay", "--to"},
          {"record", "--cycles"},
          {"trace", "show", "--from"},
          {"trace", "show", "--to"}}},
        {VEKCTL_LIMIT_CYCLE, 9223372036854775807u, false,
         record([](auto& o, uint64_t v) { o.cycles = v; }), "from 1 to 9223372036854775807"},
        {VEKCTL_LIMIT_MIN_INTERVAL_US,
         50,
         true,
         record([u32](auto& o, uint64_t v) { o.interval_us = u32(v); }),
         "from 50 to",
         {{"record", "--interval-us"}}},
        {VEKCTL_LIMIT_MAX_INTERVAL_US,
         1000000,
         false,
         record([u32](auto& o, uint64_t v) { o.interval_us = u32(v); }),
         "to 1000000",
         {{"record", "--interval-us"}}},
        {VEKCTL_LIMIT_MAX_SIZE_BYTES,
         uint64_t{1} << 40,
         false,
         record([](auto& o, uint64_t v) { o.max_size_bytes = v; }),
         "from 1 to 1099511627776",
         {{"record", "--max-size"}}},
        {VEKCTL_LIMIT_MAX_TOTAL_BYTES,
         uint64_t{1} << 50,
         false,
         record([](auto& o, uint64_t v) {
             o.max_size_bytes = uint64_t{1} << 20;
             o.max_total_bytes = v;
         }),
         "from 1 to 1125899906842624",
         {{"record", "--max-total"}}},
        {VEKCTL_LIMIT_MIN_JUDGED_PERCENT, 10000, false, replay([](auto& o, uint64_t v) {
             o.min_judged_kind = VEKCTL_JUDGE_PERCENT;
             o.min_judged = v;
         }),
         "from 0 to 10000 hundredths"},
        {VEKCTL_LIMIT_TABLE_ENTRIES, 512, false,
         [control](uint64_t entries) {
             const std::vector<int32_t> values(static_cast<std::size_t>(entries) * 4, 1);
             return vekctl_write_table(control, "VisionAddressTable", values.data(),
                                       static_cast<uint32_t>(entries), 0);
         },
         "from 0 to 512"},
        // The limit is a count of words: the last of them is read, the one past them refused.
        {VEKCTL_LIMIT_DATA_BLOCK_WORDS, 10324, false,
         [control](uint64_t words) {
             int32_t value = 0;
             return vekctl_read_word(control, static_cast<uint32_t>(words - 1), &value);
         },
         "(0..10323)"},
    };
}

// The help line of a subcommand's option, or "" when it has none.
std::string HelpLine(std::vector<std::string> subcommandAndOption) {
    const std::string option = subcommandAndOption.back();
    subcommandAndOption.back() = "--help";
    const std::string help = RunProgram(Tool, subcommandAndOption).output;
    const std::string start = "\n  " + option + " ";
    const std::size_t at = help.find(start);
    return at == std::string::npos ? "" : help.substr(at + 1, help.find('\n', at + 1) - at - 1);
}

// Each limit is the bound of the check that it names, in the library and in vek-controller's
// options alike, and has the value that vekctl.h documents.
TEST(VekctlLimits, EachIsTheBoundOfItsChecksInTheLibraryAndTheTool) {
    ScopedNamespace ns;
    vekctl_link* control = nullptr;
    ASSERT_EQ(vekctl_open(nullptr, VEKCTL_CONTROL, &control), VEKCTL_OK) << vekctl_last_error();
    const std::string notATrace = "vekctl_limit_not_a_trace_" + ns.Name() + ".jsonl";
    std::ofstream(notATrace) << "hello\n";
    for (const LimitCase& row : LimitCases(control, notATrace)) {
        SCOPED_TRACE("limit " + std::to_string(row.limit));
        uint64_t value = 0;
        ASSERT_EQ(vekctl_limit(row.limit, &value), VEKCTL_OK) << vekctl_last_error();
        EXPECT_EQ(value, row.value);
        EXPECT_NE(row.call(value), VEKCTL_USAGE) << "the bound is refused: " << vekctl_last_error();
        const uint64_t past = row.least ? value - 1 : value + 1;
        EXPECT_EQ(row.call(past), VEKCTL_USAGE) << "past the bound is taken";
        EXPECT_NE(std::string(vekctl_last_error()).find(row.named), std::string::npos)
            << vekctl_last_error();
        for (const auto& option : row.options) {
            const std::string range = (row.least ? "from " : "to ") + std::to_string(value);
            EXPECT_NE(HelpLine(option).find(range), std::string::npos)
                << option.back() << ": " << HelpLine(option);
        }
    }
    std::remove(notATrace.c_str());
    EXPECT_EQ(vekctl_close(control), VEKCTL_OK);
}

// A path in a text is shown as far as the limit says, then cut.
TEST(VekctlLimits, APathIsShownAsFarAsTheLimitSays) {
    uint64_t shown = 0;
    ASSERT_EQ(vekctl_limit(VEKCTL_LIMIT_PATH_SHOWN, &shown), VEKCTL_OK) << vekctl_last_error();
    EXPECT_EQ(shown, 255u);
    const std::string path = "no_such_dir/" + std::string(300, 'p') + ".jsonl";
    EXPECT_EQ(ReplayWith(path.c_str(), nullptr), VEKCTL_FAILURE);
    EXPECT_EQ(std::string(vekctl_last_error()),
              path.substr(0, static_cast<std::size_t>(shown)) +
                  "...: cannot read the trace: " + std::strerror(ENOENT));
}

TEST(VekctlRefusals, AnObserverFindsNoLinkAsTheToolDoes) {
    ScopedNamespace ns;
    vekctl_link* link = nullptr;
    const Refusal row{"no link",
                      {},
                      VEKCTL_FAILURE,
                      "no link: VEK_PS_SHM does not exist in namespace '" + ns.Name() +
                          "' (start a path server, or `vek-controller hold`, with the same "
                          "RTAPI_NAMESPACE)"};
    EXPECT_EQ(vekctl_open(nullptr, VEKCTL_OBSERVE, &link), VEKCTL_FAILURE);
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(std::string(vekctl_last_error()), row.message);
    ExpectToolSays(row, {"get", "AbortBinID"});
    // Given by name, from a process whose own namespace is another.
    ASSERT_TRUE(SetNamespaceVariable("elsewhere"));
    EXPECT_EQ(vekctl_open(ns.Name().c_str(), VEKCTL_OBSERVE, &link), VEKCTL_FAILURE);
    EXPECT_EQ(std::string(vekctl_last_error()), row.message);
    ASSERT_TRUE(SetNamespaceVariable(ns.Name().c_str()));
}

#if !defined(_WIN32)
// A FIFO where the recording's file goes is refused at once, as the tool refuses it, and no
// other thread of the process waits meanwhile: an open of a FIFO with no reader would block for
// ever, and a recording that blocked while it held the process's namespace lock would make
// every other thread's vekctl_open wait with it.
TEST(VekctlRefusals, AFifoWhereTheRecordingGoesIsRefusedAndNoOtherThreadWaits) {
    ScopedNamespace ns;
    vekctl_link* control = nullptr;
    ASSERT_EQ(vekctl_open(nullptr, VEKCTL_CONTROL, &control), VEKCTL_OK) << vekctl_last_error();
    const std::string path = "vekctl_fifo_" + ns.Name() + ".jsonl";
    const std::string partial = path + ".partial";
    ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0) << std::strerror(errno);
    vekctl_recording* recording = nullptr;
    auto start = std::async(std::launch::async, [&] {
        const int32_t status = vekctl_record_start(nullptr, path.c_str(), nullptr, &recording);
        return std::make_pair(status, std::string(vekctl_last_error()));
    });
    auto open = std::async(std::launch::async, [&] {
        vekctl_link* other = nullptr;
        const int32_t status = vekctl_open(nullptr, VEKCTL_OBSERVE, &other);
        vekctl_close(other);
        return status;
    });
    constexpr auto Patience = std::chrono::seconds(20);
    const bool returned = start.wait_for(Patience) == std::future_status::ready;
    const bool opened = open.wait_for(Patience) == std::future_status::ready;
    EXPECT_TRUE(returned) << "vekctl_record_start waits on the FIFO";
    EXPECT_TRUE(opened) << "vekctl_open waits for the recording";
    if (!returned) {
        // A reader lets the waiting open go on, so that the test can end.
        const int reader = ::open(partial.c_str(), O_RDONLY | O_NONBLOCK);
        start.wait();
        ::close(reader);
    }
    const auto [status, text] = start.get();
    if (recording != nullptr) {
        vekctl_record_stop(recording, nullptr);
    }
    EXPECT_EQ(open.get(), VEKCTL_OK);
    const std::string message = "cannot create " + partial +
                                ": a FIFO is in the way (remove it, or record to another name)";
    EXPECT_EQ(status, VEKCTL_FAILURE);
    EXPECT_EQ(text, message);
    if (returned) {
        const ProgramResult tool = RunProgram(Tool, {"record", path}, 20000);
        EXPECT_EQ(tool.exitCode, 1);
        EXPECT_EQ(tool.error, "vek-controller: record: " + message + "\n");
    }
    std::remove(partial.c_str());
    std::remove(path.c_str());
    EXPECT_EQ(vekctl_close(control), VEKCTL_OK);
}
#endif

TEST(VekctlErrors, EachThreadKeepsItsOwnTextAndSuccessClearsIt) {
    vekctl_place place{};
    ASSERT_EQ(vekctl_describe("Nope", &place), VEKCTL_USAGE);
    std::string other;
    std::thread([&other] {
        vekctl_place info{};
        vekctl_describe("SortStatus[99]", &info);
        other = vekctl_last_error();
    }).join();
    EXPECT_EQ(other, "SortStatus: index '99' outside 0..13");
    EXPECT_EQ(std::string(vekctl_last_error()),
              "unknown field 'Nope' (`vek-controller layout` lists them)");
    EXPECT_EQ(vekctl_describe("SortStatus", &place), VEKCTL_OK);
    EXPECT_EQ(std::string(vekctl_last_error()), "");
    EXPECT_EQ(std::string(vekctl_last_error_marked()), "");
    EXPECT_STREQ(vekctl_status_name(VEKCTL_TIMEOUT), "timeout");
    EXPECT_STREQ(vekctl_status_name(VEKCTL_NOT_JUDGED), "not-judged");
    EXPECT_STREQ(vekctl_status_name(42), "unknown");
}

// One refusal, the path server's field written without force, in each face's words: the core
// marks the option, C names it as vekctl.h does and hands the mark to a binding that words it
// itself, and vek-controller names its own option, from the command line and from a scenario
// (Python's words are python/tests' to show).
TEST(VekctlWording, ARefusalNamesForceInEachFacesWords) {
    ScopedNamespace ns;
    vekctl_link* link = nullptr;
    ASSERT_EQ(vekctl_open(nullptr, VEKCTL_CONTROL, &link), VEKCTL_OK) << vekctl_last_error();
    const int32_t value = 1;
    ASSERT_EQ(vekctl_write(link, "NextDie[0]", &value, 1, 0), VEKCTL_USAGE);
    const std::string c = vekctl_last_error();
    const std::string marked = vekctl_last_error_marked();
    const std::string scenario = "vekctl_wording_" + ns.Name() + ".scenario";
    std::ofstream(scenario) << "set NextDie[0] 1\n";
    const std::string refusal = "NextDie is written by the path server (";
    const struct {
        const char* face;
        std::string says;
        std::string want;
    } faces[] = {
        {"C", c, refusal + "force writes it anyway)"},
        {"C, marked for a binding", marked,
         refusal + "\x1f"
                   "force"
                   "\x1f writes it anyway)"},
        {"vek-controller set", RunProgram(Tool, {"set", "NextDie[0]", "1"}).error,
         "vek-controller: set: " + refusal + "--force writes it anyway)\n"},
        {"vek-controller run", RunProgram(Tool, {"run", scenario}).error,
         "vek-controller: run: " + scenario + ":1: " + refusal + "--force writes it anyway)\n"},
    };
    for (const auto& face : faces) {
        EXPECT_EQ(face.says, face.want) << face.face;
    }
    std::remove(scenario.c_str());
    EXPECT_EQ(vekctl_close(link), VEKCTL_OK);
}

// A text that a message quotes cannot make a mark: the byte shows escaped, in both texts, so a
// binding that words the marks finds none there.
TEST(VekctlWording, AQuotedUnitSeparatorIsNoMark) {
    vekctl_place place{};
    ASSERT_EQ(vekctl_describe("No\x1f"
                              "force\x1f",
                              &place),
              VEKCTL_USAGE);
    const std::string want =
        "unknown field 'No\\x1fforce\\x1f' (`vek-controller layout` lists them)";
    EXPECT_EQ(std::string(vekctl_last_error()), want);
    EXPECT_EQ(std::string(vekctl_last_error_marked()), want);
}

// Places as the field table answers them, against the tests' own words.
TEST(VekctlPlaces, DescribeGivesTheWordsOfEachKind) {
    struct Case {
        const char* place;
        int32_t kind;
        int32_t word;
        uint32_t words, columns, entries, writable;
    };
    const Case cases[] = {
        {"AbortBinID", VEKCTL_PLACE_WORD, words::AbortBinID, 1, 0, 1, 1},
        {"SortStatus", VEKCTL_PLACE_RECORD, words::SortStatus, 14, 0, 14, 1},
        {"SortStatus[5]", VEKCTL_PLACE_WORD, words::SortStatus + 5, 1, 0, 1, 1},
        {"NextDie", VEKCTL_PLACE_RECORD, words::NextDie, 4, 0, 4, 0},
        {"BTAlignResultTable[7]", VEKCTL_PLACE_ENTRY, words::Entry(words::BTAlignResultTable, 0, 7),
         3, 3, 1, 1},
        {"VisionAddressTable", VEKCTL_PLACE_TABLE, words::VisionAddressTable, 2048, 4, 512, 1},
        {"Reserved10323", VEKCTL_PLACE_WORD, words::Reserved10323, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        vekctl_place info{};
        ASSERT_EQ(vekctl_describe(c.place, &info), VEKCTL_OK) << c.place;
        EXPECT_EQ(info.kind, c.kind) << c.place;
        EXPECT_EQ(info.word, static_cast<uint32_t>(c.word)) << c.place;
        EXPECT_EQ(info.words, c.words) << c.place;
        EXPECT_EQ(info.columns, c.columns) << c.place;
        EXPECT_EQ(info.entries, c.entries) << c.place;
        EXPECT_EQ(info.writable, c.writable) << c.place;
    }
}

// A table is written entry by entry into its columns, and read back in use only.
TEST(VekctlPlaces, TablesGoIntoTheirColumnsAndComeBackAsTheCountSays) {
    ScopedNamespace ns;
    vekctl_link* link = nullptr;
    ASSERT_EQ(vekctl_open(nullptr, VEKCTL_CONTROL, &link), VEKCTL_OK) << vekctl_last_error();
    const int32_t entries[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 entries of 3
    ASSERT_EQ(vekctl_write_table(link, "BTAlignResultTable", entries, 4, 0), VEKCTL_OK)
        << vekctl_last_error();
    int32_t word = 0;
    ASSERT_EQ(vekctl_read_word(link, words::BTAlignResultCount, &word), VEKCTL_OK);
    EXPECT_EQ(word, 4);
    ASSERT_EQ(vekctl_read_word(link, words::Entry(words::BTAlignResultTable, 2, 1), &word),
              VEKCTL_OK);
    EXPECT_EQ(word, 6);  // entry 1, column 2
    ASSERT_EQ(vekctl_write_word(link, words::BTAlignResultCount, 2, 0), VEKCTL_OK);
    int32_t back[12] = {};
    uint32_t count = 0;
    ASSERT_EQ(vekctl_read(link, "BTAlignResultTable", back, 12, &count), VEKCTL_OK);
    EXPECT_EQ(std::vector<int32_t>(back, back + count), std::vector<int32_t>(entries, entries + 6));
    // A count past the capacity gives the capacity; one below 0 gives nothing.
    ASSERT_EQ(vekctl_write_word(link, words::BTAlignResultCount, 100000, 0), VEKCTL_OK);
    std::vector<int32_t> all(512 * 3);
    ASSERT_EQ(vekctl_read(link, "BTAlignResultTable", all.data(), 512 * 3, &count), VEKCTL_OK);
    EXPECT_EQ(count, 512u * 3);
    ASSERT_EQ(vekctl_write_word(link, words::BTAlignResultCount, -1, 0), VEKCTL_OK);
    ASSERT_EQ(vekctl_read(link, "BTAlignResultTable", nullptr, 0, &count), VEKCTL_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(vekctl_close(link), VEKCTL_OK);
}

// The example path server, fed one cycle of the demo's rule through the API (examples/
// README.md), in a namespace that the API is given by name.
TEST(VekctlLive, ThePathServerAnswersACycleAndStops) {
    ScopedNamespace ns;
    PeerProcess server = PeerProcess::StartProgram(PathServer, {});
    ASSERT_TRUE(SetNamespaceVariable("elsewhere"));
    vekctl_link* link = nullptr;
    ASSERT_EQ(vekctl_open(ns.Name().c_str(), VEKCTL_CONTROL, &link), VEKCTL_OK)
        << vekctl_last_error();
    // The process's own namespace is what it was.
    vekctl_link* stray = nullptr;
    EXPECT_EQ(vekctl_open(nullptr, VEKCTL_OBSERVE, &stray), VEKCTL_FAILURE);
    EXPECT_NE(std::string(vekctl_last_error()).find("namespace 'elsewhere'"), std::string::npos)
        << vekctl_last_error();

    int32_t echo = 0;
    ASSERT_EQ(vekctl_post_until_answered(link, 100, 20000, 250, 1, &echo), VEKCTL_OK)
        << vekctl_last_error();
    EXPECT_EQ(echo, 100);

    const int32_t info[] = {10, 20, 30, 40};
    const int32_t vision[] = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007};  // 2 entries
    const int32_t status0 = 7;
    ASSERT_EQ(vekctl_write(link, "VisionAddressInfo", info, 4, 0), VEKCTL_OK);
    ASSERT_EQ(vekctl_write_table(link, "VisionAddressTable", vision, 2, 0), VEKCTL_OK);
    ASSERT_EQ(vekctl_write(link, "SortStatus[0]", &status0, 1, 0), VEKCTL_OK);
    ASSERT_EQ(vekctl_post(link, 101), VEKCTL_OK);
    ASSERT_EQ(vekctl_wait_echo(link, 20000, &echo), VEKCTL_OK) << vekctl_last_error();
    EXPECT_EQ(echo, 101);
    ASSERT_EQ(vekctl_wait_ready(link, "NextDieReady", 5000), VEKCTL_OK) << vekctl_last_error();

    int32_t words[8] = {};
    uint32_t count = 0;
    ASSERT_EQ(vekctl_read(link, "NextDie", words, 8, &count), VEKCTL_OK);
    EXPECT_EQ(std::vector<int32_t>(words, words + count), (std::vector<int32_t>{17, 27, 37, 47}));
    ASSERT_EQ(vekctl_read(link, "NextDieTableA", words, 8, &count), VEKCTL_OK);
    EXPECT_EQ(std::vector<int32_t>(words, words + count),
              (std::vector<int32_t>{1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}));
    // The ready word was taken: the controller cleared it.
    ASSERT_EQ(vekctl_read(link, "NextDieReady", words, 1, &count), VEKCTL_OK);
    EXPECT_EQ(words[0], 0);

    ASSERT_EQ(vekctl_post_until_answered(link, 199, 20000, 0, 0, &echo), VEKCTL_OK);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(vekctl_close(link), VEKCTL_OK);

    // The POSIX stand-in keeps the four objects until they are removed; Windows has dropped
    // them with their last handle.
    int32_t removed = -1;
    ASSERT_EQ(vekctl_remove_namespace(ns.Name().c_str(), &removed), VEKCTL_OK)
        << vekctl_last_error();
#if defined(_WIN32)
    EXPECT_EQ(removed, 0);
#else
    EXPECT_EQ(removed, 4);
#endif
    EXPECT_EQ(vekctl_open(ns.Name().c_str(), VEKCTL_OBSERVE, &link), VEKCTL_FAILURE);
    ASSERT_TRUE(SetNamespaceVariable(ns.Name().c_str()));
}

// Silence is not success: a replay that judged fewer cycles than its selection holds returns a
// status of its own, with the result written, unless the caller accepts fewer through
// vekctl_replay_ex. The trace: two hellos from a fresh link, the second one a gap.
// The library prints nothing: a trace whose last line is cut short, which the tool notes on
// standard error, is read by vekctl_replay without a word on either stream, to the refusal of
// its selection (it has no fresh point) as the tool gives it.
TEST(VekctlErrors, AReplayPrintsNothingOfWhatTheReaderNotes) {
    ScopedNamespace ns;
    const ProgramResult layout = RunProgram(Tool, {"layout", "--json"});
    const std::size_t at = layout.output.find("\"digest\": \"");
    ASSERT_NE(at, std::string::npos) << layout.output;
    const std::string path = "vekctl_cut_short_" + ns.Name() + ".jsonl";
    std::ofstream(path, std::ios::binary)
        << R"({"type":"header","format":"vekpslink-trace","version":2,"layout":{"data_block_bytes":41296,"control_block_bytes":16,"digest":")"
        << layout.output.substr(at + 11, 18)
        << R"("},"started_utc":"x","interval_us":1000,"piece":1,"first_cycle":1})"
           "\n"
        << R"({"type":"command","t_us":2,"cycle":1,"code":100,"seen":"event","whole":true})"
           "\n"
        << R"({"type":"echo","t_us":3,"cycle":1,"code":100,"seen":"event","whole":true})"
           "\n"
        << R"({"type":"command","t_us":4,"cyc)";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int32_t status = ReplayWith(path.c_str(), nullptr);
    const std::string error = testing::internal::GetCapturedStderr();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, VEKCTL_NOT_JUDGED) << vekctl_last_error();
    EXPECT_EQ(error, "");
    EXPECT_EQ(output, "");
    const ProgramResult tool = RunProgram(Tool, {"replay", path});
    EXPECT_EQ(
        tool.error.rfind("vek-controller: note: " + path + ":4: the last line is cut short", 0), 0u)
        << tool.error;
    // The same refusal from both faces, each in its own words.
    const std::string why = "no cycle of the selection can be judged: judged 0 of 1 cycles";
    EXPECT_EQ(std::string(vekctl_last_error()).rfind(why, 0), 0u) << vekctl_last_error();
    EXPECT_NE(tool.error.find("vek-controller: replay: " + why), std::string::npos) << tool.error;
    std::remove(path.c_str());
}

TEST(VekctlLive, AReplayThatJudgedTooLittleFailsUnlessFewerAreAccepted) {
    ScopedNamespace ns;
    const std::string name = ns.Name();
    const ProgramResult layout = RunProgram(Tool, {"layout", "--json"});
    const std::size_t at = layout.output.find("\"digest\": \"");
    ASSERT_NE(at, std::string::npos) << layout.output;
    const std::string digest = layout.output.substr(at + 11, 18);
    const std::string path = "vekctl_too_little_" + name + ".jsonl";
    std::ofstream(path, std::ios::binary)
        << R"({"type":"header","format":"vekpslink-trace","version":2,"layout":{"data_block_bytes":41296,"control_block_bytes":16,"digest":")"
        << digest
        << R"("},"started_utc":"x","interval_us":1000,"piece":1,"first_cycle":1})"
           "\n"
        << R"({"type":"fresh","t_us":1,"cycle":1})"
           "\n"
        << R"({"type":"command","t_us":2,"cycle":1,"code":100,"seen":"event","whole":true})"
           "\n"
        << R"({"type":"echo","t_us":3,"cycle":1,"code":100,"seen":"event","whole":true})"
           "\n"
        << R"({"type":"command","t_us":4,"cycle":2,"code":100,"seen":"inferred","whole":false,"why":"count-jumped"})"
           "\n"
        << R"({"type":"echo","t_us":5,"cycle":2,"code":100,"seen":"event","whole":true})"
           "\n";
    PeerProcess server = PeerProcess::StartProgram(PathServer, {});

    vekctl_replay_result result{};
    ASSERT_EQ(vekctl_replay(name.c_str(), path.c_str(), nullptr, &result), VEKCTL_NOT_JUDGED)
        << vekctl_last_error();
    EXPECT_EQ(std::string(vekctl_last_error()),
              "judged 1 of 2 cycles, fewer than the 2 required; not judged: 1 after a gap "
              "at cycle 2");
    EXPECT_EQ(result.judged_words, 1u);
    EXPECT_EQ(result.not_judged, 1u);
    EXPECT_EQ(result.diverged, 0u);

    struct Case {
        int32_t kind;
        uint64_t minJudged;
        int32_t status;
    };
    const Case cases[] = {
        {VEKCTL_JUDGE_ALL, 0, VEKCTL_NOT_JUDGED}, {VEKCTL_JUDGE_CYCLES, 2, VEKCTL_NOT_JUDGED},
        {VEKCTL_JUDGE_CYCLES, 1, VEKCTL_OK},      {VEKCTL_JUDGE_PERCENT, 5001, VEKCTL_NOT_JUDGED},
        {VEKCTL_JUDGE_PERCENT, 5000, VEKCTL_OK},  {VEKCTL_JUDGE_CYCLES, 0, VEKCTL_OK},
    };
    for (const Case& c : cases) {
        vekctl_replay_options_ex options{};
        options.size = sizeof options;
        options.min_judged_kind = c.kind;
        options.min_judged = c.minJudged;
        result = {};
        EXPECT_EQ(vekctl_replay_ex(name.c_str(), path.c_str(), &options, &result), c.status)
            << c.kind << " " << c.minJudged << ": " << vekctl_last_error();
        EXPECT_EQ(result.judged_words, 1u);
    }
    // A selection that judges nothing is refused before the link is opened, unless nothing is
    // required.
    vekctl_replay_options_ex fromTheGap{};
    fromTheGap.size = sizeof fromTheGap;
    fromTheGap.from = 2;
    EXPECT_EQ(vekctl_replay_ex(name.c_str(), path.c_str(), &fromTheGap, &result),
              VEKCTL_NOT_JUDGED);
    EXPECT_EQ(std::string(vekctl_last_error()),
              "no cycle of the selection can be judged: judged 0 of 1 cycles; not judged: 1 "
              "before the first fresh point");
    fromTheGap.min_judged_kind = VEKCTL_JUDGE_CYCLES;
    EXPECT_EQ(vekctl_replay_ex(name.c_str(), path.c_str(), &fromTheGap, &result), VEKCTL_OK)
        << vekctl_last_error();

    vekctl_link* link = nullptr;
    ASSERT_EQ(vekctl_open(name.c_str(), VEKCTL_CONTROL, &link), VEKCTL_OK) << vekctl_last_error();
    int32_t echo = 0;
    EXPECT_EQ(vekctl_post_until_answered(link, 199, 20000, 0, 0, &echo), VEKCTL_OK);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(vekctl_close(link), VEKCTL_OK);
    std::remove(path.c_str());
    EXPECT_EQ(vekctl_remove_namespace(name.c_str(), nullptr), VEKCTL_OK);
}

// A command and its echo, taken a little after it came, as a machine's controller paced by
// its own cycle takes it: the recorder sees the path server's words whole while the echo is
// set, where a path server and a controller that answer and take within microseconds leave
// it cycles that it marks not whole, which replay does not judge.
// Longer than the paced path server's pause (3 ms), so that the echo has come before; short
// enough that the recorder is still looking closely when the next command comes.
constexpr auto Pace = std::chrono::milliseconds(5);

void Command(vekctl_link* link, int32_t code) {
    ASSERT_EQ(vekctl_post(link, code), VEKCTL_OK);
    std::this_thread::sleep_for(Pace);
    int32_t echo = 0;
    ASSERT_EQ(vekctl_wait_echo(link, 20000, &echo), VEKCTL_OK) << vekctl_last_error();
    ASSERT_EQ(echo, code);
}

// One cycle of the example path server's rule: the controller's words, the command, the echo.
void DriveCycle(vekctl_link* link, int32_t status0) {
    const int32_t info[] = {10, 20, 30, 40};
    ASSERT_EQ(vekctl_write(link, "VisionAddressInfo", info, 4, 0), VEKCTL_OK);
    ASSERT_EQ(vekctl_write(link, "SortStatus[0]", &status0, 1, 0), VEKCTL_OK);
    Command(link, 101);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the paced example path server and waits until its Init has zero-filled the block: the
// block's last word, reserved, is marked before and reads 0 once Init is done.
PeerProcess StartAfterInit(vekctl_link* link) {
    EXPECT_EQ(vekctl_write_word(link, words::Reserved10323, 0x1d1e, 1), VEKCTL_OK);
    PeerProcess server = PeerProcess::StartProgram(PacedPathServer, {});
    int32_t mark = 1;
    for (int k = 0; k < 20000 && mark != 0; ++k) {
        EXPECT_EQ(vekctl_read_word(link, words::Reserved10323, &mark), VEKCTL_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(mark, 0) << "the path server did not Init";
    return server;
}

// A run of the example path server recorded through the API from its Init (the recording,
// and so the journal, begun first), then replayed against a fresh one: every cycle judged, no
// divergence; and the same trace with one recorded answer changed names that cycle and word.
TEST(VekctlLive, ARecordedRunReplaysAndAChangedAnswerIsNamed) {
    ScopedNamespace ns;  // the path servers' namespace too
    const std::string name = ns.Name();
    const std::string path = "vekctl_live_" + name + ".jsonl";
    std::remove(path.c_str());  // what a run that failed left
    vekctl_link* link = nullptr;
    ASSERT_EQ(vekctl_open(name.c_str(), VEKCTL_CONTROL, &link), VEKCTL_OK) << vekctl_last_error();
    vekctl_record_summary summary{};
    {
        vekctl_recording* recording = nullptr;
        ASSERT_EQ(vekctl_record_start(name.c_str(), path.c_str(), nullptr, &recording), VEKCTL_OK)
            << vekctl_last_error();
        PeerProcess server = StartAfterInit(link);
        Command(link, 100);
        DriveCycle(link, 7);
        DriveCycle(link, 8);
        DriveCycle(link, 9);
        Command(link, 199);
        EXPECT_EQ(server.Wait(), 0);
        ASSERT_EQ(vekctl_record_stop(recording, &summary), VEKCTL_OK) << vekctl_last_error();
    }
    // The path server's library journals every cycle, whatever the speed and the platform.
    EXPECT_EQ(summary.cycles, 5u);
    EXPECT_EQ(summary.whole, 5u);
    EXPECT_STREQ(summary.reason, "stopped");
    const std::string trace = ReadFile(path);
    EXPECT_NE(trace.find(R"("source":"journal")"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"reason\":\"stopped\""), std::string::npos) << trace;

    // The replay makes a journal of its own and then waits for the path server's Init, so the
    // path server starts once that journal is there: on Windows the recording's went with its
    // last handle. The replay's words are its thread's.
    std::string replayError;
    const auto replay = [&](const std::string& file, vekctl_replay_result& result) {
        int32_t status = VEKCTL_INTERNAL;
        std::thread replaying([&] {
            status = vekctl_replay(name.c_str(), file.c_str(), nullptr, &result);
            replayError = vekctl_last_error();
        });
        for (int k = 0; k < 10000; ++k) {
            void* mapped = nullptr;
            if (RtHandle journal =
                    RtOpenSharedMemoryA(RT_SHM_MAP_READ, 0, "VEK_PS_JOURNAL_SHM", &mapped)) {
                RtCloseHandle(journal);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        PeerProcess server = StartAfterInit(link);
        replaying.join();
        server.Wait(5000);
        return status;
    };
    vekctl_replay_result result{};
    ASSERT_EQ(replay(path, result), VEKCTL_OK) << replayError;
    EXPECT_EQ(result.diverged, 0u) << result.first.text;
    EXPECT_EQ(result.judged_words, 5u);
    EXPECT_EQ(result.not_judged, 0u);
    EXPECT_EQ(result.matched, 5u);

    // Cycle 3 (command 101): the path server's store of NextDie[0], which the trace is made to
    // say 99.
    const std::string store =
        R"("cycle":3,"call":"SetNextDie","field":"NextDie","entry":0,"words":[)";
    const std::size_t at = trace.find(store);
    ASSERT_NE(at, std::string::npos) << trace;
    const std::size_t valueAt = at + store.size();
    const std::size_t valueEnd = trace.find(']', valueAt);
    const int32_t value = std::stoi(trace.substr(valueAt, valueEnd - valueAt));
    ASSERT_NE(value, 99);
    std::string edited = trace;
    edited.replace(valueAt, valueEnd - valueAt, "99");
    const std::string changed = "vekctl_live_changed_" + name + ".jsonl";
    std::remove(changed.c_str());
    std::ofstream(changed, std::ios::binary) << edited;
    result = {};
    ASSERT_EQ(replay(changed, result), VEKCTL_OK) << replayError;
    ASSERT_GE(result.diverged, 1u);
    const vekctl_divergence& first = result.first;
    EXPECT_EQ(first.cycle, 3u);
    EXPECT_EQ(first.command, 101);
    EXPECT_STREQ(first.item, "NextDie[0]");
    EXPECT_STREQ(first.field, "NextDie");
    EXPECT_EQ(first.has_entry, 1);
    EXPECT_EQ(first.entry, 0u);
    ASSERT_EQ(first.values, 1u);
    EXPECT_EQ(first.recorded[0], 99);
    EXPECT_EQ(first.actual[0], value);
    // FILE:LINE of the cycle's command line.
    const std::size_t commandAt = edited.rfind(R"({"type":"command")", at);
    const auto line = 1 + std::count(edited.begin(),
                                     edited.begin() + static_cast<std::ptrdiff_t>(commandAt), '\n');
    EXPECT_EQ(std::string(first.where), changed + ":" + std::to_string(line));
    EXPECT_NE(std::string(first.text).find("recorded 99, actual " + std::to_string(value)),
              std::string::npos)
        << first.text;
    std::remove(changed.c_str());
    std::remove(path.c_str());

    EXPECT_EQ(vekctl_close(link), VEKCTL_OK);
    EXPECT_EQ(vekctl_remove_namespace(name.c_str(), nullptr), VEKCTL_OK);
}

// NULL names the environment's namespace, as for vekctl_open, not the stand-in's default.
TEST(VekctlNamespaces, RemovingWithoutANameRemovesTheEnvironmentsNamespace) {
    ScopedNamespace ns;
    vekctl_link* link = nullptr;
    ASSERT_EQ(vekctl_open(nullptr, VEKCTL_CONTROL, &link), VEKCTL_OK) << vekctl_last_error();
    ASSERT_EQ(vekctl_close(link), VEKCTL_OK);
    int32_t removed = -1;
    ASSERT_EQ(vekctl_remove_namespace(nullptr, &removed), VEKCTL_OK) << vekctl_last_error();
#if !defined(_WIN32)
    EXPECT_EQ(removed, 4);
#endif
    EXPECT_EQ(vekctl_open(nullptr, VEKCTL_OBSERVE, &link), VEKCTL_FAILURE);
    ASSERT_TRUE(SetNamespaceVariable("no/such"));
    EXPECT_EQ(vekctl_remove_namespace(nullptr, &removed), VEKCTL_USAGE);
    EXPECT_EQ(std::string(vekctl_last_error()),
              "namespace 'no/such': a namespace name holds only A-Z a-z 0-9 _ . -");
    ASSERT_TRUE(SetNamespaceVariable(ns.Name().c_str()));
}

// ---- The path server as a program ---------------------------------------------------------

// A program that starts a child of its own, tells both ids in the file args[0] and waits: a
// test learns the ids of a program's children from it on every system.
VEKPS_PEER_ROLE(program_with_a_child) {
    PeerProcess child = PeerProcess::Start("child_that_waits");
    const long long childId = child.ProcessId();
    {
        std::ofstream ids(args.at(0) + ".partial");
        ids << OwnProcessId() << ' ' << childId << '\n';
    }
    std::rename((args.at(0) + ".partial").c_str(), args.at(0).c_str());
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
}

VEKPS_PEER_ROLE(child_that_waits) {
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
}

// A wrapper that starts the path server with `&` and waits, a program that ignores SIGTERM
// and has a child, one that leaves a child and exits, one that starts a child of its own: once
// the program is stopped, nothing of any of them runs.
TEST(VekctlProgram, StopEndsAllThatTheProgramStarted) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
        bool endsAlone;     // the started process exits by itself, leaving its child
        const char* ended;  // how the started process ended, as the stop tells it
    };
    const std::string self = ::testing::internal::GetArgvs().front();
    std::vector<Case> cases = {
#if !defined(_WIN32)
        {"a wrapper that waits for the path server",
         {"/bin/sh", "-c", "\"$0\" & wait", PathServer},
         false,
         "was killed by signal 15"},
        {"a program that ignores SIGTERM, with a child",
         {"/bin/sh", "-c", "trap '' TERM; sleep 600 & wait"},
         false,
         "was killed by signal 9"},
        {"a program that leaves a child and exits",
         {"/bin/sh", "-c", "sleep 600 & exit 3"},
         true,
         "exited with status 3"},
        {"a program that starts a child of its own",
         {self, "--vekps-peer=program_with_a_child"},
         false,
         "was killed by signal 15"},
#else
        {"a program that starts a child of its own",
         {self, "--vekps-peer=program_with_a_child"},
         false,
         "was ended with its job"},
#endif
    };
    ScopedNamespace ns;
    int k = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The program's namespace is given by name, and is not this process's.
        const std::string name = ns.Name() + "_program" + std::to_string(++k);
        const std::string idsFile = "vekctl_program_" + name + ".ids";
        std::remove(idsFile.c_str());
        // The peer role tells the ids in a file that it is given.
        const bool tellsIds = c.command.back() == "--vekps-peer=program_with_a_child";
        if (tellsIds) {
            c.command.push_back(idsFile);
        }
        std::vector<const char*> arguments;
        for (const std::string& word : c.command) {
            arguments.push_back(word.c_str());
        }
        arguments.push_back(nullptr);
        vekctl_program* program = nullptr;
        ASSERT_EQ(vekctl_program_start(arguments.data(), name.c_str(), &program), VEKCTL_OK)
            << vekctl_last_error();

        // Everything is up: the started process and its child, and the first has ended where
        // it ends by itself.
        std::vector<long long> ids;
        vekctl_program_end end{};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            ASSERT_EQ(vekctl_program_ended(program, &end), VEKCTL_OK) << vekctl_last_error();
#if defined(_WIN32)
            const std::size_t up = 0;
#else
            const std::size_t up = ProcessesInNamespace(name).size();
#endif
            std::ifstream file(idsFile);
            long long leader = 0;
            long long child = 0;
            const bool told = static_cast<bool>(file >> leader >> child);
            const bool ready = tellsIds ? told : up == (c.endsAlone ? 1u : 2u);
            if (ready && (end.ended == 1) == c.endsAlone) {
                ids = told ? std::vector<long long>{leader, child} : std::vector<long long>{};
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), until)
                << "the program did not come up: " << up << " processes, ended " << end.ended;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        EXPECT_EQ(vekctl_program_stop(program, &end), VEKCTL_OK) << vekctl_last_error();
        EXPECT_EQ(end.ended, 1);
        EXPECT_STREQ(end.text, c.ended);
        for (const long long id : ids) {
            EXPECT_TRUE(ProcessGone(id)) << "process " << id << " still runs";
        }
#if !defined(_WIN32)
        EXPECT_EQ(ProcessesInNamespace(name), std::vector<long long>{});
#endif
        // A stopped program stays stopped.
        EXPECT_EQ(vekctl_program_stop(program, nullptr), VEKCTL_OK) << vekctl_last_error();
        EXPECT_EQ(vekctl_program_free(program), VEKCTL_OK);
        std::remove(idsFile.c_str());
        EXPECT_EQ(vekctl_remove_namespace(name.c_str(), nullptr), VEKCTL_OK);
    }
}

// The C++ type frees its program when it goes, and freeing stops the whole group.
TEST(VekctlProgram, TheCxxTypeEndsItsProgramsGroupWhenItGoes) {
    ScopedNamespace ns;
    const std::string idsFile = "vekctl_program_" + ns.Name() + ".ids";
    long long leader = 0;
    long long child = 0;
    {
        const vekctl::Program program({::testing::internal::GetArgvs().front(),
                                       "--vekps-peer=program_with_a_child", idsFile});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(std::ifstream(idsFile) >> leader >> child)) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the program did not come up";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(program.Ended());
    }
    EXPECT_TRUE(ProcessGone(leader));
    EXPECT_TRUE(ProcessGone(child));
    std::remove(idsFile.c_str());
}

TEST(VekctlProgram, AnEmptyListIsRefusedAndAProgramThatCannotStartIsNamed) {
    vekctl_program* program = nullptr;
    const char* const none[] = {nullptr};
    EXPECT_EQ(vekctl_program_start(none, nullptr, &program), VEKCTL_USAGE);
    EXPECT_STREQ(vekctl_last_error(),
                 "arguments: give the program first, and end the list with NULL");
    const char* const missing[] = {"no_such_path_server_program", nullptr};
    EXPECT_EQ(vekctl_program_start(missing, nullptr, &program), VEKCTL_FAILURE);
    EXPECT_EQ(std::string(vekctl_last_error())
                  .rfind("cannot start the path server no_such_path_server_program: ", 0),
              0u)
        << vekctl_last_error();
    EXPECT_EQ(program, nullptr);
}

}  // namespace
}  // namespace vekps::test
