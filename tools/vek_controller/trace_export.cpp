// trace export: a trace as CSV, one row per cycle or one per item that changed, written as it
// is read.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "controller/error.h"
#include "controller/output_file.h"
#include "controller/trace/csv_rows.h"
#include "controller/trace/format.h"
#include "trace_text.h"

namespace vekctl {

namespace {

using namespace trace;

struct ExportOptions {
    std::string path;
    std::optional<std::string> out;
    bool fields = false;
};

// Where the rows go: standard output, or a file created new, as the recorder creates its own,
// so that an export never writes over what is there.
class RowSink {
  public:
    explicit RowSink(const std::optional<std::string>& path) : path_(path) {
        if (path_) {
            file_ = OutputFile::Create(*path_, DefaultFileMode);
        }
    }

    // Writes what `rows` holds once it is large, or always with `flush`, and empties it.
    void Take(std::string& rows, bool flush) {
        if (rows.size() < (std::size_t{1} << 16) && !flush) {
            return;
        }
        std::string why;
        if (file_.IsOpen()) {
            if (!file_.Write(rows, why)) {
                throw Failure("cannot write " + Printable(*path_) + ": " + why);
            }
        } else if (std::fwrite(rows.data(), 1, rows.size(), stdout) != rows.size()) {
            throw Failure("cannot write the standard output");
        }
        rows.clear();
    }

    void Close() {
        if (file_.IsOpen()) {
            file_.Close();
        } else if (std::fflush(stdout) != 0) {
            throw Failure("cannot write the standard output");
        }
    }

  private:
    std::optional<std::string> path_;
    OutputFile file_;
};

int TraceExport(const ExportOptions& options) {
    TraceReader reader(options.path);
    RowSink sink(options.out);
    std::string rows = options.fields ? ChangeCsvHeader : CycleCsvHeader;
    Cycle cycle;
    while (reader.Next(cycle)) {
        if (options.fields) {
            AppendChangeCsv(rows, cycle);
        } else {
            AppendCycleCsv(rows, cycle);
        }
        sink.Take(rows, false);
    }
    sink.Take(rows, true);
    sink.Close();
    PrintNotes(reader.Facts());
    return ExitOk;
}

}  // namespace

void AddTraceExportCommand(CLI::App& trace, int& status) {
    auto options = std::make_shared<ExportOptions>();
    auto* exportCommand = trace.add_subcommand(
        "export", "A trace as CSV: one row per cycle, or with --fields one per changed item");
    exportCommand->add_option("FILE", options->path, "A trace file, or a folder of pieces")
        ->required();
    exportCommand->add_option("-o,--output", options->out,
                              "Write to this file, which must not exist (default: standard "
                              "output)");
    exportCommand->add_flag("--fields", options->fields, "One row per item that changed");
    exportCommand->callback([&status, options] { status = TraceExport(*options); });
}

}  // namespace vekctl
