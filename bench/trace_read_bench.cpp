// How fast the one reader of traces (controller/trace/format.h, TraceReader) gives cycles: a
// journal's trace of a million whole cycles, generated once through the recorder's own line
// writers, read from start to end, plain and compressed with zstd (as pieces are). Each cycle
// has its command, one write of the path server's and its echo: three lines, as a path server
// that answers with one setter writes them.
//
//   build/default/bench/trace_read_bench --benchmark_repetitions=7
//       --benchmark_enable_random_interleaving=true     (one line)
// The cycles-per-second counter is the figure; docs/performance.md has one run's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "controller/compression.h"
#include "controller/place.h"
#include "controller/trace/format.h"

namespace {

namespace t = vekctl::trace;

constexpr uint64_t Cycles = 1000000;

// The trace's text in chunks of about a mebibyte, handed to `take`.
template <typename Take>
void MakeTrace(Take&& take) {
    t::HeaderInfo header;
    header.source = t::TraceSource::Journal;
    header.startedUtc = "2026-01-01T00:00:00Z";
    std::string text = t::HeaderLine(header);
    t::JournalItem write;
    write.access = t::JournalAccess::Write;
    write.call = "SetNextBin";
    write.item = vekctl::Place::Entry(*vekps::FindField("NextBin"), 2);
    write.words = {0};
    int64_t us = 1000;
    for (uint64_t cycle = 1; cycle <= Cycles; ++cycle) {
        const int32_t code = cycle % 3 == 0 ? 102 : 101;
        write.words[0] = static_cast<int32_t>(cycle);
        t::AppendCommandLine(text, us, cycle, code, "journal", true, nullptr);
        t::AppendJournalItemLine(text, us + 3, cycle, write, false);
        t::AppendEchoLine(text, us + 9 + static_cast<int64_t>(cycle % 7), cycle, code, "journal",
                          true, nullptr, false);
        us += 40;
        if (text.size() > (std::size_t{1} << 20)) {
            take(text);
            text.clear();
        }
    }
    text += t::EndLine(us, Cycles, "stopped");
    take(text);
}

std::string WriteTrace(vekctl::Compression compression) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("trace_read_bench_" + std::to_string(::getpid()) + "_" +
                               vekctl::Name(compression) + ".jsonl"))
                                 .string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    MakeTrace([&](const std::string& text) {
        const std::string bytes = compression == vekctl::Compression::None
                                      ? text
                                      : vekctl::CompressUnit(compression, text);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    });
    std::fclose(file);
    return path;
}

// The traces, written once for the whole run and removed at its end.
struct Traces {
    std::string plain = WriteTrace(vekctl::Compression::None);
    std::string zstd = WriteTrace(vekctl::Compression::Zstd);
    ~Traces() {
        std::filesystem::remove(plain);
        std::filesystem::remove(zstd);
    }
};

const Traces& TheTraces() {
    static const Traces traces;
    return traces;
}

void ReadAll(benchmark::State& state, const std::string& path) {
    uint64_t total = 0;
    for (auto _ : state) {
        t::TraceReader reader(path);
        t::Cycle cycle;
        uint64_t cycles = 0;
        while (reader.Next(cycle)) {
            ++cycles;
        }
        if (cycles != Cycles) {
            state.SkipWithError("the trace did not read whole");
            return;
        }
        total += cycles;
        benchmark::DoNotOptimize(cycle);
    }
    state.counters["cycles_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_ReadPlain(benchmark::State& state) {
    ReadAll(state, TheTraces().plain);
}
void BM_ReadZstd(benchmark::State& state) {
    ReadAll(state, TheTraces().zstd);
}

BENCHMARK(BM_ReadPlain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadZstd)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
