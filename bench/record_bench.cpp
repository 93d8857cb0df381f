// What the recorder's copies cost: at a command, the ready words and every word that the
// controller fills; at an echo, every word that the path server writes; between handshakes, the
// whole block. Each is measured as the recorder makes it, one acquire load per word over the
// recorder's own lists of words, in its order (controller/trace/record_words.h), beside a plain
// loop over the same list, which the access rules do not allow,
// and a memcpy of the whole block, for scale. The block is a mapping of the stand-in's data
// block, so the loads are those of shared memory; no other process writes it meanwhile, so
// these are the costs with the words in this processor's cache.
//
// Run with repetitions and random interleaving (tools/bench.sh does).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "controller/trace/record_words.h"
#include "exchange/field_table.h"
#include "rtapi_standin.h"
#include "vekpslink.h"

namespace {

// The stand-in's data block in a namespace of this run's own, mapped as the recorder maps it.
class BenchBlock {
  public:
    BenchBlock() : namespace_("recbench" + std::to_string(::getpid())) {
        ::setenv(RTAPI_NAMESPACE_VARIABLE, namespace_.c_str(), 1);
        Init();
        void* location = nullptr;
        peer_ = RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, "VEK_DATA_PS_SHM",
                                    &location);
        words_ = static_cast<int32_t*>(location);
        if (words_ == nullptr) {
            std::fprintf(stderr, "record_bench: the data block did not open\n");
            std::exit(1);
        }
    }
    ~BenchBlock() {
        RtCloseHandle(peer_);
        Close();
        RtStandInRemoveNamespace(namespace_.c_str());
    }
    int32_t* Words() const { return words_; }

  private:
    std::string namespace_;
    RtHandle peer_ = nullptr;
    int32_t* words_ = nullptr;
};

BenchBlock& Block() {
    static BenchBlock block;
    return block;
}

// The words of each copy, as the recorder lists them.
std::vector<uint32_t> WordsOf(bool command) {
    const vekctl::trace::WordLists lists;
    return command ? lists.AtCommand() : lists.AtEcho();
}

std::vector<uint32_t> AllWords() {
    std::vector<uint32_t> words(vekps::DataBlockWords);
    for (uint32_t w = 0; w < words.size(); ++w) {
        words[w] = w;
    }
    return words;
}

[[gnu::noinline]] void LoadCopy(const int32_t* from, int32_t* to, const uint32_t* words,
                                std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        to[words[k]] = std::atomic_ref<int32_t>(*const_cast<int32_t*>(from + words[k]))
                           .load(std::memory_order_acquire);
    }
}

[[gnu::noinline]] void PlainCopy(const int32_t* from, int32_t* to, const uint32_t* words,
                                 std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        to[words[k]] = from[words[k]];
    }
}

template <bool Plain>
void Copy(benchmark::State& state, const std::vector<uint32_t>& words) {
    std::vector<int32_t> to(vekps::DataBlockWords);
    const int32_t* from = Block().Words();
    for (auto _ : state) {
        (Plain ? PlainCopy : LoadCopy)(from, to.data(), words.data(), words.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["words"] = static_cast<double>(words.size());
}

void BM_Command_Recorder(benchmark::State& state) {
    Copy<false>(state, WordsOf(true));
}
void BM_Command_PlainLoop(benchmark::State& state) {
    Copy<true>(state, WordsOf(true));
}
void BM_Echo_Recorder(benchmark::State& state) {
    Copy<false>(state, WordsOf(false));
}
void BM_Echo_PlainLoop(benchmark::State& state) {
    Copy<true>(state, WordsOf(false));
}
void BM_Poll_Recorder(benchmark::State& state) {
    Copy<false>(state, AllWords());
}
void BM_Poll_PlainLoop(benchmark::State& state) {
    Copy<true>(state, AllWords());
}
void BM_Block_Memcpy(benchmark::State& state) {
    std::vector<int32_t> to(vekps::DataBlockWords);
    const int32_t* from = Block().Words();
    for (auto _ : state) {
        std::memcpy(to.data(), from, vekps::DataBlockSize);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    // Every run carries the same counters: the CSV's columns are those of the first run that
    // is reported, and with the runs interleaved at random any of them may be first.
    state.counters["words"] = static_cast<double>(vekps::DataBlockWords);
}

BENCHMARK(BM_Command_Recorder);
BENCHMARK(BM_Command_PlainLoop);
BENCHMARK(BM_Echo_Recorder);
BENCHMARK(BM_Echo_PlainLoop);
BENCHMARK(BM_Poll_Recorder);
BENCHMARK(BM_Poll_PlainLoop);
BENCHMARK(BM_Block_Memcpy);

}  // namespace

BENCHMARK_MAIN();
