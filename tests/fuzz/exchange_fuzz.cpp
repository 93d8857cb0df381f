// exchange_fuzz: a hostile system controller and a careless caller at once, under libFuzzer and
// AddressSanitizer.
//
// Each input is a sequence of steps. A step is either one of the exported calls, with counts
// and indices taken from the input (negative, zero, 512, beyond, anything), or the peer writing
// a word of its choice anywhere in either block, or the caller running Init or Close again. The
// data block may even exist before Init, created by the peer at a size of its own.
//
// AddressSanitizer does not see inside real shared mappings, so the library runs over a
// platform whose regions are heap blocks of exactly their size (fuzz_platform.cpp), and every
// caller array holds exactly 512 elements, every single output is a heap word of its own: any
// access past a block, an array or an output is reported. After every call the harness also
// checks that no word of either block outside the call's own row changed (for a table: only
// entries below the count and the count word), and that no output past the entries the call
// may fill, or of a call on a closed link, changed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "exchange/block_words.h"
#include "fuzz/fuzz_platform.h"
#include "link/server_link.h"
#include "vekpslink.h"

namespace {

namespace w = vekps::test::words;

constexpr const char* DataName = "VEK_DATA_PS_SHM";
constexpr const char* ControlName = "VEK_PS_SHM";
constexpr int32_t Capacity = w::Capacity;
constexpr int32_t Sentinel = 0x5EC0DE5;
constexpr int MaxSteps = 64;

[[noreturn]] void Fail(const char* what, int32_t word) {
    std::fprintf(stderr, "exchange_fuzz: %s (word %d)\n", what, word);
    std::abort();
}

// A caller array of exactly 512 words, or an output of exactly one, each a heap block of its own.
struct Buffer {
    explicit Buffer(int32_t words) : size(words), data(new int32_t[static_cast<size_t>(words)]) {}
    void Fill(int32_t value) {
        for (int32_t i = 0; i < size; ++i) {
            data[static_cast<size_t>(i)] = value;
        }
    }
    int32_t size;
    std::unique_ptr<int32_t[]> data;
};

struct Range {
    int32_t first;
    int32_t count;
};

// The words of one table that a setter with this count may write: entries 0 to n - 1 of each
// column, and the count word.
void TableRow(std::vector<Range>& row, int32_t first, int32_t columns, int32_t count,
              int32_t countWord) {
    const int32_t n = count <= 0 ? 0 : (count > Capacity ? Capacity : count);
    for (int32_t c = 0; c < columns; ++c) {
        row.push_back({w::Entry(first, c, 0), n});
    }
    row.push_back({countWord, 1});
}

class Harness {
  public:
    explicit Harness(FuzzedDataProvider& in) : in_(in) {
        for (int i = 0; i < 8; ++i) {
            columns_.emplace_back(Capacity);
        }
        for (int i = 0; i < 9; ++i) {
            outs_.emplace_back(1);
        }
    }

    void Step() {
        const uint8_t op = in_.ConsumeIntegral<uint8_t>();
        if (op < 40) {
            PeerWrites();
        } else if (op < 44) {
            Careless(op);
        } else {
            Call(op % 32);
        }
    }

  private:
    int32_t Count() {
        static constexpr int32_t Interesting[] = {INT32_MIN, -1,  0,   1,      2,        255,
                                                  511,       512, 513, 100000, INT32_MAX};
        if (in_.ConsumeBool()) {
            return Interesting[in_.ConsumeIntegralInRange<size_t>(0, std::size(Interesting) - 1)];
        }
        return in_.ConsumeIntegral<int32_t>();
    }
    int32_t Word() { return in_.ConsumeIntegral<int32_t>(); }

    // The peer writes one word of its choice into either block, often a count word.
    void PeerWrites() {
        uint32_t size = 0;
        int32_t* block = Region(in_.ConsumeBool() ? DataName : ControlName, &size);
        if (block == nullptr || size < 4) {
            return;
        }
        static constexpr int32_t CountWords[] = {w::VisionAddressCount, w::BTAlignResultCount,
                                                 w::NextDieTableACount, w::BTRefPosCount,
                                                 w::TargetBinFrameCount};
        int32_t word = in_.ConsumeIntegralInRange<int32_t>(0, static_cast<int32_t>(size / 4) - 1);
        if (size >= 4 * w::BlockWords && in_.ConsumeBool()) {
            word = CountWords[in_.ConsumeIntegralInRange<size_t>(0, std::size(CountWords) - 1)];
        }
        block[word] = in_.ConsumeBool() ? Count() : Word();
    }

    static int32_t* Region(const char* name, uint32_t* size) {
        return vekps::fuzz::Region(name, size);
    }

    void Careless(uint8_t op) {
        const std::vector<unsigned char> before = Snapshot(DataName);
        if (op < 42) {
            Init();
            // A link that did not open has not written its data block.
            if (!vekps::serverLink.DataBlockMapped() && Snapshot(DataName) != before) {
                Fail("Init wrote to a data block it refused", -1);
            }
        } else {
            Close();
        }
    }

    static std::vector<unsigned char> Snapshot(const char* name) {
        uint32_t size = 0;
        const int32_t* block = Region(name, &size);
        if (block == nullptr) {
            return {};
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(block);
        return std::vector<unsigned char>(bytes, bytes + size);
    }

    // Fills the caller's arrays with input words; a count of 0 or below may come with null.
    const int32_t* Column(int index, int32_t count) {
        if (count <= 0 && in_.ConsumeBool()) {
            return nullptr;
        }
        columns_[static_cast<size_t>(index)].Fill(Word());
        return columns_[static_cast<size_t>(index)].data.get();
    }
    int32_t* Out(int index) { return outs_[static_cast<size_t>(index)].data.get(); }
    int32_t* Array(int index) { return columns_[static_cast<size_t>(index)].data.get(); }

    void Call(int which) {
        const bool open = vekps::serverLink.DataBlockMapped();
        const std::vector<unsigned char> data = Snapshot(DataName);
        const std::vector<unsigned char> control = Snapshot(ControlName);
        for (Buffer& out : outs_) {
            out.Fill(Sentinel);
        }
        for (Buffer& column : columns_) {
            column.Fill(Sentinel);
        }
        // The entries that a table getter may fill: below the count that the block holds now.
        auto countIn = [&](int32_t word) {
            int32_t count = 0;
            if (data.size() >= 4 * static_cast<size_t>(w::BlockWords)) {
                std::memcpy(&count, data.data() + 4 * word, 4);
            }
            return count <= 0 ? 0 : (count > Capacity ? Capacity : count);
        };
        std::vector<Range> row;
        int32_t arrayOutputs = 0;  // table getters: how many arrays they fill
        int32_t entriesOut = 0;    // ... and how many entries of each
        int32_t echoWritten = 0;
        switch (which) {
            case 0: {
                const int32_t a = Count();
                const int32_t* a0 = Column(0, a);
                const int32_t* a1 = Column(1, a);
                const int32_t* a2 = Column(2, a);
                const int32_t* a3 = Column(3, a);
                const int32_t b = Count();
                const int32_t* b0 = Column(4, b);
                const int32_t* b1 = Column(5, b);
                const int32_t* b2 = Column(6, b);
                const int32_t* b3 = Column(7, b);
                SetNextDie(Word(), Word(), Word(), Word(), Word(), Word(), Word(), Word(), Word(),
                           Word(), Word(), Word(), a, a0, a1, a2, a3, b, b0, b1, b2, b3);
                row = {{w::NextDie, 4}, {w::NextDieReady, 1}, {w::NextDieParam, 8}};
                TableRow(row, w::NextDieTableA, 4, a, w::NextDieTableACount);
                TableRow(row, w::NextDieTableB, 4, b, w::NextDieTableBCount);
                break;
            }
            case 1:
                SetNextDie2(Word(), Word(), Word());
                row = {{w::NextDie2, 4}};
                break;
            case 2:
                SetNextIndexDieLoc(Word(), Word());
                row = {{w::NextIndexDieLoc, 2}};
                break;
            case 3:
                SetNextBin(Word(), Word(), Word(), Word(), Word(), Word());
                row = {{w::NextBin, 8}, {w::NextBinReady, 1}};
                break;
            case 4:
                SetCurrentBinFull(Word());
                row = {{w::CurrentBinFull, 1}};
                break;
            case 5:
                SetChangeBinData(Word(), Word(), Word(), Word());
                row = {{w::ChangeBinData, 4}};
                break;
            case 6: {
                const int32_t n = Count();
                const int32_t* c0 = Column(0, n);
                const int32_t* c1 = Column(1, n);
                SetTargetBinFrameList(n, c0, c1);
                TableRow(row, w::TargetBinFrameTable, 2, n, w::TargetBinFrameCount);
                break;
            }
            case 7:
                SetCurrentPreloadBinData(Word(), Word());
                row = {{w::CurrentPreloadBinData, 2}};
                break;
            case 8:
                SetNextPreloadBinData(Word(), Word());
                row = {{w::NextPreloadBinData, 2}};
                break;
            case 9: {
                const int32_t n = Count();
                const int32_t* c0 = Column(0, n);
                const int32_t* c1 = Column(1, n);
                const int32_t* c2 = Column(2, n);
                SetBTVisionAlignRefPos(n, c0, c1, c2);
                TableRow(row, w::BTRefPosTable, 3, n, w::BTRefPosCount);
                break;
            }
            case 10:
                SetBTAlignCalParameters(Word());
                row = {{w::BTAlignCalParameters, 1}};
                break;
            case 11:
                SetBTAlignParameters(Word());
                row = {{w::BTAlignParameters, 1}};
                break;
            case 12:
                SetDiePitch(Word(), Word());
                row = {{w::DiePitch, 2}};
                break;
            case 13:
                SetDebugParameters(Word(), Word(), Word(), Word(), Word(), Word());
                row = {{w::DebugParameters, 6}};
                break;
            case 14:
                SetPrescanDatas(Word(), Word(), Word());
                row = {{w::PrescanDatas, 3}};
                break;
            case 15:
                GetNextIndexDieResule(Out(0));
                break;
            case 16:
                GetVisionAddressResult(Out(0), Out(1), Out(2), Out(3), Out(4), Array(0), Array(1),
                                       Array(2), Array(3));
                arrayOutputs = 4;
                entriesOut = countIn(w::VisionAddressCount);
                break;
            case 17:
                GetSortStatus(Out(0), Out(1), Out(2), Out(3), Out(4), Out(5));
                break;
            case 18:
                GetAbortBinID(Out(0));
                break;
            case 19:
                GetChangeBinData(Out(0), Out(1), Out(2), Out(3));
                break;
            case 20:
                GetTargetBinData(Out(0), Out(1));
                break;
            case 21:
                GetClearBinMiniDieCount(Out(0));
                break;
            case 22:
                GetCurrentPreloadBinData(Out(0), Out(1));
                break;
            case 23:
                GetNextPreloadBinData(Out(0), Out(1));
                break;
            case 24:
                GetBTVisionAlignResult(Out(0), Array(0), Array(1), Array(2));
                arrayOutputs = 3;
                entriesOut = countIn(w::BTAlignResultCount);
                break;
            case 25:
                GetBTAlignCalParameters(Out(0));
                break;
            case 26:
                GetBTAlignParameters(Out(0));
                break;
            case 27:
                GetDiePitch(Out(0), Out(1));
                break;
            case 28:
                GetDebugParameters(Out(0), Out(1), Out(2), Out(3), Out(4), Out(5));
                break;
            case 29:
                GetPrescanDatas(Out(0), Out(1), Out(2));
                break;
            case 30:
                Check_Command();
                break;
            default:
                Echo_Command(Word());
                echoWritten = 1;
                break;
        }
        CheckBlock(DataName, data, open ? row : std::vector<Range>{});
        CheckBlock(ControlName, control,
                   open && echoWritten != 0 ? std::vector<Range>{{3, 1}} : std::vector<Range>{});
        if (!open) {
            for (Buffer& out : outs_) {
                if (out.data[0] != Sentinel) {
                    Fail("a getter on a closed link wrote an output", -1);
                }
            }
            entriesOut = 0;
        }
        for (int32_t a = 0; a < arrayOutputs; ++a) {
            for (int32_t i = open ? entriesOut : 0; i < Capacity; ++i) {
                if (columns_[static_cast<size_t>(a)].data[static_cast<size_t>(i)] != Sentinel) {
                    Fail("a table getter wrote past the entries it may fill", i);
                }
            }
        }
    }

    // Every byte of the block outside the row is as it was.
    static void CheckBlock(const char* name, const std::vector<unsigned char>& before,
                           const std::vector<Range>& row) {
        uint32_t size = 0;
        const auto* after = reinterpret_cast<const unsigned char*>(Region(name, &size));
        if (after == nullptr || before.empty() ||
            std::memcmp(before.data(), after, before.size()) == 0) {
            return;
        }
        for (size_t b = 0; b < before.size(); ++b) {
            if (before[b] == after[b]) {
                continue;
            }
            const auto word = static_cast<int32_t>(b / 4);
            bool allowed = false;
            for (const Range& range : row) {
                allowed = allowed || (word >= range.first && word < range.first + range.count);
            }
            if (!allowed) {
                Fail(name == DataName ? "a call changed a data word outside its row"
                                      : "a call changed a control word outside its row",
                     word);
            }
        }
    }

    FuzzedDataProvider& in_;
    std::vector<Buffer> columns_;
    std::vector<Buffer> outs_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    vekps::fuzz::ResetPlatform();
    // A peer that was there first may have created either block at a size of its own.
    if (in.ConsumeBool()) {
        vekps::fuzz::MakeRegion(DataName, in.ConsumeIntegralInRange<uint32_t>(4, 4 * w::BlockWords),
                                0x11);
    }
    if (in.ConsumeBool()) {
        vekps::fuzz::MakeRegion(ControlName, in.ConsumeIntegralInRange<uint32_t>(4, 32), 0x22);
    }
    Init();
    Harness harness(in);
    for (int step = 0; step < MaxSteps && in.remaining_bytes() > 0; ++step) {
        harness.Step();
    }
    Close();
    vekps::fuzz::ResetPlatform();
    return 0;
}
