// Replaying a journal's trace: a path server that keeps state and a controller that posts at
// once, at the stand-in's default spinning waits, recorded through the path server's own
// journal (the drain unit, laid out before the path server starts), then replayed against the
// same path server, which the replay starts itself with a journal of its own. Every cycle is
// judged and none diverges; a store of one word made one too high through the library, at 20
// random pairs of a cycle and a word, is named at its cycle and word; and a trace that the
// replay cannot play whole judges less, and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller_link.h"
#include "controller/path_server_program.h"
#include "controller/trace/format.h"
#include "controller/trace/journal_drain.h"
#include "controller/trace/journal_replay.h"
#include "controller/trace/judging.h"
#include "controller/trace/replay.h"
#include "exchange/field_table.h"
#include "support/test_support.h"

extern "C" int vekps_fast_controller_main(uint64_t cycles);
extern "C" int vekps_store_faulty_stateful_path_server_main(void);

namespace vekps::test {
namespace {

using namespace vekctl::trace;
using vekctl::JournalEvent;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr uint32_t Cycles = 100;
#else
constexpr uint32_t Cycles = 400;
#endif
constexpr int Faults = 20;
constexpr int PeerLimitMs = 120000;

// args: NAME=VALUE settings of its environment (VEKPS_STORE_FAULT_CYCLE, VEKPS_STORE_FAULT_WORD,
// VEKPS_ANSWER_DELAY_US).
VEKPS_PEER_ROLE(store_faulty_stateful_path_server) {
    for (const std::string& setting : args) {
        const std::size_t at = setting.find('=');
        const std::string name = setting.substr(0, at);
        const std::string value = setting.substr(at + 1);
#ifdef _WIN32
        _putenv_s(name.c_str(), value.c_str());
#else
        ::setenv(name.c_str(), value.c_str(), 1);
#endif
    }
    return vekps_store_faulty_stateful_path_server_main();
}

// A journal's trace in memory, cycle by cycle from the drain's events, as the recorder makes it.
struct Recording {
    Trace trace;
    int controllerExit = -1;
    int serverExit = -1;
};

Recording RecordThroughTheJournal(uint32_t answerUs) {
    Recording recording;
    Trace& trace = recording.trace;
    trace.source = TraceSource::Journal;
    trace.initial.assign(vekps::DataBlockWords, 0);
    vekctl::JournalDrain drain;  // before the path server, so that its Init attaches
    PeerProcess server = PeerProcess::Start("stateful_path_server",
                                            {"VEKPS_ANSWER_DELAY_US=" + std::to_string(answerUs)});
    std::vector<JournalEvent> events;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PeerLimitMs);
    const auto pollUntil = [&](JournalEvent::Kind kind) {
        for (std::size_t seen = 0; std::chrono::steady_clock::now() < until;) {
            drain.Poll(events, 4096);
            for (; seen < events.size(); ++seen) {
                if (events[seen].kind == kind) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return false;
    };
    if (!pollUntil(JournalEvent::Kind::Init)) {
        ADD_FAILURE() << "the path server did not Init with the journal";
        return recording;
    }
    std::thread controller(
        [&recording] { recording.controllerExit = vekps_fast_controller_main(Cycles); });
    EXPECT_TRUE(pollUntil(JournalEvent::Kind::Close)) << "the path server did not Close";
    controller.join();
    recording.serverExit = server.Wait(PeerLimitMs);

    Cycle cycle;
    std::vector<JournalItem> outside;
    bool open = false;
    for (const JournalEvent& event : events) {
        switch (event.kind) {
            case JournalEvent::Kind::Init:
                trace.freshBefore.push_back(trace.cycles.size() + 1);
                break;
            case JournalEvent::Kind::Call:
                for (JournalItem item : event.items) {
                    item.outside = !open;
                    (open ? cycle.journal : outside).push_back(std::move(item));
                }
                break;
            case JournalEvent::Kind::Command:
                cycle = {};
                cycle.number = trace.cycles.size() + 1;
                cycle.command = event.code;
                cycle.commandSeen = CommandSeen::Journal;
                cycle.commandWhole = true;
                cycle.journal = std::move(outside);
                outside.clear();
                cycle.where = "recording:" + std::to_string(cycle.number);
                open = true;
                break;
            case JournalEvent::Kind::Echo:
                cycle.echo = event.code;
                cycle.echoSeen = EchoSeen::Journal;
                cycle.echoWhole = true;
                trace.cycles.push_back(cycle);
                open = false;
                break;
            case JournalEvent::Kind::Loss:
            case JournalEvent::Kind::Attach:
                ADD_FAILURE() << "the recording's journal is not whole";
                break;
            case JournalEvent::Kind::Close:
                break;
        }
    }
    return recording;
}

class JournalReplayTest : public testing::TestWithParam<uint32_t> {
  protected:
    // Replays against the stateful path server with a store fault (none without settings),
    // which the replay starts itself.
    static vekctl::ReplayReport Replay(const Trace& trace, std::vector<std::string> settings,
                                       std::optional<uint64_t> to = {}) {
        ScopedNamespace ns;
        settings.push_back("VEKPS_ANSWER_DELAY_US=" + std::to_string(GetParam()));
        std::vector<std::string> command = {SelfProgram(),
                                            "--vekps-peer=store_faulty_stateful_path_server"};
        command.insert(command.end(), settings.begin(), settings.end());
        vekctl::ReplayOptions options;
        options.to = to;
        options.pathServer = command;
        vekctl::PathServerProgram program(command);
        vekctl::ControllerLink link(vekctl::OpenMode::Control);
        vekctl::ReplayReport report = vekctl::ReplayTrace(trace, options, link, &program);
        program.Stop();
        return report;
    }
};

INSTANTIATE_TEST_SUITE_P(AnswerTimes, JournalReplayTest, testing::Values(0u, 20u),
                         [](const testing::TestParamInfo<uint32_t>& answer) {
                             return std::to_string(answer.param) + "us";
                         });

TEST_P(JournalReplayTest, EveryCycleIsJudgedAndAStoreFaultIsNamedAtItsCycleAndWord) {
    Recording recording;
    {
        ScopedNamespace ns;
        recording = RecordThroughTheJournal(GetParam());
    }
    ASSERT_EQ(recording.controllerExit, 0);
    ASSERT_EQ(recording.serverExit, 0);
    const Trace& trace = recording.trace;
    ASSERT_EQ(trace.cycles.size(), Cycles + 1u);  // and the stop code
    ASSERT_EQ(trace.freshBefore, std::vector<uint64_t>{1});

    const vekctl::ReplayReport report = Replay(trace, {});
    for (const auto& divergence : report.divergences) {
        ADD_FAILURE() << "false alarm: " << vekctl::DivergenceText(divergence);
    }
    EXPECT_EQ(report.counts.Judged(), trace.cycles.size()) << vekctl::SummaryText(report);
    EXPECT_EQ(report.counts.words, trace.cycles.size());
    EXPECT_EQ(report.matched, trace.cycles.size());
    EXPECT_EQ(vekctl::NotJudgedText(report, {}), "");
    EXPECT_TRUE(report.unrecordedReads.empty());

    // Cycle k is the path server's k-th command since its Init. A fault goes into a word that
    // the path server stores from a setter's argument (not a ready word, nor the next bin's
    // words 6 and 7, which the library fills itself).
    struct Store {
        uint64_t cycle;
        uint32_t word;
    };
    std::vector<Store> stores;
    for (const Cycle& cycle : trace.cycles) {
        for (const JournalItem& item : cycle.journal) {
            const std::string field = item.item.field->name;
            if (item.access != JournalAccess::Write || field == "NextDieReady" ||
                field == "NextBinReady" || (field == "NextBin" && *item.item.index >= 6)) {
                continue;
            }
            for (uint32_t word : item.item.Words()) {
                stores.push_back({cycle.number, word});
            }
        }
    }
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int fault = 0; fault < Faults; ++fault) {
        const Store store =
            stores[std::uniform_int_distribution<std::size_t>(0, stores.size() - 1)(random)];
        SCOPED_TRACE("fault at cycle " + std::to_string(store.cycle) + ", word " +
                     std::to_string(store.word) + " (" + vekctl::Place::OfWord(store.word).Text() +
                     ")");
        const vekctl::ReplayReport faulty =
            Replay(trace,
                   {"VEKPS_STORE_FAULT_CYCLE=" + std::to_string(store.cycle),
                    "VEKPS_STORE_FAULT_WORD=" + std::to_string(store.word)},
                   store.cycle);
        ASSERT_TRUE(faulty.first) << vekctl::SummaryText(faulty);
        EXPECT_EQ(faulty.first->cycle, store.cycle) << vekctl::DivergenceText(*faulty.first);
        EXPECT_EQ(faulty.first->words, std::vector<uint32_t>{store.word})
            << vekctl::DivergenceText(*faulty.first);
        EXPECT_EQ(faulty.divergences.size(), 1u);
        EXPECT_EQ(faulty.counts.Judged(), store.cycle);
    }

    // A trace that the replay cannot play whole judges less: a cycle with a loss is a gap, and
    // so is one in which a place was read twice with two values; a read that the recording
    // lacks is named.
    Trace changed = trace;
    const uint64_t lost = 5;
    changed.cycles[lost - 1].echoWhole = false;
    changed.cycles[lost - 1].echoWhy = Name(NotWhole::Lost);
    const vekctl::ReplayReport afterLoss = Replay(changed, {});
    EXPECT_EQ(afterLoss.counts.Judged(), lost - 1) << vekctl::SummaryText(afterLoss);
    EXPECT_TRUE(afterLoss.divergences.empty());
    EXPECT_NE(vekctl::NotJudgedText(afterLoss, {}), "");
    EXPECT_EQ(vekctl::NotJudgedText(afterLoss, {vekctl::MinJudged::Kind::Cycles, lost - 1}), "");

    changed = trace;
    const uint64_t twice = 7;
    std::vector<JournalItem>& items = changed.cycles[twice - 1].journal;
    std::optional<JournalItem> read;
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->access == JournalAccess::Read &&
            it->item.field->name == std::string("SortStatus")) {
            read = *it;
            read->words[0] += 1;
            items.insert(it + 1, *read);
            break;
        }
    }
    ASSERT_TRUE(read);
    ASSERT_TRUE(vekctl::NotReproducibleAt(changed.cycles[twice - 1]));
    // And the abort bin's read left out of the cycle before: the path server under test reads
    // it, and the recording has no value for it.
    std::vector<JournalItem>& before = changed.cycles[twice - 2].journal;
    std::erase_if(before, [](const JournalItem& item) {
        return item.access == JournalAccess::Read && item.call == "GetAbortBinID";
    });
    const vekctl::ReplayReport notReproducible = Replay(changed, {});
    EXPECT_EQ(notReproducible.counts.Judged(), twice - 1) << vekctl::SummaryText(notReproducible);
    ASSERT_FALSE(notReproducible.counts.notJudged.empty());
    EXPECT_EQ(notReproducible.counts.notJudged[0].why, vekctl::NotJudgedWhy::NotReproducible);
    ASSERT_EQ(notReproducible.unrecordedReads.size(), 1u);
    EXPECT_EQ(notReproducible.unrecordedReads[0].cycle, twice - 1);
    EXPECT_EQ(notReproducible.unrecordedReads[0].item, "AbortBinID");
}

}  // namespace
}  // namespace vekps::test
