// watch: every command and echo, event state and changed field, until Ctrl-C. It never writes.
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.h"
#include "controller/error.h"
#include "controller/event_counts.h"
#include "controller/place.h"
#include "controller/stop.h"
#include "show_field.h"

namespace vekctl {

using vekps::DataBlockFields;
using vekps::FieldInfo;
using Json = nlohmann::ordered_json;

namespace {

// What watch saw at one look: both blocks, the events' states and, where the system keeps
// them, the events' set counts.
struct Look {
    std::vector<int32_t> data = std::vector<int32_t>(vekps::DataBlockWords);
    std::vector<int32_t> control = std::vector<int32_t>(vekps::ControlBlockWordCount);
    bool signalled[2] = {};       // PsToSys, SysToPs
    uint32_t countWords[2] = {};  // word 0 of each event file, where counts are available
};

// watch prints each thing it sees as a line for people or as one JSON object a line.
class WatchOutput {
  public:
    explicit WatchOutput(bool json) : json_(json) {}

    void Start(const std::string& ns, uint32_t intervalMs,
               const vekps::tools::EventCounts& counts) {
        if (json_) {
            Emit({{"type", "start"},
                  {"namespace", ns},
                  {"intervalMs", intervalMs},
                  {"setCounts", counts.Available()}});
            return;
        }
        std::printf("watching namespace '%s' every %u ms (%s); Ctrl-C to stop\n", ns.c_str(),
                    intervalMs,
                    counts.Available() ? "every set of the events counted"
                                       : ("waiting on the events: " + counts.Why()).c_str());
    }
    // A command (the command event's sets) or an echo (the echo event's), with the code the
    // block holds now.
    void Handshake(double t, const char* type, int32_t code, uint32_t sets) {
        if (json_) {
            Emit({{"t", t}, {"type", type}, {"code", code}, {"sets", sets}});
            return;
        }
        std::string line = std::string(type) + " " + std::to_string(code);
        if (sets > 1) {
            // Each set stored its code; the block holds only the last of them.
            line += " (" + std::to_string(sets) + " " + type +
                    (type == std::string_view("echo") ? "es" : "s") +
                    " since the last look, the last of them shown)";
        }
        std::printf("%10.3f  %s\n", t, line.c_str());
    }
    void EventState(double t, const char* event, bool was, bool now) {
        if (json_) {
            Emit({{"t", t},
                  {"type", "event"},
                  {"name", event},
                  {"was", was ? "signalled" : "reset"},
                  {"state", now ? "signalled" : "reset"}});
            return;
        }
        std::printf("%10.3f  %-28s %s -> %s\n", t, event, was ? "signalled" : "reset",
                    now ? "signalled" : "reset");
    }
    void Change(double t, const char* block, const std::string& name,
                const std::vector<int32_t>& before, const std::vector<int32_t>& after) {
        if (json_) {
            Emit({{"t", t},
                  {"type", "change"},
                  {"block", block},
                  {"name", name},
                  {"old", before.size() == 1 ? Json(before[0]) : Json(before)},
                  {"new", after.size() == 1 ? Json(after[0]) : Json(after)}});
            return;
        }
        std::string was;
        std::string now;
        for (std::size_t k = 0; k < before.size(); ++k) {
            AppendWord(was, before[k]);
            AppendWord(now, after[k]);
        }
        std::printf("%10.3f  %-28s %s -> %s\n", t, name.c_str(), was.c_str(), now.c_str());
    }
    void Flush() { std::fflush(stdout); }

  private:
    void Emit(const Json& line) { std::printf("%s\n", line.dump().c_str()); }
    bool json_;
};

// Blocks until an event that is reset now is set, the interval ends or a stop is requested,
// in waits that never reset anything: where the events keep no count, a wait is what sees a
// set between two looks.
void WaitForASet(const ControllerLink& link, const Look& last, uint32_t intervalMs) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(intervalMs);
    constexpr uint32_t SliceMs = 50;
    while (!StopRequested()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        const uint32_t slice = static_cast<uint32_t>(std::min<int64_t>(left, SliceMs));
        // The command's event first: a command comes before its echo.
        const LinkEvent waited = !last.signalled[1]   ? LinkEvent::SysToPs
                                 : !last.signalled[0] ? LinkEvent::PsToSys
                                                      : LinkEvent::SysToPs;
        if (last.signalled[0] && last.signalled[1]) {
            SleepUnlessStopped(slice);
        } else if (link.Wait(waited, slice) == RT_WAIT_OBJECT_0) {
            return;
        }
    }
}

// Both blocks and the events as they are now. The counts first: a set counted now has stored
// its code before it.
void TakeLook(const ControllerLink& link, const vekps::tools::EventCounts& counts, Look& look) {
    if (counts.Available()) {
        look.countWords[0] = counts.PsToSys();
        look.countWords[1] = counts.SysToPs();
    }
    for (uint32_t w = 0; w < look.control.size(); ++w) {
        look.control[w] = link.ControlWord(w);
    }
    for (uint32_t w = 0; w < look.data.size(); ++w) {
        look.data[w] = link.DataWord(w);
    }
    for (int e = 0; e < 2; ++e) {
        look.signalled[e] = counts.Available()
                                ? vekps::tools::EventCounts::Signalled(look.countWords[e])
                                : link.Signalled(BothEvents[e]);
    }
}

// The sets of each event between two looks, PsToSys then SysToPs; without counts, a set shows
// as an event found signalled that was reset.
struct Sets {
    uint32_t of[2];
};
Sets SetsBetween(const vekps::tools::EventCounts& counts, const Look& last, const Look& now) {
    Sets sets{};
    for (int e = 0; e < 2; ++e) {
        sets.of[e] = counts.Available() ? vekps::tools::EventCounts::SetsBetween(last.countWords[e],
                                                                                 now.countWords[e])
                                        : (!last.signalled[e] && now.signalled[e] ? 1u : 0u);
    }
    return sets;
}

// The commands and echoes since the last look, then the events whose state changed.
void TellHandshakes(WatchOutput& out, double t, const Look& last, const Look& now,
                    const Sets& sets) {
    if (sets.of[1] != 0) {
        out.Handshake(t, "command", now.control[vekps::CommandCodeWord], sets.of[1]);
    }
    if (sets.of[0] != 0) {
        out.Handshake(t, "echo", now.control[vekps::EchoCodeWord], sets.of[0]);
    }
    for (int e = 0; e < 2; ++e) {
        if (now.signalled[e] != last.signalled[e]) {
            out.EventState(t, EventName(BothEvents[e]), last.signalled[e], now.signalled[e]);
        }
    }
}

// The words of the control block that changed. A code that came with a set is told by its
// command or echo line.
void TellControlChanges(WatchOutput& out, double t, const Look& last, const Look& now,
                        const Sets& sets) {
    for (const auto& word : vekps::ControlBlockWords) {
        const bool told = (word.word == vekps::CommandCodeWord && sets.of[1] != 0) ||
                          (word.word == vekps::EchoCodeWord && sets.of[0] != 0);
        if (!told && now.control[word.word] != last.control[word.word]) {
            out.Change(t, "control", word.name, {last.control[word.word]},
                       {now.control[word.word]});
        }
    }
}

// One line per changed word of the data block, or per changed table entry with all its columns.
void TellDataChanges(WatchOutput& out, double t, const Look& last, const Look& now) {
    for (const FieldInfo& field : DataBlockFields) {
        const uint32_t rows = field.IsTable() ? field.Entries() : field.words;
        for (uint32_t r = 0; r < rows; ++r) {
            const Place path = Place::Entry(field, r);
            const std::vector<uint32_t> words = path.Words();
            bool changed = false;
            for (uint32_t w : words) {
                changed = changed || now.data[w] != last.data[w];
            }
            if (!changed) {
                continue;
            }
            std::vector<int32_t> before;
            std::vector<int32_t> after;
            for (uint32_t w : words) {
                before.push_back(last.data[w]);
                after.push_back(now.data[w]);
            }
            out.Change(t, "data", path.Text(), before, after);
        }
    }
}

int Watch(uint32_t intervalMs, std::optional<uint32_t> durationMs, bool json) {
    const ControllerLink link(OpenMode::Observe);
    const std::string ns = ControllerLink::NamespaceName();
    const vekps::tools::EventCounts counts(ns);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    WatchOutput out(json);
    Look now;
    TakeLook(link, counts, now);
    out.Start(ns, intervalMs, counts);
    out.Flush();
    InstallStopHandlers();
    Look last;
    while (!StopRequested()) {
        if (durationMs && elapsed() * 1000.0 >= *durationMs) {
            break;
        }
        if (counts.Available()) {
            if (!SleepUnlessStopped(intervalMs)) {
                break;
            }
        } else {
            WaitForASet(link, now, intervalMs);
        }
        std::swap(last, now);
        TakeLook(link, counts, now);
        const double t = elapsed();
        const Sets sets = SetsBetween(counts, last, now);
        TellHandshakes(out, t, last, now, sets);
        TellControlChanges(out, t, last, now, sets);
        TellDataChanges(out, t, last, now);
        out.Flush();
    }
    return ExitOk;
}

}  // namespace

void AddWatchCommand(CLI::App& app, int& status) {
    struct Options {
        uint32_t intervalMs = 100;
        std::optional<uint32_t> durationMs;
        bool json = false;
    };
    auto options = std::make_shared<Options>();
    auto* watch = app.add_subcommand(
        "watch",
        "Show every command and echo (repeated codes too: on Linux every set of the events "
        "is counted, and several between two looks are told as such), the events' states "
        "and the fields of both blocks that change, until Ctrl-C. Only looks.");
    watch->add_option("--interval", options->intervalMs, "How often to look, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxWatchIntervalMs));
    watch->add_option("--duration", options->durationMs, "Stop after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    watch->add_flag("--json", options->json,
                    "JSON Lines: one object a line, each with its \"type\" (start, command, "
                    "echo, event, change)");
    watch->callback([&status, options] {
        status = Watch(options->intervalMs, options->durationMs, options->json);
    });
}

}  // namespace vekctl
