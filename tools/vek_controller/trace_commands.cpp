// The subcommands of a trace of the link: record and replay, over the recorder and the replay of
// the controller's core, and trace info and trace show, what a trace holds in figures and cycle
// by cycle.
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands.h"
#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/place.h"
#include "controller/trace/format.h"
#include "controller/trace/output.h"
#include "controller/trace/record.h"
#include "controller/trace/replay.h"

namespace vekctl {

namespace {

using namespace trace;
using Json = nlohmann::ordered_json;

// Six decimals keep each microsecond: 1500250 gives "1.500250 s". The largest int64_t needs 13
// digits before the point, so 32 characters are enough.
std::string Seconds(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(us) / 1e6);
    return text;
}

// An empty endReason means that the trace holds no reason for its end. Both info and show print
// this sentence; the JSON of info gives null instead.
std::string EndText(const Trace& trace) {
    return !trace.endReason
               ? "did not end cleanly: the recorder was stopped abruptly or failed; valid up "
                 "to its last whole line"
               : "ended cleanly (" + Name(*trace.endReason) + ")";
}

// What trace show was asked for. An unset field means no filter, and an unset from or to leaves
// that side open. Both limits are cycle numbers as recorded in the trace, not positions in its
// list, and both are inclusive.
struct TraceShowOptions {
    std::string path;
    std::optional<std::string> field;
    std::optional<uint64_t> from;
    std::optional<uint64_t> to;
};

// How often one field changed, split by the phase of the handshake: setup is before a command,
// answer is between a command and its echo. One Change adds one, however many words it covers.
struct FieldCounts {
    uint64_t setup = 0;
    uint64_t answer = 0;
};

// Reads the whole trace, tallies it in one pass over the cycles, and then prints the same tallies
// either as JSON or as text. A trace that did not end cleanly is reported as such but still gives
// ExitOk.
int TraceInfo(const std::string& path, bool json) {
    const Trace trace = ReadTrace(path);
    uint64_t answered = 0;
    std::map<std::string, uint64_t> seen;
    // The local variable trace does not hide the namespace here: a name before :: is looked up
    // only among namespaces, types and templates.
    const trace::CodeCounts codeCounts = trace::CountCodes(trace);
    // In block order: the field table's order, by the first word.
    std::map<uint32_t, FieldCounts> fields;
    // A cycle without an echo adds to the command tallies only, so the "echo by" counts together
    // equal answered, while the "command by" counts together equal the number of cycles.
    for (const Cycle& cycle : trace.cycles) {
        ++seen["command by " + Name(cycle.commandSeen)];
        if (cycle.echo) {
            ++answered;
            ++seen["echo by " + Name(cycle.echoSeen)];
        }
        for (const Change& change : cycle.setup) {
            // The key is the field's first word, not the word that changed, so changes of entries
            // 0 and 3 of one table add up under that one table.
            ++fields[change.item.field->firstWord].setup;
        }
        for (const Change& change : cycle.answer) {
            ++fields[change.item.field->firstWord].answer;
        }
    }
    // These changes came after the last cycle, with no command behind them. They count as setup,
    // since they would have preceded the next command.
    for (const Change& change : trace.trailing) {
        ++fields[change.item.field->firstWord].setup;
    }
    const uint64_t cycles = trace.cycles.size();
    // front() and back() may not be called on an empty vector, so a trace without cycles reports 0
    // for both. Otherwise these are the recorded numbers, and first need not be 1.
    const uint64_t first = trace.cycles.empty() ? 0 : trace.cycles.front().number;
    const uint64_t last = trace.cycles.empty() ? 0 : trace.cycles.back().number;

    if (json) {
        Json out;
        out["files"] = trace.files;
        out["source"] = Name(trace.source);
        out["duration_us"] = trace.endUs;
        out["interval_us"] = trace.intervalUs;
        // The key is present either way; null marks a trace that did not end cleanly. Both
        // branches are wrapped in Json because the conditional operator needs one common type.
        out["end"] = trace.endReason ? Json(Name(*trace.endReason)) : Json(nullptr);
        // Unlike "end", this key is left out when there is nothing to tell, so a reader of the
        // JSON must test for it.
        if (trace.dropped) {
            out["dropped"] = {{"pieces", trace.dropped->pieces},
                              {"cycles", trace.dropped->cycles},
                              {"through_cycle", trace.dropped->throughCycle},
                              {"end_us", trace.dropped->endUs}};
        }
        // The subtraction cannot wrap below zero, because the loop above raises answered at most
        // once for each cycle.
        out["cycles"] = {{"total", cycles},
                         {"first", first},
                         {"last", last},
                         {"answered", answered},
                         {"unanswered", cycles - answered}};
        out["seen"] = seen;
        // All four keys are made beforehand as objects, so a kind without codes comes out as {}
        // rather than being absent or null.
        Json codes = {{"command", Json::object()},
                      {"echo", Json::object()},
                      {"command_inferred", Json::object()},
                      {"echo_inferred", Json::object()}};
        // Pairs each JSON key with its map by pointer, so no map is copied. The keys must match
        // those made in codes just above.
        const std::pair<const char*, const std::map<int32_t, uint64_t>*> kinds[] = {
            {"command", &codeCounts.commands},
            {"echo", &codeCounts.echoes},
            {"command_inferred", &codeCounts.commandsInferred},
            {"echo_inferred", &codeCounts.echoesInferred}};
        for (const auto& [kind, counts] : kinds) {
            for (const auto& [code, count] : *counts) {
                // JSON keys are text, so a code becomes its decimal form. The map walks the codes
                // as numbers and ordered_json keeps the order of insertion, so 99 comes before
                // 101, which sorting as text would reverse.
                codes[kind][std::to_string(code)] = count;
            }
        }
        out["codes"] = codes;
        // An object from the start, so a trace in which no field changed gives {} and not null.
        Json changed = Json::object();
        for (const auto& [word, counts] : fields) {
            // The result is used without a null test: each key of fields was taken from a field's
            // own firstWord, so a field begins at that word.
            changed[vekps::FieldAtWord(word)->name] = {{"setup", counts.setup},
                                                       {"answer", counts.answer}};
        }
        out["fields_changed"] = changed;
        // A file name that is not UTF-8 is shown with U+FFFD where JSON cannot hold it.
        std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
        return ExitOk;
    }
    std::printf("trace:    %s (%zu file%s)\n", Printable(path).c_str(), trace.files.size(),
                trace.files.size() == 1 ? "" : "s");
    std::printf("source:   %s\n", Name(trace.source).c_str());
    // The interval is printed only for a trace that does not come from the journal, as it tells
    // how often snapshots of the blocks were taken.
    if (trace.source == trace::TraceSource::Journal) {
        std::printf("duration: %s; %s\n", Seconds(trace.endUs).c_str(), EndText(trace).c_str());
    } else {
        std::printf("duration: %s, snapshots every %lld us between handshakes; %s\n",
                    Seconds(trace.endUs).c_str(), static_cast<long long>(trace.intervalUs),
                    EndText(trace).c_str());
    }
    if (trace.dropped) {
        std::printf(
            "dropped:  the oldest %llu piece%s (%llu cycles, through cycle %llu, until "
            "%s), to stay within --max-total\n",
            static_cast<unsigned long long>(trace.dropped->pieces),
            trace.dropped->pieces == 1 ? "" : "s",
            static_cast<unsigned long long>(trace.dropped->cycles),
            static_cast<unsigned long long>(trace.dropped->throughCycle),
            Seconds(trace.dropped->endUs).c_str());
    }
    // The casts, here and in the other lines, make each argument the exact type that %llu expects,
    // whatever type uint64_t stands for on the platform.
    std::printf("cycles:   %llu (%llu to %llu), %llu answered, %llu without an echo\n",
                static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(last), static_cast<unsigned long long>(answered),
                static_cast<unsigned long long>(cycles - answered));
    std::string seenText;
    // The map is sorted by its text keys, so the command entries come before the echo entries.
    for (const auto& [how, count] : seen) {
        seenText += (seenText.empty() ? "" : ", ") + how + " " + std::to_string(count);
    }
    std::printf("seen:     %s\n", seenText.empty() ? "-" : seenText.c_str());
    // The codes that the trace knows, then apart those it inferred: "199 x1, inferred: 101 x3".
    auto codesText = [](const std::map<int32_t, uint64_t>& known,
                        const std::map<int32_t, uint64_t>& inferred) {
        // Gives "101 x3, 199 x1" for a map of 101 to 3 and 199 to 1, and an empty string for an
        // empty map, which the outer lambda relies on to place its separators.
        auto list = [](const std::map<int32_t, uint64_t>& codes) {
            std::string text;
            for (const auto& [code, count] : codes) {
                text += (text.empty() ? "" : ", ") + std::to_string(code) + " x" +
                        std::to_string(count);
            }
            return text;
        };
        std::string text = list(known);
        if (!inferred.empty()) {
            // The comma is needed only after known codes. With none known and 101 inferred three
            // times the text is "inferred: 101 x3".
            text += (text.empty() ? "inferred: " : ", inferred: ") + list(inferred);
        }
        return text.empty() ? std::string("-") : text;
    };
    std::printf("commands: %s\n",
                codesText(codeCounts.commands, codeCounts.commandsInferred).c_str());
    std::printf("echoes:   %s\n", codesText(codeCounts.echoes, codeCounts.echoesInferred).c_str());
    std::printf("fields changed (changes before the command / before the echo):\n");
    if (fields.empty()) {
        std::printf("  none\n");
    }
    // The two numbers stand in the order that the heading names: setup first, then answer.
    for (const auto& [word, counts] : fields) {
        std::printf("  %-24s %8llu %8llu\n", vekps::FieldAtWord(word)->name,
                    static_cast<unsigned long long>(counts.setup),
                    static_cast<unsigned long long>(counts.answer));
    }
    return ExitOk;
}

// Prints the trace in order: a heading, the chosen field's starting values, the cycles that pass
// the filters, and the changes after the last cycle. Nothing is printed for a field name that is
// unknown, since that throws first.
int TraceShow(const TraceShowOptions& options) {
    const vekps::FieldInfo* only = nullptr;
    if (options.field) {
        // Looked up before the trace is read, so a mistyped name is reported without first reading
        // what may be a long recording.
        only = vekps::FindField(*options.field);
        if (only == nullptr) {
            throw UsageError("unknown field '" + *options.field +
                             "' (`vek-controller layout` lists them)");
        }
    }
    const Trace trace = ReadTrace(options.path);
    // Compares addresses, not names. This holds as long as FindField and the places in a trace
    // point to the same FieldInfo object for a field; a copied FieldInfo would never match.
    auto wanted = [only](const Change& change) {
        return only == nullptr || change.item.field == only;
    };
    auto changeLine = [](const char* phase, const Change& change) {
        std::printf("  %-7s %-26s %s -> %s\n", phase, change.item.Text().c_str(),
                    WordsText(change.oldWords).c_str(), WordsText(change.newWords).c_str());
    };
    std::printf("%s: %zu cycles, %s; %s\n", Printable(options.path).c_str(), trace.cycles.size(),
                Seconds(trace.endUs).c_str(), EndText(trace).c_str());
    // With one field to follow, its starting values give the base for the changes below. Without a
    // filter this part is left out, as it would list the whole block.
    if (only != nullptr) {
        std::printf("at the start: ");
        // Tells whether an item has been printed yet: it places the commas between items and, if
        // still false at the end, chooses "all zero".
        bool any = false;
        for (const Place& item : AllItems()) {
            if (item.field != only) {
                continue;
            }
            const std::vector<int32_t> words = ItemWords(item, trace.initial);
            bool zero = true;
            for (int32_t w : words) {
                zero = zero && w == 0;
            }
            // Items whose words are all 0 are skipped, so a table with only entry 3 filled shows
            // that one entry and not a long row of zeros.
            if (!zero) {
                std::printf("%s%s = %s", any ? ", " : "", item.Text().c_str(),
                            WordsText(words).c_str());
                any = true;
            }
        }
        std::printf("%s\n", any ? "" : "all zero");
    }
    for (const Cycle& cycle : trace.cycles) {
        // Both limits belong to the range: --from 5 --to 5 shows cycle 5 alone. The loop skips
        // rather than stops, so it does not depend on the cycles being sorted, and a --from above
        // --to shows no cycle.
        if ((options.from && cycle.number < *options.from) ||
            (options.to && cycle.number > *options.to)) {
            continue;
        }
        // Starts true without a filter, so cycles in which no field changed are shown too. With a
        // filter a cycle needs at least one matching change, in either phase.
        bool any = only == nullptr;
        // The list holds pointers, so the two vectors of changes are not copied for each cycle.
        for (const auto* changes : {&cycle.setup, &cycle.answer}) {
            for (const Change& change : *changes) {
                any = any || wanted(change);
            }
        }
        if (!any) {
            continue;
        }
        std::printf("cycle %llu  at %s  command %d (%s)\n",
                    static_cast<unsigned long long>(cycle.number), Seconds(cycle.commandUs).c_str(),
                    cycle.command, Name(cycle.commandSeen).c_str());
        for (const Change& change : cycle.setup) {
            if (wanted(change)) {
                changeLine("setup", change);
            }
        }
        for (const Change& change : cycle.answer) {
            if (wanted(change)) {
                changeLine("answer", change);
            }
        }
        // The echo line is not filtered: it appears for each cycle shown, even if the field
        // changed only in setup. The time is measured from the command, so a command at 1000000 us
        // and an echo at 1000250 us give "after 250 us".
        if (cycle.echo) {
            std::printf("  echo %d (%s) after %lld us\n", *cycle.echo, Name(cycle.echoSeen).c_str(),
                        static_cast<long long>(cycle.echoUs - cycle.commandUs));
        } else {
            std::printf("  no echo recorded\n");
        }
    }
    // The heading waits for the first change that passes the filter, so it never stands alone.
    // These changes belong to no cycle, so --from and --to do not apply to them.
    bool trailing = false;
    for (const Change& change : trace.trailing) {
        if (wanted(change)) {
            if (!trailing) {
                std::printf("after the last cycle\n");
                trailing = true;
            }
            // Labelled setup for the same reason that TraceInfo counts them there.
            changeLine("setup", change);
        }
    }
    return ExitOk;
}

}  // namespace

void AddRecordCommand(CLI::App& app, int& status) {
    struct Options {
        RecordOptions record;
        std::optional<std::string> untilEcho;
        std::optional<std::string> fileMode;
    };
    // The option bindings below keep references into this object and are used only when the
    // command line is parsed, after this function has returned. The copy of the shared pointer in
    // the callback keeps the object alive until then; status must outlive the parse by the
    // caller's care.
    auto options = std::make_shared<Options>();
    RecordOptions& recordOptions = options->record;
    auto* record = app.add_subcommand(
        "record",
        "Record what passes over the link to a trace file (JSON Lines), cycle by cycle. It "
        "creates the journal that the path server's library writes what it read and wrote to, "
        "and waits: start it before the path server, whose Init then attaches. Where no library "
        "attaches while handshakes go by, or with --observer, it observes the two blocks "
        "instead: every command and echo code and every change of a field. Safe beside a live "
        "machine: it writes nothing to the link. Ends on Ctrl-C, --duration, --cycles or "
        "--until-echo; the file is valid up to its last cycle even if the recorder is killed. "
        "FILE.zst or FILE.gz is compressed, and so are the pieces of a folder.");
    record
        ->add_option("FILE", recordOptions.path,
                     "The trace file; with --max-size or --max-duration a folder of pieces")
        ->required();
    record->add_flag("--observer", recordOptions.observer,
                     "Observe the two blocks rather than drain the path server's journal");
    record
        ->add_option("--interval-us", recordOptions.intervalUs,
                     "How often to look at the blocks between handshakes, in microseconds")
        ->capture_default_str()
        ->check(InRange(50u, 1000000u));
    record->add_option("--duration", recordOptions.durationMs, "End after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    record->add_option("--cycles", recordOptions.cycles, "End after this many answered cycles")
        ->check(InRange(uint64_t{1}, MaxCycle));
    // Kept as text here and turned into a word by ParseWord in the callback, so it accepts the
    // forms that ParseWord does.
    record->add_option("--until-echo", options->untilEcho,
                       "End after the path server echoes this code (a stop code, say)");
    record
        ->add_option("--answer-after-us", recordOptions.answerAfterUs,
                     "A promise: the path server writes nothing of its answer sooner than this "
                     "many microseconds after it has taken the command. Words of the path "
                     "server read before then count as on time; a path server that answers "
                     "sooner makes cycles wrongly whole. 0: no promise, every copy proven by "
                     "the events alone")
        ->capture_default_str()
        ->check(InRange(0u, 10000000u));
    // The suffix is converted before the range is checked, so the check sees bytes. With false, k
    // means 1024: 64k becomes 65536. The upper limit is 2^40 bytes, 1 TiB, and the shift starts
    // from a uint64_t because an int could not hold it.
    record
        ->add_option("--max-size", recordOptions.maxSizeBytes,
                     "Begin a new piece when one reaches this size (bytes; k, M, G accepted); "
                     "at least " +
                         std::to_string(SmallestMaxSize()) +
                         ", more than a piece's header and the block's state can take")
        ->transform(CLI::AsSizeValue(false))
        ->check(InRange(uint64_t{1}, uint64_t{1} << 40));
    record
        ->add_option("--max-duration", recordOptions.maxDurationMs,
                     "Begin a new piece after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    // Same units as --max-size, but the limit is 2^50 bytes, as this one covers all the pieces
    // together.
    record
        ->add_option("--max-total", recordOptions.maxTotalBytes,
                     "With --max-size or --max-duration: keep the newest pieces within this "
                     "size in all (bytes; k, M, G accepted) and remove the oldest; at least two "
                     "pieces' worth")
        ->transform(CLI::AsSizeValue(false))
        ->check(InRange(uint64_t{1}, uint64_t{1} << 50));
    // Read as text because a number option would not be sure to take the digits as octal: 0640 has
    // to mean 6*64 + 4*8 = 416.
    record->add_option("--file-mode", options->fileMode,
                       "The mode of every file of the trace, in octal, whatever the umask "
                       "(0640: the owner writes, the group reads); default 0600, the owner only");
    // Runs once the command line is parsed. It finishes the options that were taken as text, has
    // the whole set checked, and only then records; a throw on the way means that Record is not
    // called.
    record->callback([&status, options] {
        if (options->untilEcho) {
            options->record.untilEcho = ParseWord(*options->untilEcho);
        }
        if (options->fileMode) {
            const std::optional<uint32_t> mode = ParseFileMode(*options->fileMode);
            if (!mode) {
                throw UsageError("--file-mode '" + Excerpt(*options->fileMode) +
                                 "' is not a mode: give 3 or 4 octal digits, at most 0777 "
                                 "(0640, say)");
            }
            options->record.fileMode = *mode;
        }
        trace::TraceOutput::CheckOptions(options->record);
        // Notices go to stderr, so stdout carries just the summary line and can be piped on.
        options->record.notice = [](const std::string& notice) {
            std::fprintf(stderr, "vek-controller: record: %s\n", notice.c_str());
        };
        const RecordSummary summary = Record(options->record);
        std::printf("%s\n", RecordSummaryLine(summary).c_str());
        // Stdout may be buffered when it is not a terminal, whereas stderr is not. Flushing here
        // keeps the summary ahead of the warning when both go to the same place.
        std::fflush(stdout);
        if (const std::string warning = RecordWarningLine(summary); !warning.empty()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        // Set even when a warning was printed: a warning does not change the exit status. A throw
        // from Record leaves status as it was.
        status = ExitOk;
    });
}

void AddReplayCommand(CLI::App& app, int& status) {
    struct Options {
        ReplayOptions replay;
        std::string timing = "fast";
        std::optional<std::string> program;
        std::vector<std::string> arguments;
    };
    // Shared with the callback for the same reason as in AddRecordCommand.
    auto options = std::make_shared<Options>();
    ReplayOptions& replayOptions = options->replay;
    auto* replay = app.add_subcommand(
        "replay",
        "Play the controller's side of a trace against a fresh path server and check its "
        "answers: for each cycle write the controller's fields as recorded, post the code, "
        "wait for the echo and compare every word the path server may write. Judges from the "
        "trace's first fresh link on (a path server's Init), up to a gap (a cycle the recorder "
        "did not see whole). Prints the first divergence, a summary and, last, how many cycles "
        "of the selection it judged (\"judged N of M cycles\"). Exit 1 on a divergence or a "
        "time-out; exit 3 when it judged fewer cycles of the selection than --min-judged "
        "requires, all of them by default.");
    replay->add_option("FILE", replayOptions.path, "A trace file, or a folder of pieces")
        ->required();
    replay->add_option("--from", replayOptions.from, "First cycle to replay")
        ->check(InRange(uint64_t{1}, MaxCycle));
    replay->add_option("--to", replayOptions.to, "Last cycle to replay")
        ->check(InRange(uint64_t{1}, MaxCycle));
    // The check admits only these two words, so the callback can compare with "recorded" alone and
    // take the other case as fast.
    replay
        ->add_option("--timing", options->timing,
                     "fast: as fast as the path server answers; recorded: keep the recorded "
                     "gaps between commands, none longer than --max-gap")
        ->capture_default_str()
        ->check(CLI::IsMember({"fast", "recorded"}));
    replay
        ->add_option("--max-gap", replayOptions.maxGapMs,
                     "With --timing recorded, the longest gap kept between two commands, in ms")
        ->capture_default_str()
        ->check(InRange(0u, MaxTimeoutMs));
    replay
        ->add_option("--timeout", replayOptions.timeoutMs, "How long to wait for each echo, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    replay
        ->add_option("--start-timeout", replayOptions.startTimeoutMs,
                     "How long to wait for the path server to answer the first command, in ms")
        ->capture_default_str()
        ->check(InRange(1u, MaxTimeoutMs));
    replay->add_flag("--across-gaps", replayOptions.acrossGaps,
                     "Judge past gaps anyway (a gap itself is not played): for a path server "
                     "that keeps no state");
    replay->add_flag("--from-start", replayOptions.fromStart,
                     "Judge from the first cycle whatever the fresh points, and on where the "
                     "recorded path server began again: for a path server that keeps no state");
    replay->add_flag("--json", replayOptions.json, "The summary as one JSON object");
    // The value may be a count or a percentage, so a function parses it instead of a plain
    // binding. Its capture refers to the ReplayOptions inside the shared options, not to this
    // function's frame, so it is still valid at parse time.
    replay
        ->add_option_function<std::string>(
            "--min-judged",
            [&replayOptions](const std::string& text) {
                replayOptions.minJudged = ParseMinJudged(text);
            },
            "Pass when at least N cycles, or P% of the selection (at most two decimals), were "
            "judged; default: every cycle of the selection")
        ->type_name("N|P%");
    replay->add_option("--path-server", options->program,
                       "Start this path server (its arguments after --) before the first cycle "
                       "and again wherever the recorded one began again; stop it, and all that "
                       "it started, at the end");
    replay->add_option("ARGS", options->arguments,
                       "After --: the arguments of the program of --path-server");
    replay->callback([&status, options] {
        // Any further word after FILE lands in ARGS. So "replay a.jsonl b.jsonl" would otherwise
        // ignore the second name silently; without --path-server it is an error.
        if (!options->arguments.empty() && !options->program) {
            throw UsageError(
                "replay: arguments after the trace are for --path-server, which is "
                "not given");
        }
        // Builds the command with the program first and its arguments after it in the order given:
        // --path-server ./ps with -- -v yields "./ps", "-v". Without the option, pathServer keeps
        // its default.
        if (options->program) {
            options->replay.pathServer = {*options->program};
            options->replay.pathServer.insert(options->replay.pathServer.end(),
                                              options->arguments.begin(), options->arguments.end());
        }
        options->replay.recordedTiming = options->timing == "recorded";
        // The exit status is whatever Replay returns, so a divergence or too few judged cycles
        // reaches the caller, unlike in record, where a normal return means ExitOk.
        status = Replay(options->replay);
    });
}

// Builds a command with a second level: trace itself has no callback, and require_subcommand(1)
// demands exactly one of its subcommands. Both share one Options object, each using its own
// members.
void AddTraceCommand(CLI::App& app, int& status) {
    struct Options {
        std::string infoPath;
        bool json = false;
        TraceShowOptions show;
    };
    auto options = std::make_shared<Options>();
    auto* traceCommand = app.add_subcommand("trace", "Look into a trace: info, show");
    traceCommand->require_subcommand(1);
    auto* traceInfo = traceCommand->add_subcommand(
        "info", "Duration, cycles, codes seen, and which fields changed how often");
    traceInfo->add_option("FILE", options->infoPath, "A trace file, or a folder of pieces")
        ->required();
    traceInfo->add_flag("--json", options->json, "As JSON");
    traceInfo->callback(
        [&status, options] { status = TraceInfo(options->infoPath, options->json); });
    TraceShowOptions& showOptions = options->show;
    auto* traceShow =
        traceCommand->add_subcommand("show", "The trace cycle by cycle: codes and changes");
    traceShow->add_option("FILE", showOptions.path, "A trace file, or a folder of pieces")
        ->required();
    // Only stored here; TraceShow looks the name up and throws a UsageError if there is no such
    // field.
    traceShow->add_option("--field", showOptions.field,
                          "Follow one field: only the cycles and changes that touch it");
    // Without the option the value stays unset, which differs from 1 only in meaning: no lower
    // limit at all.
    traceShow->add_option("--from", showOptions.from, "First cycle to show")
        ->check(InRange(uint64_t{1}, MaxCycle));
    traceShow->add_option("--to", showOptions.to, "Last cycle to show")
        ->check(InRange(uint64_t{1}, MaxCycle));
    // Holds its own copy of the shared pointer, as the info callback does, so the options last as
    // long as either callback.
    traceShow->callback([&status, options] { status = TraceShow(options->show); });
}

}  // namespace vekctl
