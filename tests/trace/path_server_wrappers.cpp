// What the paced and the faulty variant of the example path server call instead of the
// library (CMakeLists.txt routes the calls here with a define that the example does not know).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "vekpslink.h"

extern "C" {
int32_t VEKPSLINK_CALL PacedCheckCommand(void);
int32_t VEKPSLINK_CALL FaultySetNextBin(int32_t nextBinWord0, int32_t nextBinWord1,
                                        int32_t nextBinWord2, int32_t nextBinWord3,
                                        int32_t nextBinWord4, int32_t nextBinWord5);
void SetFaultyNextBinWord(int32_t word);
void SetPathServerPace(int32_t ms);
}

namespace {

// The pause before each wait, in ms: about what a real machine's cycle leaves a path server,
// and far more than an observer needs to take its snapshots. VEKPS_PATH_SERVER_PACE_MS gives
// it to the program.
int32_t& PaceMs() {
    static int32_t ms = [] {
        const char* text = std::getenv("VEKPS_PATH_SERVER_PACE_MS");
        return text == nullptr ? 3 : static_cast<int32_t>(std::strtol(text, nullptr, 10));
    }();
    return ms;
}

// The third word of the next bin that is published one too high: the demo makes it from the
// cycle number, so it names one cycle of the demo. VEKPS_FAULTY_NEXT_BIN_WORD gives it to the
// program; 0 (none) otherwise.
int32_t& FaultyWord() {
    static int32_t word = [] {
        const char* text = std::getenv("VEKPS_FAULTY_NEXT_BIN_WORD");
        return text == nullptr ? 0 : static_cast<int32_t>(std::strtol(text, nullptr, 10));
    }();
    return word;
}

}  // namespace

void SetFaultyNextBinWord(int32_t word) {
    FaultyWord() = word;
}

void SetPathServerPace(int32_t ms) {
    PaceMs() = ms;
}

// Sleeps before it waits, so that a command is posted while the path server is not yet
// looking.
int32_t VEKPSLINK_CALL PacedCheckCommand(void) {
    std::this_thread::sleep_for(std::chrono::milliseconds(PaceMs()));
    return Check_Command();
}

int32_t VEKPSLINK_CALL FaultySetNextBin(int32_t nextBinWord0, int32_t nextBinWord1,
                                        int32_t nextBinWord2, int32_t nextBinWord3,
                                        int32_t nextBinWord4, int32_t nextBinWord5) {
    const bool wrong = FaultyWord() != 0 && nextBinWord2 == FaultyWord();
    return SetNextBin(nextBinWord0, nextBinWord1, wrong ? nextBinWord2 + 1 : nextBinWord2,
                      nextBinWord3, nextBinWord4, nextBinWord5);
}
