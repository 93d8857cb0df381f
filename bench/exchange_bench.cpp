// What the exchange functions cost, each side by side with the two copies it is measured
// against, in the same run:
//
//   library    the exported function, called through the shipped library on the stand-in;
//   word_loop  the limit under the access rules: a tight loop, out of line, of relaxed 32-bit
//              atomic loads and stores over the same words of the same block in the same order,
//              keeping the same count rule (a bound reread where the function rereads it);
//   memcpy     a plain memcpy of the same bytes, which the access rules do not allow, for scale.
//
// Run with repetitions and random interleaving (tools/bench.sh does) so that drift hits all
// three alike; the table at the end gives the medians of the repetitions and their ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "link/data_block.h"
#include "rtapi_standin.h"
#include "vekpslink.h"

namespace {

using vekps::DataBlock;
// Rows per column in the larger tables. It is both the array bound the templates match on and,
// through its address, the source of the count word in the memcpy copies, so it has to stay an
// object with the width of a count word.
constexpr int32_t Entries = VEKPSLINK_TABLE_CAPACITY;
// The tables are laid out as [column][row], so one column is contiguous and a single memcpy of
// this size moves it.
constexpr std::size_t ColumnBytes = sizeof(int32_t) * Entries;

// The library's link, open in a namespace of this run's own, and a second mapping of the data
// block, the way the system controller has it; the word loops and memcpy work on that mapping.
class BenchLink {
  public:
    // The process id in the name keeps two runs at the same time out of each other's blocks. The
    // variable goes into the environment before Init and before the second mapping is opened, so
    // both calls run with it set; the last argument of 1 replaces a value inherited from the
    // shell.
    BenchLink() : namespace_("bench" + std::to_string(::getpid())) {
        ::setenv(RTAPI_NAMESPACE_VARIABLE, namespace_.c_str(), 1);
        Init();
        void* location = nullptr;
        // location starts as null and is what gets tested below, so an open that leaves it
        // untouched counts as a failure.
        peer_ = RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, "VEK_DATA_PS_SHM",
                                    &location);
        block_ = static_cast<DataBlock*>(location);
        if (block_ == nullptr) {
            std::fprintf(stderr, "exchange_bench: the data block did not open\n");
            std::exit(1);
        }
        // The counts that the system controller would set, so that the getters copy whole
        // tables.
        std::atomic_ref<int32_t>(block_->VisionAddressCount).store(Entries);
        // The word loops stop at these counts while the memcpy copies move whole columns
        // regardless. With a count of 0 a getter's word loop would copy no rows and its ratio to
        // memcpy would mean nothing.
        std::atomic_ref<int32_t>(block_->BTAlignResultCount).store(Entries);
    }
    // Undoes the constructor in reverse: the second mapping goes first, then the library's own
    // link, and the namespace is removed only when both are gone.
    ~BenchLink() {
        RtCloseHandle(peer_);
        Close();
        RtStandInRemoveNamespace(namespace_.c_str());
    }
    // The reference points into the shared mapping and is good only while this object lives.
    DataBlock& Block() const { return *block_; }

  private:
    std::string namespace_;
    RtHandle peer_ = nullptr;
    DataBlock* block_ = nullptr;
};

// The link opens on the first call and is shared by the benchmarks that follow. The library
// variants call this only for that side effect, and a run that executes no benchmark never opens
// it.
BenchLink& Link() {
    static BenchLink link;
    return link;
}

// Four separately allocated columns, with column c filled with c + 1. They serve as input or
// output, and because the constructor writes the elements, the memory has been touched before any
// timed loop starts.
struct Columns {
    std::vector<int32_t> c[4] = {std::vector<int32_t>(Entries, 1), std::vector<int32_t>(Entries, 2),
                                 std::vector<int32_t>(Entries, 3),
                                 std::vector<int32_t>(Entries, 4)};
};

// Relaxed order makes the single word indivisible but orders nothing around it. The word itself
// stays a plain int32_t in the block, and atomic_ref supplies the atomic access.
void Store(int32_t& word, int32_t value) {
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_relaxed);
}
// Stores made before this one are visible to a reader that loads the new value with acquire order.
void StoreRelease(int32_t& word, int32_t value) {
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
}
// The parameter is a non-const reference because atomic_ref is built here over a modifiable
// int32_t, even for a load.
int32_t Load(int32_t& word) {
    return std::atomic_ref<int32_t>(word).load(std::memory_order_relaxed);
}

// ---- The word loops: the same words as the functions, in the same order.

// f(0) ... f(N - 1) spelled out, so the column pointers stay in registers.
template <std::size_t N, typename F>
void ForColumns(F f) {
    // The lambda exists to deduce the indices 0 to N - 1 from the sequence. The comma fold then
    // calls f from left to right: for N = 3 that is f(0), f(1), f(2), with no loop counter left.
    [&]<std::size_t... C>(std::index_sequence<C...>) {
        (f(C), ...);
    }
    (std::make_index_sequence<N>{});
}

// The column pointers come as arguments of their own, in registers, as they reach the exported
// functions; the loops copy them into a local array that the compiler keeps in registers.
[[gnu::noinline]] void SetNextDieWords(DataBlock& b, const int32_t (&record)[12], int32_t countA,
                                       const int32_t* a0, const int32_t* a1, const int32_t* a2,
                                       const int32_t* a3, int32_t countB, const int32_t* b0,
                                       const int32_t* b1, const int32_t* b2, const int32_t* b3) {
    const int32_t* const a[4] = {a0, a1, a2, a3};
    const int32_t* const tb[4] = {b0, b1, b2, b3};
    // record holds both groups back to back: elements 0 to 3 go to NextDie and elements 4 to 11 to
    // NextDieParam.
    for (std::size_t k = 0; k < 4; ++k) {
        Store(b.NextDie[k], record[k]);
    }
    // Word 7 is stored ahead of words 5 and 6, so the store order differs from the layout. With
    // the benchmark's record, the values go out as 5, 8, 9, 6, 7, 10, 11, 12, where the 10 is
    // record[11] landing in NextDieParam[7].
    for (const std::size_t k : {0u, 1u, 2u, 3u, 4u, 7u, 5u, 6u}) {
        Store(b.NextDieParam[k], record[4 + k]);
    }
    // The count goes in ahead of its rows, and the rows are written one at a time across the four
    // columns. countA and countB must lie between 0 and Entries: they are used as given, and the
    // conversion to size_t would turn a negative count into a huge one.
    Store(b.NextDieTableACount, countA);
    for (std::size_t i = 0; i < static_cast<std::size_t>(countA); ++i) {
        ForColumns<4>([&](std::size_t c) { Store(b.NextDieTableA[c][i], a[c][i]); });
    }
    Store(b.NextDieTableBCount, countB);
    for (std::size_t i = 0; i < static_cast<std::size_t>(countB); ++i) {
        ForColumns<4>([&](std::size_t c) { Store(b.NextDieTableB[c][i], tb[c][i]); });
    }
    // This has to stay the last store. With release order, a reader that sees the 1 through an
    // acquire load also sees the record, the counts and both tables.
    StoreRelease(b.NextDieReady, 1);
}

// Copies the four info words, then the count, then the rows. A count above Entries reaches the
// caller unchanged while the copying stops at Entries; a count of zero or less copies no rows.
[[gnu::noinline]] void GetVisionAddressWords(DataBlock& b, int32_t* count, int32_t (&info)[4],
                                             int32_t* o0, int32_t* o1, int32_t* o2, int32_t* o3) {
    int32_t* const out[4] = {o0, o1, o2, o3};
    for (std::size_t k = 0; k < 4; ++k) {
        info[k] = Load(b.VisionAddressInfo[k]);
    }
    *count = Load(b.VisionAddressCount);
    // The stores through out could alias *count as far as the compiler knows, so this reread is a
    // real part of the loop's cost. Holding the count in a local variable would measure a cheaper
    // loop.
    for (int32_t i = 0; i < *count && i < Entries; ++i) {  // the caller's word, reread
        const auto e = static_cast<std::size_t>(i);
        ForColumns<4>([&](std::size_t c) { out[c][e] = Load(b.VisionAddressTable[c][e]); });
    }
}

// The number of column pointers fixes the first dimension of the table, so passing two pointers
// for a three-column table does not compile. One body thus serves both the two-column and the
// three-column setter.
template <typename... Column>
[[gnu::noinline]] void SetBoundedWords(int32_t& countWord,
                                       int32_t (&table)[sizeof...(Column)][Entries], int32_t count,
                                       Column... columns) {
    const int32_t* const in[sizeof...(Column)] = {columns...};
    Store(countWord, count);
    for (int32_t i = 0; i < count; ++i) {
        // The test skips a row but does not end the loop. If count is 5 and another process lowers
        // the word to 3 after row 2 is written, rows 3 and 4 are passed over, yet the loop still
        // runs five times and loads the word five times.
        if (i < Load(countWord)) {  // the block's count word, reread
            const auto e = static_cast<std::size_t>(i);
            ForColumns<sizeof...(Column)>([&](std::size_t c) { Store(table[c][e], in[c][e]); });
        }
    }
}

// Two bounds apply here. The caller's copy of the count decides how many rows are written, and the
// block's current count decides whether a row holds data or zeros.
[[gnu::noinline]] void GetBTAlignResultWords(DataBlock& b, int32_t* count, int32_t* o0, int32_t* o1,
                                             int32_t* o2) {
    int32_t* const out[3] = {o0, o1, o2};
    *count = Load(b.BTAlignResultCount);
    for (int32_t i = 0; i < *count && i < Entries; ++i) {
        const auto e = static_cast<std::size_t>(i);
        // Read once per row, so the three columns of a row agree. If *count is 5 and the block's
        // word drops to 3 before row 3, rows 3 and 4 come out as zeros instead of being left
        // unwritten.
        const bool held = i < Load(b.BTAlignResultCount);
        ForColumns<3>(
            [&](std::size_t c) { out[c][e] = held ? Load(b.BTAlignResultTable[c][e]) : 0; });
    }
}

// Loads the full 14-word record even though six words are handed out, so the loads match the bytes
// that the memcpy copy moves.
[[gnu::noinline]] void GetSortStatusWords(DataBlock& b, int32_t* const (&out)[6]) {
    int32_t record[14];
    for (std::size_t k = 0; k < 14; ++k) {
        record[k] = Load(b.SortStatus[k]);
    }
    // Position in this list is the output slot and the value is the word in the record: out[1]
    // receives word 4 and out[5] receives word 12. The memcpy variant spells out the same choice
    // and has to change with it.
    const std::size_t picked[6] = {0, 4, 5, 6, 7, 12};
    for (std::size_t k = 0; k < 6; ++k) {
        *out[k] = record[picked[k]];
    }
}

// With a single word to move, the out-of-line call is a large part of what is timed, so inlining
// this would change what the library is compared with.
[[gnu::noinline]] void SetCurrentBinFullWord(DataBlock& b, int32_t value) {
    Store(b.CurrentBinFull, value);
}

[[gnu::noinline]] void GetAbortBinIDWord(DataBlock& b, int32_t* value) {
    *value = Load(b.AbortBinID);
}

// ---- The benchmarks, three per function.

void SetNextDie_library(benchmark::State& state) {
    // Called ahead of the loop because timing starts when the range-for begins; opening the link
    // inside it would be charged to the first iteration.
    Link();
    Columns a, b;
    for (auto _ : state) {
        SetNextDie(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, Entries, a.c[0].data(), a.c[1].data(),
                   a.c[2].data(), a.c[3].data(), Entries, b.c[0].data(), b.c[1].data(),
                   b.c[2].data(), b.c[3].data());
    }
}
void SetNextDie_word_loop(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns a, b;
    // The same twelve values as the library call, already arranged by place in the block: NextDie
    // gets 1 to 4, and NextDieParam gets 5, 8, 9, 6, 7, 11, 12, 10.
    const int32_t record[12] = {1, 2, 3, 4, 5, 8, 9, 6, 7, 11, 12, 10};
    for (auto _ : state) {
        SetNextDieWords(block, record, Entries, a.c[0].data(), a.c[1].data(), a.c[2].data(),
                        a.c[3].data(), Entries, b.c[0].data(), b.c[1].data(), b.c[2].data(),
                        b.c[3].data());
    }
}
void SetNextDie_memcpy(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns a, b;
    // Same layout as in the word loop, plus a thirteenth element, the 1 that is copied into the
    // ready word at the end.
    const int32_t record[13] = {1, 2, 3, 4, 5, 8, 9, 6, 7, 11, 12, 10, 1};
    for (auto _ : state) {
        std::memcpy(block.NextDie, record, sizeof(int32_t) * 4);
        std::memcpy(block.NextDieParam, record + 4, sizeof(int32_t) * 8);
        std::memcpy(&block.NextDieTableACount, &Entries, sizeof(int32_t));
        // Goes column by column where the word loop goes row by row: the bytes are the same, but
        // the order is different.
        for (std::size_t c = 0; c < 4; ++c) {
            std::memcpy(block.NextDieTableA[c], a.c[c].data(), ColumnBytes);
        }
        std::memcpy(&block.NextDieTableBCount, &Entries, sizeof(int32_t));
        for (std::size_t c = 0; c < 4; ++c) {
            std::memcpy(block.NextDieTableB[c], b.c[c].data(), ColumnBytes);
        }
        std::memcpy(&block.NextDieReady, record + 12, sizeof(int32_t));
        // Makes the compiler assume that memory is read here. Without it, copies that the next
        // iteration overwrites with the same bytes could be dropped as dead stores.
        benchmark::ClobberMemory();
    }
}

void GetVisionAddressResult_library(benchmark::State& state) {
    Link();
    Columns out;
    int32_t count = 0, i0 = 0, i1 = 0, i2 = 0, i3 = 0;
    for (auto _ : state) {
        GetVisionAddressResult(&count, &i0, &i1, &i2, &i3, out.c[0].data(), out.c[1].data(),
                               out.c[2].data(), out.c[3].data());
        // Passing the address out makes the column reachable to code the compiler cannot see, so
        // ClobberMemory then counts its contents as used. The other getters follow the same
        // pattern.
        benchmark::DoNotOptimize(out.c[3].data());
        benchmark::ClobberMemory();
    }
}
void GetVisionAddressResult_word_loop(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns out;
    int32_t count = 0;
    int32_t info[4];
    for (auto _ : state) {
        GetVisionAddressWords(block, &count, info, out.c[0].data(), out.c[1].data(),
                              out.c[2].data(), out.c[3].data());
        benchmark::DoNotOptimize(out.c[3].data());
        benchmark::ClobberMemory();
    }
}
void GetVisionAddressResult_memcpy(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns out;
    int32_t count = 0;
    int32_t info[4];
    for (auto _ : state) {
        std::memcpy(info, block.VisionAddressInfo, sizeof(info));
        std::memcpy(&count, &block.VisionAddressCount, sizeof(count));
        // The count just read does not limit this loop; whole columns are copied, which matches
        // the other two variants only because BenchLink set the count to Entries.
        for (std::size_t c = 0; c < 4; ++c) {
            std::memcpy(out.c[c].data(), block.VisionAddressTable[c], ColumnBytes);
        }
        benchmark::DoNotOptimize(out.c[3].data());
        benchmark::ClobberMemory();
    }
}

void SetTargetBinFrameList_library(benchmark::State& state) {
    Link();
    Columns in;
    for (auto _ : state) {
        SetTargetBinFrameList(Entries, in.c[0].data(), in.c[1].data());
    }
}
void SetTargetBinFrameList_word_loop(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns in;
    for (auto _ : state) {
        // The table's type selects the two-column form here; the BTRefPosTable call further down
        // gets the three-column form.
        SetBoundedWords(block.TargetBinFrameCount, block.TargetBinFrameTable, Entries,
                        in.c[0].data(), in.c[1].data());
    }
}
void SetTargetBinFrameList_memcpy(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns in;
    for (auto _ : state) {
        std::memcpy(&block.TargetBinFrameCount, &Entries, sizeof(int32_t));
        for (std::size_t c = 0; c < 2; ++c) {
            std::memcpy(block.TargetBinFrameTable[c], in.c[c].data(), ColumnBytes);
        }
        benchmark::ClobberMemory();
    }
}

void SetBTVisionAlignRefPos_library(benchmark::State& state) {
    Link();
    Columns in;
    for (auto _ : state) {
        SetBTVisionAlignRefPos(Entries, in.c[0].data(), in.c[1].data(), in.c[2].data());
    }
}
void SetBTVisionAlignRefPos_word_loop(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns in;
    for (auto _ : state) {
        SetBoundedWords(block.BTRefPosCount, block.BTRefPosTable, Entries, in.c[0].data(),
                        in.c[1].data(), in.c[2].data());
    }
}
void SetBTVisionAlignRefPos_memcpy(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns in;
    for (auto _ : state) {
        std::memcpy(&block.BTRefPosCount, &Entries, sizeof(int32_t));
        // Three columns take part; the fourth one in Columns stays unused.
        for (std::size_t c = 0; c < 3; ++c) {
            std::memcpy(block.BTRefPosTable[c], in.c[c].data(), ColumnBytes);
        }
        benchmark::ClobberMemory();
    }
}

void GetBTVisionAlignResult_library(benchmark::State& state) {
    Link();
    Columns out;
    int32_t count = 0;
    for (auto _ : state) {
        GetBTVisionAlignResult(&count, out.c[0].data(), out.c[1].data(), out.c[2].data());
        benchmark::DoNotOptimize(out.c[2].data());
        benchmark::ClobberMemory();
    }
}
void GetBTVisionAlignResult_word_loop(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns out;
    int32_t count = 0;
    for (auto _ : state) {
        GetBTAlignResultWords(block, &count, out.c[0].data(), out.c[1].data(), out.c[2].data());
        benchmark::DoNotOptimize(out.c[2].data());
        benchmark::ClobberMemory();
    }
}
void GetBTVisionAlignResult_memcpy(benchmark::State& state) {
    DataBlock& block = Link().Block();
    Columns out;
    int32_t count = 0;
    for (auto _ : state) {
        std::memcpy(&count, &block.BTAlignResultCount, sizeof(count));
        for (std::size_t c = 0; c < 3; ++c) {
            std::memcpy(out.c[c].data(), block.BTAlignResultTable[c], ColumnBytes);
        }
        benchmark::DoNotOptimize(out.c[2].data());
        benchmark::ClobberMemory();
    }
}

void GetSortStatus_library(benchmark::State& state) {
    Link();
    int32_t s[6] = {};
    for (auto _ : state) {
        GetSortStatus(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
}
void GetSortStatus_word_loop(benchmark::State& state) {
    DataBlock& block = Link().Block();
    int32_t s[6] = {};
    // The pointer list is built once outside the loop, so the timed part has only the call, the 14
    // loads and the six stores.
    int32_t* const out[6] = {&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]};
    for (auto _ : state) {
        GetSortStatusWords(block, out);
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
}
void GetSortStatus_memcpy(benchmark::State& state) {
    DataBlock& block = Link().Block();
    int32_t record[14];
    int32_t s[6] = {};
    for (auto _ : state) {
        // Copies all 14 words, 56 bytes, and then picks the six from the local copy, just as the
        // word loop does.
        std::memcpy(record, block.SortStatus, sizeof(record));
        s[0] = record[0];
        s[1] = record[4];
        s[2] = record[5];
        s[3] = record[6];
        s[4] = record[7];
        s[5] = record[12];
        benchmark::DoNotOptimize(s);
        benchmark::ClobberMemory();
    }
}

void SetCurrentBinFull_library(benchmark::State& state) {
    Link();
    int32_t value = 0;
    for (auto _ : state) {
        // The value changes on each call, so no two successive stores write the same number.
        SetCurrentBinFull(++value);
    }
}
void SetCurrentBinFull_word_loop(benchmark::State& state) {
    DataBlock& block = Link().Block();
    int32_t value = 0;
    for (auto _ : state) {
        SetCurrentBinFullWord(block, ++value);
    }
}
void SetCurrentBinFull_memcpy(benchmark::State& state) {
    DataBlock& block = Link().Block();
    int32_t value = 0;
    for (auto _ : state) {
        ++value;
        std::memcpy(&block.CurrentBinFull, &value, sizeof(value));
        benchmark::ClobberMemory();
    }
}

void GetAbortBinID_library(benchmark::State& state) {
    Link();
    int32_t value = 0;
    for (auto _ : state) {
        GetAbortBinID(&value);
        benchmark::DoNotOptimize(value);
    }
}
void GetAbortBinID_word_loop(benchmark::State& state) {
    DataBlock& block = Link().Block();
    int32_t value = 0;
    for (auto _ : state) {
        GetAbortBinIDWord(block, &value);
        benchmark::DoNotOptimize(value);
    }
}
void GetAbortBinID_memcpy(benchmark::State& state) {
    DataBlock& block = Link().Block();
    int32_t value = 0;
    for (auto _ : state) {
        std::memcpy(&value, &block.AbortBinID, sizeof(value));
        benchmark::DoNotOptimize(value);
        // Forces the next iteration to read the block again; otherwise the compiler could load the
        // word once and reuse it.
        benchmark::ClobberMemory();
    }
}

// Registers the three variants under names such as SetNextDie/library. main builds the same
// strings to look up medians, so a changed suffix here would make the rows vanish from the table.
// The last line leaves its semicolon to the place of use.
#define VEKPS_BENCH_TRIPLE(function)                               \
    BENCHMARK(function##_library)->Name(#function "/library");     \
    BENCHMARK(function##_word_loop)->Name(#function "/word_loop"); \
    BENCHMARK(function##_memcpy)->Name(#function "/memcpy")

// These register during static initialisation, before main runs. A new function needs its three
// variants, a line here and an entry in main's list of names.
VEKPS_BENCH_TRIPLE(SetNextDie);
VEKPS_BENCH_TRIPLE(GetVisionAddressResult);
VEKPS_BENCH_TRIPLE(SetTargetBinFrameList);
VEKPS_BENCH_TRIPLE(SetBTVisionAlignRefPos);
VEKPS_BENCH_TRIPLE(GetBTVisionAlignResult);
VEKPS_BENCH_TRIPLE(GetSortStatus);
VEKPS_BENCH_TRIPLE(SetCurrentBinFull);
VEKPS_BENCH_TRIPLE(GetAbortBinID);

// Collects the time per call of every repetition beside the usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Only plain iteration runs are kept, because the aggregates reported with repetitions would
    // otherwise enter the median as extra samples. Runs with an error or without iterations are
    // left out too, which also protects the division.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                // The accumulated time is wall-clock seconds for the whole run: 0.5 s over
                // 1,000,000 iterations is stored as 500 ns per call.
                times_[run.benchmark_name()].push_back(run.real_accumulated_time /
                                                       static_cast<double>(run.iterations) * 1e9);
            }
        }
        // The base class still gets the full list, so the console output includes the runs
        // filtered out above.
        ConsoleReporter::ReportRuns(runs);
    }

    // Returns 0.0 for a name without samples, which main takes as absent. It sorts a copy, so the
    // stored times keep their order. Samples 10, 12 and 40 give 12; samples 10, 12, 14 and 40 give
    // (12 + 14) / 2 = 13.
    double Median(const std::string& name) const {
        const auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) {
            return 0.0;
        }
        std::vector<double> values = it->second;
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    }

  private:
    // Nanoseconds per call, one element per repetition, keyed by the registered name.
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

// Extra flag, taken off before Google Benchmark sees the command line:
//   --csv=FILE  also writes the table of medians and ratios as CSV.
int main(int argc, char** argv) {
    std::string csvPath;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with("--csv=")) {
            // Six is the length of "--csv=", so --csv=out.csv leaves out.csv. If the flag is
            // repeated the last one wins, and an empty value means no file is written.
            csvPath = std::string(arg.substr(6));
        } else {
            args.push_back(argv[i]);
        }
    }
    // Initialize removes the flags it knows and lowers count to match. Whatever remains besides
    // the program name is reported as unrecognised, and the run ends with status 2 before any
    // benchmark starts.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Sets the order of the table rows. The spelling must match the names given to
    // VEKPS_BENCH_TRIPLE, since a name without samples is skipped silently.
    const char* const functions[] = {"SetNextDie",
                                     "GetVisionAddressResult",
                                     "SetTargetBinFrameList",
                                     "SetBTVisionAlignRefPos",
                                     "GetBTVisionAlignResult",
                                     "GetSortStatus",
                                     "SetCurrentBinFull",
                                     "GetAbortBinID"};
    // csv is null when no path was given and also when the file cannot be opened; in both cases
    // the console table is still printed.
    std::FILE* csv = csvPath.empty() ? nullptr : std::fopen(csvPath.c_str(), "w");
    if (csv != nullptr) {
        std::fprintf(csv,
                     "function,library_ns,word_loop_ns,memcpy_ns,library_over_word_loop,"
                     "library_over_memcpy\n");
    }
    std::printf("\nMedian time per call (ns) and ratios\n");
    std::printf("%-24s %10s %10s %10s %12s %12s\n", "function", "library", "word_loop", "memcpy",
                "lib/words", "lib/memcpy");
    for (const char* function : functions) {
        const std::string name(function);
        const double library = reporter.Median(name + "/library");
        const double words = reporter.Median(name + "/word_loop");
        const double copy = reporter.Median(name + "/memcpy");
        // A row needs all three medians, so a filter that selects only the library variant prints
        // no ratios. The test also keeps zero out of the divisors below.
        if (library == 0.0 || words == 0.0 || copy == 0.0) {
            continue;  // filtered out
        }
        // Ratios above 1 mean that the library is slower: 12.0 ns against a word loop of 10.0 ns
        // prints 1.20.
        std::printf("%-24s %10.1f %10.1f %10.1f %12.2f %12.2f\n", function, library, words, copy,
                    library / words, library / copy);
        if (csv != nullptr) {
            std::fprintf(csv, "%s,%.2f,%.2f,%.2f,%.3f,%.3f\n", function, library, words, copy,
                         library / words, library / copy);
        }
    }
    if (csv != nullptr) {
        std::fclose(csv);
    }
    // The shared link is still open at this point; its destructor runs after main returns, when
    // static objects are destroyed.
    benchmark::Shutdown();
    return 0;
}
