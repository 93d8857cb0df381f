// What the table-moving exchange functions cost, against a plain copy of the same words.
//
// The functions must move every word as one 32-bit access of its own; a plain loop of such
// accesses over the same words is the floor that shows what the per-entry checks cost.
// Run on an idle machine and compare ratios within one run (see the benchmarking notes).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "rtapi_standin.h"
#include "vekpslink.h"

namespace {

constexpr int32_t Entries = VEKPSLINK_TABLE_CAPACITY;

// Opens the link in a namespace of this run's own and removes it again at the end.
class BenchLink {
  public:
    BenchLink() : namespace_("bench" + std::to_string(::getpid())) {
        ::setenv(RTAPI_NAMESPACE_VARIABLE, namespace_.c_str(), 1);
        Init();
    }
    ~BenchLink() {
        Close();
        RtStandInRemoveNamespace(namespace_.c_str());
    }

  private:
    std::string namespace_;
};

struct Columns {
    std::vector<int32_t> c0 = std::vector<int32_t>(Entries, 1);
    std::vector<int32_t> c1 = std::vector<int32_t>(Entries, 2);
    std::vector<int32_t> c2 = std::vector<int32_t>(Entries, 3);
    std::vector<int32_t> c3 = std::vector<int32_t>(Entries, 4);
};

void SetNextDieFullTables(benchmark::State& state) {
    BenchLink link;
    Columns a, b;
    for (auto _ : state) {
        SetNextDie(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, Entries, a.c0.data(), a.c1.data(),
                   a.c2.data(), a.c3.data(), Entries, b.c0.data(), b.c1.data(), b.c2.data(),
                   b.c3.data());
    }
    state.SetBytesProcessed(state.iterations() * 2 * 4 * Entries * 4);
}
BENCHMARK(SetNextDieFullTables);

void GetVisionAddressResultFullTable(benchmark::State& state) {
    BenchLink link;
    Columns out;
    // The count is the controller's; with the link's own block at 0 the getter would copy
    // nothing, so the count word is set through a second mapping, as the controller would.
    void* location = nullptr;
    RtHandle peer = RtOpenSharedMemoryA(3, 0, "VEK_DATA_PS_SHM", &location);
    static_cast<int32_t*>(location)[2052] = Entries;
    int32_t count = 0, i0 = 0, i1 = 0, i2 = 0, i3 = 0;
    for (auto _ : state) {
        GetVisionAddressResult(&count, &i0, &i1, &i2, &i3, out.c0.data(), out.c1.data(),
                               out.c2.data(), out.c3.data());
        benchmark::DoNotOptimize(out.c3.data());
    }
    state.SetBytesProcessed(state.iterations() * 4 * Entries * 4);
    RtCloseHandle(peer);
}
BENCHMARK(GetVisionAddressResultFullTable);

void SetTargetBinFrameListFullTable(benchmark::State& state) {
    BenchLink link;
    Columns in;
    for (auto _ : state) {
        SetTargetBinFrameList(Entries, in.c0.data(), in.c1.data());
    }
    state.SetBytesProcessed(state.iterations() * 2 * Entries * 4);
}
BENCHMARK(SetTargetBinFrameListFullTable);

void GetSortStatusRecord(benchmark::State& state) {
    BenchLink link;
    int32_t s0 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0, s12 = 0;
    for (auto _ : state) {
        GetSortStatus(&s0, &s4, &s5, &s6, &s7, &s12);
        benchmark::DoNotOptimize(s12);
    }
}
BENCHMARK(GetSortStatusRecord);

// The floor that the access rule allows: the words of SetNextDie's two tables, each stored as
// one relaxed 32-bit atomic store in a plain loop, with no guard or index check per entry.
void WordStoresTwoDieTables(benchmark::State& state) {
    std::vector<int32_t> from(2 * 4 * Entries, 7), to(2 * 4 * Entries);
    for (auto _ : state) {
        for (std::size_t w = 0; w < to.size(); ++w) {
            std::atomic_ref<int32_t>(to[w]).store(from[w], std::memory_order_relaxed);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(to.size() * 4));
}
BENCHMARK(WordStoresTwoDieTables);

}  // namespace

BENCHMARK_MAIN();
