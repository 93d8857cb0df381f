// record: a trace of the link, through the path server's journal or as an observer.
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

struct RecordCommandOptions {
    RecordOptions record;
    std::optional<std::string> untilEcho;
    std::optional<std::string> fileMode;
};

// The trace's file, its source, and when it ends.
void AddTraceOptions(CLI::App& record, RecordCommandOptions& options) {
    RecordOptions& recordOptions = options.record;
    record
        .add_option("FILE", recordOptions.path,
                    "The trace file; with --max-size or --max-duration a folder of pieces")
        ->required();
    record.add_flag("--observer", recordOptions.observer,
                    "Observe the two blocks rather than drain the path server's journal");
    record
        .add_option("--interval-us", recordOptions.intervalUs,
                    "How often to look at the blocks between handshakes, in microseconds")
        ->capture_default_str()
        ->check(InRange(MinRecordIntervalUs, MaxRecordIntervalUs));
    record.add_option("--duration", recordOptions.durationMs, "End after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    record.add_option("--cycles", recordOptions.cycles, "End after this many answered cycles")
        ->check(InRange(uint64_t{1}, MaxCycle));
    record.add_option("--until-echo", options.untilEcho,
                      "End after the path server echoes this code (a stop code, say)");
    record
        .add_option("--answer-after-us", recordOptions.answerAfterUs,
                    "A promise: the path server writes nothing of its answer sooner than this "
                    "many microseconds after it has taken the command. Words of the path "
                    "server read before then count as on time; a path server that answers "
                    "sooner makes cycles wrongly whole. 0: no promise, every copy proven by "
                    "the events alone")
        ->capture_default_str()
        ->check(InRange(0u, MaxAnswerAfterUs));
}

// The pieces of a folder, and the mode of every file.
void AddFileOptions(CLI::App& record, RecordCommandOptions& options) {
    RecordOptions& recordOptions = options.record;
    record
        .add_option("--max-size", recordOptions.maxSizeBytes,
                    "Begin a new piece when one reaches this size (bytes; k, M, G accepted); "
                    "at least " +
                        std::to_string(SmallestMaxSize()) +
                        ", more than a piece's header and the block's state can take")
        ->transform(CLI::AsSizeValue(false))
        ->check(InRange(uint64_t{1}, MaxPieceBytes));
    record
        .add_option("--max-duration", recordOptions.maxDurationMs,
                    "Begin a new piece after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    record
        .add_option("--max-total", recordOptions.maxTotalBytes,
                    "With --max-size or --max-duration: keep the newest pieces within this "
                    "size in all (bytes; k, M, G accepted) and remove the oldest; at least two "
                    "pieces' worth")
        ->transform(CLI::AsSizeValue(false))
        ->check(InRange(uint64_t{1}, MaxTraceBytes));
    record.add_option("--file-mode", options.fileMode,
                      "The mode of every file of the trace, in octal, whatever the umask "
                      "(0640: the owner writes, the group reads); default 0600, the owner only");
}

int RunRecord(RecordCommandOptions& options) {
    if (options.untilEcho) {
        options.record.untilEcho = ParseWord(*options.untilEcho);
    }
    if (options.fileMode) {
        const std::optional<uint32_t> mode = ParseFileMode(*options.fileMode);
        if (!mode) {
            throw UsageError("--file-mode '" + Excerpt(*options.fileMode) +
                             "' is not a mode: give 3 or 4 octal digits, at most 0777 "
                             "(0640, say)");
        }
        options.record.fileMode = *mode;
    }
    trace::TraceOutput::CheckOptions(options.record);
    options.record.notice = [](const std::string& notice) { Warn("record", notice); };
    const RecordSummary summary = Record(options.record);
    std::printf("%s\n", RecordSummaryLine(summary).c_str());
    std::fflush(stdout);
    if (const std::string warning = RecordWarningLine(summary); !warning.empty()) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    return ExitOk;
}

}  // namespace

void AddRecordCommand(CLI::App& app, int& status) {
    auto options = std::make_shared<RecordCommandOptions>();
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
    AddTraceOptions(*record, *options);
    AddFileOptions(*record, *options);
    record->callback([&status, options] { status = RunRecord(*options); });
}

}  // namespace vekctl
