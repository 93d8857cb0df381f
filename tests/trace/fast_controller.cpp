// fast_controller: a system controller that posts the next command as soon as it has taken
// the echo, as a real one does within microseconds, for the recorder's tests and benchmarks.
// Before each command it clears the two ready words and fills the vision address result
// (four info words, a count of 1 to 4 and that many entries), the sort status, the abort bin
// and the change-bin data that both sides write, all made from the cycle number. Cycle k posts
// code 1000 + k, so that every cycle's code is its own; after the last cycle it posts 199, the
// stateful path server's stop code. It exits 1 when an echo does not come within 5 s.
//
// Program: fast_controller CYCLES.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "controller/controller_link.h"
#include "controller/error.h"
#include "exchange/field_table.h"

extern "C" int vekps_fast_controller_main(uint64_t cycles);

namespace {

constexpr int32_t StopCode = 199;
constexpr uint32_t EchoTimeoutMs = 5000;

void Fill(vekctl::ControllerLink& link, uint64_t k) {
    const auto n = static_cast<int32_t>(k);
    link.StoreDataWord(vekps::Field("NextDieReady").firstWord, 0);
    link.StoreDataWord(vekps::Field("NextBinReady").firstWord, 0);
    const vekps::FieldInfo& info = vekps::Field("VisionAddressInfo");
    for (uint32_t i = 0; i < info.words; ++i) {
        link.StoreDataWord(info.Word(i), 10 * n + static_cast<int32_t>(i));
    }
    const int32_t entries = 1 + n % 4;
    const vekps::FieldInfo& table = vekps::Field("VisionAddressTable");
    for (int32_t e = 0; e < entries; ++e) {
        for (uint32_t c = 0; c < table.columns; ++c) {
            link.StoreDataWord(table.Word(static_cast<uint32_t>(e), c),
                               n * 100 + e * 4 + static_cast<int32_t>(c));
        }
    }
    link.StoreDataWord(vekps::Field("VisionAddressCount").firstWord, entries);
    const vekps::FieldInfo& sort = vekps::Field("SortStatus");
    for (uint32_t i = 0; i < sort.words; ++i) {
        link.StoreDataWord(sort.Word(i), (n * 7 + static_cast<int32_t>(i)) % 1000);
    }
    link.StoreDataWord(vekps::Field("AbortBinID").firstWord, n % 13);
    link.StoreDataWord(vekps::Field("ChangeBinData").Word(3), -n);
}

}  // namespace

int vekps_fast_controller_main(uint64_t cycles) {
    try {
        vekctl::ControllerLink link(vekctl::OpenMode::Control);
        for (uint64_t k = 1; k <= cycles + 1; ++k) {
            const int32_t code = k <= cycles ? static_cast<int32_t>(1000 + k) : StopCode;
            if (k <= cycles) {
                Fill(link, k);
            }
            link.Post(code);
            const std::optional<int32_t> echo = link.WaitEcho(EchoTimeoutMs);
            if (!echo || *echo != code) {
                std::fprintf(stderr, "fast_controller: cycle %llu: %s\n",
                             static_cast<unsigned long long>(k),
                             echo ? "the echo is of another code" : "no echo within 5 s");
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fast_controller: %s\n", e.what());
        return 1;
    }
    return 0;
}

#ifdef VEKPS_PROGRAM_MAIN
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fast_controller CYCLES\n");
        return 2;
    }
    return vekps_fast_controller_main(std::strtoull(argv[1], nullptr, 10));
}
#endif
