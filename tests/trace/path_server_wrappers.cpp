// What the paced and the faulty variant of the example path server call instead of the
// library (CMakeLists.txt routes the calls here with a define that the example does not know).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "exchange/field_table.h"
#include "vekpslink.h"

extern "C" {
int32_t VEKPSLINK_CALL CountingCheckCommand(void);
int32_t VEKPSLINK_CALL StoreFaultySetNextDie(
    int32_t nextDieWord0, int32_t nextDieWord1, int32_t nextDieWord2, int32_t nextDieWord3,
    int32_t nextDieParam0, int32_t nextDieParam3, int32_t nextDieParam4, int32_t nextDieParam1,
    int32_t nextDieParam2, int32_t nextDieParam7, int32_t nextDieParam5, int32_t nextDieParam6,
    int32_t tableACount, const int32_t* tableAColumn0, const int32_t* tableAColumn1,
    const int32_t* tableAColumn2, const int32_t* tableAColumn3, int32_t tableBCount,
    const int32_t* tableBColumn0, const int32_t* tableBColumn1, const int32_t* tableBColumn2,
    const int32_t* tableBColumn3);
int32_t VEKPSLINK_CALL StoreFaultySetNextBin(int32_t nextBinWord0, int32_t nextBinWord1,
                                             int32_t nextBinWord2, int32_t nextBinWord3,
                                             int32_t nextBinWord4, int32_t nextBinWord5);
int32_t VEKPSLINK_CALL StoreFaultySetChangeBinData(int32_t changeBinData0, int32_t changeBinData1,
                                                   int32_t changeBinData2, int32_t changeBinData3);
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

// The store fault: at the N-th command since the start (VEKPS_STORE_FAULT_CYCLE), the argument
// that a setter stores into data-block word W (VEKPS_STORE_FAULT_WORD) is passed one too high,
// so that the path server's own library stores, and journals, the wrong word.
int64_t Setting(const char* name) {
    const char* text = std::getenv(name);
    return text == nullptr ? -1 : std::strtoll(text, nullptr, 10);
}

int64_t& Commands() {
    static int64_t commands = 0;
    return commands;
}

int32_t Bumped(int32_t value, uint32_t word) {
    static const int64_t cycle = Setting("VEKPS_STORE_FAULT_CYCLE");
    static const int64_t faultWord = Setting("VEKPS_STORE_FAULT_WORD");
    return Commands() == cycle && static_cast<int64_t>(word) == faultWord ? value + 1 : value;
}

// A table's columns with the fault in, entry by entry (at most the table's capacity).
struct FaultyColumns {
    FaultyColumns(const char* table, int32_t count, const int32_t* const columns[4]) {
        const vekps::FieldInfo& field = *vekps::FindField(table);
        const int32_t entries = count < 0 ? 0 : (count > 512 ? 512 : count);
        for (uint32_t c = 0; c < 4; ++c) {
            for (int32_t e = 0; e < entries; ++e) {
                words[c][e] = Bumped(columns[c][e], field.Word(static_cast<uint32_t>(e), c));
            }
        }
    }
    int32_t words[4][512] = {};
};

}  // namespace

int32_t VEKPSLINK_CALL CountingCheckCommand(void) {
    const int32_t code = Check_Command();
    ++Commands();
    return code;
}

int32_t VEKPSLINK_CALL StoreFaultySetNextDie(
    int32_t nextDieWord0, int32_t nextDieWord1, int32_t nextDieWord2, int32_t nextDieWord3,
    int32_t nextDieParam0, int32_t nextDieParam3, int32_t nextDieParam4, int32_t nextDieParam1,
    int32_t nextDieParam2, int32_t nextDieParam7, int32_t nextDieParam5, int32_t nextDieParam6,
    int32_t tableACount, const int32_t* tableAColumn0, const int32_t* tableAColumn1,
    const int32_t* tableAColumn2, const int32_t* tableAColumn3, int32_t tableBCount,
    const int32_t* tableBColumn0, const int32_t* tableBColumn1, const int32_t* tableBColumn2,
    const int32_t* tableBColumn3) {
    const vekps::FieldInfo& die = vekps::Field("NextDie");
    const vekps::FieldInfo& param = vekps::Field("NextDieParam");
    const int32_t* const a[4] = {tableAColumn0, tableAColumn1, tableAColumn2, tableAColumn3};
    const int32_t* const b[4] = {tableBColumn0, tableBColumn1, tableBColumn2, tableBColumn3};
    static FaultyColumns tableA("NextDieTableA", 0, a);
    static FaultyColumns tableB("NextDieTableB", 0, b);
    tableA = FaultyColumns("NextDieTableA", tableACount, a);
    tableB = FaultyColumns("NextDieTableB", tableBCount, b);
    return SetNextDie(Bumped(nextDieWord0, die.Word(0)), Bumped(nextDieWord1, die.Word(1)),
                      Bumped(nextDieWord2, die.Word(2)), Bumped(nextDieWord3, die.Word(3)),
                      Bumped(nextDieParam0, param.Word(0)), Bumped(nextDieParam3, param.Word(3)),
                      Bumped(nextDieParam4, param.Word(4)), Bumped(nextDieParam1, param.Word(1)),
                      Bumped(nextDieParam2, param.Word(2)), Bumped(nextDieParam7, param.Word(7)),
                      Bumped(nextDieParam5, param.Word(5)), Bumped(nextDieParam6, param.Word(6)),
                      Bumped(tableACount, vekps::Field("NextDieTableACount").Word(0)),
                      tableA.words[0], tableA.words[1], tableA.words[2], tableA.words[3],
                      Bumped(tableBCount, vekps::Field("NextDieTableBCount").Word(0)),
                      tableB.words[0], tableB.words[1], tableB.words[2], tableB.words[3]);
}

int32_t VEKPSLINK_CALL StoreFaultySetNextBin(int32_t nextBinWord0, int32_t nextBinWord1,
                                             int32_t nextBinWord2, int32_t nextBinWord3,
                                             int32_t nextBinWord4, int32_t nextBinWord5) {
    const vekps::FieldInfo& bin = vekps::Field("NextBin");
    return SetNextBin(Bumped(nextBinWord0, bin.Word(0)), Bumped(nextBinWord1, bin.Word(1)),
                      Bumped(nextBinWord2, bin.Word(2)), Bumped(nextBinWord3, bin.Word(3)),
                      Bumped(nextBinWord4, bin.Word(4)), Bumped(nextBinWord5, bin.Word(5)));
}

int32_t VEKPSLINK_CALL StoreFaultySetChangeBinData(int32_t changeBinData0, int32_t changeBinData1,
                                                   int32_t changeBinData2, int32_t changeBinData3) {
    const vekps::FieldInfo& change = vekps::Field("ChangeBinData");
    return SetChangeBinData(
        Bumped(changeBinData0, change.Word(0)), Bumped(changeBinData1, change.Word(1)),
        Bumped(changeBinData2, change.Word(2)), Bumped(changeBinData3, change.Word(3)));
}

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
