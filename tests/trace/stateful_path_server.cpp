// stateful_path_server: a path server whose every answer depends on every command and
// controller word it was given since its Init, as a real one's does, for the recorder's tests
// and benchmarks. It keeps a running hash of each command code and of the controller's words
// that it reads through the library (the vision address result, the sort status, the abort bin,
// the change-bin data that both sides write), and publishes the hash in the next die, its
// table A (0 to 7 entries), the next bin and the change-bin data. Code 199 is echoed and ends
// it; every other code is answered and echoed.
//
// Environment:
//   VEKPS_ANSWER_DELAY_US=D  writes its answer D microseconds after it has read the command
//                            (default 20); below a millisecond it spins, so that the time holds.
//   VEKPS_FAULT_CYCLE=N      at the N-th command since Init, after writing its answer, adds 1 to
//   VEKPS_FAULT_WORD=W       data-block word W (both must be given).
//   VEKPS_TRUTH_LOG=FILE     writes what it saw and left, for the tests to compare a trace with:
//                            for each command a line "command N CODE" and for each echo a line
//                            "echo N CODE", each followed by the words that changed since the
//                            line of its kind before as " WORD=VALUE": at the command every
//                            word that the controller fills, read right after the command was
//                            taken; at the echo every word that the path server writes, as it
//                            left them. Both start from the zero fill of Init. The file is
//                            written when the path server ends.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller_link.h"
#include "exchange/field_table.h"
#include "vekpslink.h"

extern "C" int vekps_stateful_path_server_main(void);

namespace {

constexpr int32_t StopCode = 199;

std::optional<int64_t> Setting(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return std::strtoll(text, nullptr, 10);
}

uint32_t Mix(uint32_t hash, int32_t word) {
    // FNV-1a over the word's four bytes.
    for (int shift = 0; shift < 32; shift += 8) {
        hash = (hash ^ ((static_cast<uint32_t>(word) >> shift) & 0xFFu)) * 16777619u;
    }
    return hash;
}

// The words of one side, and the log of their changes.
class Truth {
  public:
    explicit Truth(bool controllers) {
        for (const vekps::FieldInfo& field : vekps::DataBlockFields) {
            if (controllers ? field.ControllerFills() : field.PathServerWrites()) {
                for (uint32_t w = field.firstWord; w < field.firstWord + field.words; ++w) {
                    words_.push_back(w);
                }
            }
        }
        last_.assign(vekps::DataBlockWords, 0);
    }

    void Note(const char* kind, uint64_t n, int32_t code, const vekctl::ControllerLink& link) {
        text_ += std::string(kind) + " " + std::to_string(n) + " " + std::to_string(code);
        for (uint32_t w : words_) {
            const int32_t now = link.DataWord(w);
            if (now != last_[w]) {
                text_ += " " + std::to_string(w) + "=" + std::to_string(now);
                last_[w] = now;
            }
        }
        text_ += "\n";
    }
    const std::string& Text() const { return text_; }

  private:
    std::vector<uint32_t> words_;
    std::vector<int32_t> last_;
    std::string text_;
};

void Pause(int64_t us, std::chrono::steady_clock::time_point from) {
    const auto until = from + std::chrono::microseconds(us);
    if (us >= 1000) {
        std::this_thread::sleep_until(until);
    }
    while (std::chrono::steady_clock::now() < until) {
    }
}

}  // namespace

int vekps_stateful_path_server_main(void) {
    const int64_t delayUs = Setting("VEKPS_ANSWER_DELAY_US").value_or(20);
    const std::optional<int64_t> faultCycle = Setting("VEKPS_FAULT_CYCLE");
    const std::optional<int64_t> faultWord = Setting("VEKPS_FAULT_WORD");
    const char* truthPath = std::getenv("VEKPS_TRUTH_LOG");
    if (faultCycle.has_value() != faultWord.has_value() ||
        (faultWord && (*faultWord < 0 || *faultWord >= vekps::DataBlockWords))) {
        std::fprintf(stderr,
                     "stateful_path_server: give VEKPS_FAULT_CYCLE and a "
                     "VEKPS_FAULT_WORD of the block together\n");
        return 2;
    }
    Init();
    int32_t pitch0 = INT32_MIN, pitch1 = INT32_MAX;
    GetDiePitch(&pitch0, &pitch1);
    if (pitch0 == INT32_MIN && pitch1 == INT32_MAX) {
        std::fprintf(stderr, "stateful_path_server: the link did not open\n");
        return 1;
    }
    // The block's words for the truth log and the fault, through the platform's mapping of the
    // same objects: the library itself gives no word by number.
    std::optional<vekctl::ControllerLink> raw;
    if (truthPath != nullptr || faultWord) {
        raw.emplace(vekctl::OpenMode::Control);
    }
    Truth given(true);
    Truth left(false);
    static int32_t vision[4][VEKPSLINK_TABLE_CAPACITY];
    int32_t table[4][8];
    uint32_t hash = 2166136261u;
    for (uint64_t n = 1;; ++n) {
        const int32_t code = Check_Command();
        const auto taken = std::chrono::steady_clock::now();
        if (truthPath != nullptr) {
            given.Note("command", n, code, *raw);
        }
        int32_t count = 0, info[4], sort[6], abortBin = 0, change[4];
        GetVisionAddressResult(&count, &info[0], &info[1], &info[2], &info[3], vision[0], vision[1],
                               vision[2], vision[3]);
        GetSortStatus(&sort[0], &sort[1], &sort[2], &sort[3], &sort[4], &sort[5]);
        GetAbortBinID(&abortBin);
        GetChangeBinData(&change[0], &change[1], &change[2], &change[3]);
        hash = Mix(hash, code);
        hash = Mix(hash, count);
        for (int32_t word : info) {
            hash = Mix(hash, word);
        }
        for (int32_t i = 0; i < count && i < 4; ++i) {
            hash = Mix(hash, vision[0][i]);
        }
        for (int32_t word : sort) {
            hash = Mix(hash, word);
        }
        hash = Mix(hash, abortBin);
        for (int32_t word : change) {
            hash = Mix(hash, word);
        }
        Pause(delayUs, taken);
        const auto h = static_cast<int32_t>(hash);
        const int32_t entries = static_cast<int32_t>(hash % 8);
        for (int32_t i = 0; i < entries; ++i) {
            for (int32_t c = 0; c < 4; ++c) {
                table[c][i] = h + 4 * i + c;
            }
        }
        SetNextDie(h, h + 1, h + 2, h + 3, static_cast<int32_t>(n), 0, 0, 0, 0, 0, 0, 0, entries,
                   table[0], table[1], table[2], table[3], 0, table[0], table[1], table[2],
                   table[3]);
        SetNextBin(h ^ 1, h ^ 2, h ^ 3, h ^ 4, h ^ 5, code);
        SetChangeBinData(h, change[0] + 1, change[1], static_cast<int32_t>(n));
        if (faultCycle && static_cast<int64_t>(n) == *faultCycle) {
            const auto word = static_cast<uint32_t>(*faultWord);
            raw->StoreDataWord(word, raw->DataWord(word) + 1);
        }
        if (truthPath != nullptr) {
            left.Note("echo", n, code, *raw);
        }
        Echo_Command(code);
        if (code == StopCode) {
            break;
        }
    }
    raw.reset();
    Close();
    if (truthPath != nullptr) {
        std::FILE* file = std::fopen(truthPath, "wb");
        if (file == nullptr) {
            std::fprintf(stderr, "stateful_path_server: cannot write %s\n", truthPath);
            return 1;
        }
        std::fputs(given.Text().c_str(), file);
        std::fputs(left.Text().c_str(), file);
        std::fclose(file);
    }
    return 0;
}

#ifdef VEKPS_PROGRAM_MAIN
int main() {
    return vekps_stateful_path_server_main();
}
#endif
