// block_words.h: the data block "VEK_DATA_PS_SHM" as the system controller addresses it, one raw
// word offset per field.
//
// Written out by hand from the agreed format, on purpose independent of link/data_block.h: a
// test that took its offsets from the structure it checks could never find that structure wrong.
// Word w lies at byte 4 * w; tables are stored column by column, column c of a table at
// first + 512 * c.
#ifndef VEKPSLINK_TESTS_EXCHANGE_BLOCK_WORDS_H
#define VEKPSLINK_TESTS_EXCHANGE_BLOCK_WORDS_H

#include <cstdint>

namespace vekps::test::words {

inline constexpr int32_t BlockWords = 10324;  // 41,296 bytes
inline constexpr int32_t Capacity = 512;      // entries of every table

inline constexpr int32_t VisionAddressInfo = 0;   // 4 words
inline constexpr int32_t VisionAddressTable = 4;  // 4 columns
inline constexpr int32_t VisionAddressCount = 2052;
inline constexpr int32_t Reserved2053 = 2053;
inline constexpr int32_t NextDie = 2054;  // 4 words
inline constexpr int32_t NextDieReady = 2058;
inline constexpr int32_t NextDieParam = 2059;  // 8 words
inline constexpr int32_t CurrentBinFull = 2067;
inline constexpr int32_t NextDie2 = 2068;       // 4 words
inline constexpr int32_t NextDieTableA = 2072;  // 4 columns
inline constexpr int32_t NextDieTableACount = 4120;
inline constexpr int32_t Reserved4121 = 4121;
inline constexpr int32_t NextDieTableB = 4122;  // 4 columns
inline constexpr int32_t NextDieTableBCount = 6170;
inline constexpr int32_t Reserved6171 = 6171;
inline constexpr int32_t NextBin = 6172;  // 8 words
inline constexpr int32_t NextBinReady = 6180;
inline constexpr int32_t Reserved6181 = 6181;
inline constexpr int32_t SortStatus = 6182;  // 14 words
inline constexpr int32_t AbortBinID = 6196;
inline constexpr int32_t NextIndexDieLoc = 6197;  // 2 words
inline constexpr int32_t NextIndexDieResult = 6199;
inline constexpr int32_t BTRefPosCount = 6200;
inline constexpr int32_t BTAlignResultCount = 6201;
inline constexpr int32_t BTAlignCalParameters = 6202;
inline constexpr int32_t BTAlignParameters = 6203;
inline constexpr int32_t BTRefPosTable = 6204;          // 3 columns
inline constexpr int32_t BTAlignResultTable = 7740;     // 3 columns
inline constexpr int32_t ChangeBinData = 9276;          // 4 words
inline constexpr int32_t CurrentPreloadBinData = 9280;  // 2 words
inline constexpr int32_t NextPreloadBinData = 9282;     // 2 words
inline constexpr int32_t TargetBinData = 9284;          // 2 words
inline constexpr int32_t TargetBinFrameTable = 9286;    // 2 columns
inline constexpr int32_t TargetBinFrameCount = 10310;
inline constexpr int32_t DiePitch = 10311;  // 2 words
inline constexpr int32_t ClearBinMiniDieCount = 10313;
inline constexpr int32_t DebugParameters = 10314;  // 6 words
inline constexpr int32_t PrescanDatas = 10320;     // 3 words
inline constexpr int32_t Reserved10323 = 10323;    // the last word

// Entry i of column c of a table that starts at word first.
constexpr int32_t Entry(int32_t first, int32_t column, int32_t i) {
    return first + Capacity * column + i;
}

// The fields in block order with their sizes; only used to name the field of a word in a failure
// message, and checked below to tile the block without gap or overlap.
struct Field {
    const char* name;
    int32_t first;
    int32_t count;
};

inline constexpr Field Fields[] = {
    {"VisionAddressInfo", 0, 4},
    {"VisionAddressTable", 4, 2048},
    {"VisionAddressCount", 2052, 1},
    {"Reserved2053", 2053, 1},
    {"NextDie", 2054, 4},
    {"NextDieReady", 2058, 1},
    {"NextDieParam", 2059, 8},
    {"CurrentBinFull", 2067, 1},
    {"NextDie2", 2068, 4},
    {"NextDieTableA", 2072, 2048},
    {"NextDieTableACount", 4120, 1},
    {"Reserved4121", 4121, 1},
    {"NextDieTableB", 4122, 2048},
    {"NextDieTableBCount", 6170, 1},
    {"Reserved6171", 6171, 1},
    {"NextBin", 6172, 8},
    {"NextBinReady", 6180, 1},
    {"Reserved6181", 6181, 1},
    {"SortStatus", 6182, 14},
    {"AbortBinID", 6196, 1},
    {"NextIndexDieLoc", 6197, 2},
    {"NextIndexDieResult", 6199, 1},
    {"BTRefPosCount", 6200, 1},
    {"BTAlignResultCount", 6201, 1},
    {"BTAlignCalParameters", 6202, 1},
    {"BTAlignParameters", 6203, 1},
    {"BTRefPosTable", 6204, 1536},
    {"BTAlignResultTable", 7740, 1536},
    {"ChangeBinData", 9276, 4},
    {"CurrentPreloadBinData", 9280, 2},
    {"NextPreloadBinData", 9282, 2},
    {"TargetBinData", 9284, 2},
    {"TargetBinFrameTable", 9286, 1024},
    {"TargetBinFrameCount", 10310, 1},
    {"DiePitch", 10311, 2},
    {"ClearBinMiniDieCount", 10313, 1},
    {"DebugParameters", 10314, 6},
    {"PrescanDatas", 10320, 3},
    {"Reserved10323", 10323, 1},
};

constexpr bool FieldsTileTheBlock() {
    int32_t next = 0;
    for (const Field& field : Fields) {
        if (field.first != next || field.count <= 0) {
            return false;
        }
        next += field.count;
    }
    return next == BlockWords;
}
static_assert(FieldsTileTheBlock(), "the field table must cover every word exactly once");

// Every named word above opens a row of the table.
constexpr bool OpensField(int32_t word) {
    for (const Field& field : Fields) {
        if (field.first == word) {
            return true;
        }
    }
    return false;
}
static_assert(OpensField(VisionAddressInfo) && OpensField(VisionAddressTable) &&
                  OpensField(VisionAddressCount) && OpensField(Reserved2053) &&
                  OpensField(NextDie) && OpensField(NextDieReady) && OpensField(NextDieParam) &&
                  OpensField(CurrentBinFull) && OpensField(NextDie2) && OpensField(NextDieTableA) &&
                  OpensField(NextDieTableACount) && OpensField(Reserved4121) &&
                  OpensField(NextDieTableB) && OpensField(NextDieTableBCount) &&
                  OpensField(Reserved6171) && OpensField(NextBin) && OpensField(NextBinReady) &&
                  OpensField(Reserved6181) && OpensField(SortStatus) && OpensField(AbortBinID) &&
                  OpensField(NextIndexDieLoc) && OpensField(NextIndexDieResult) &&
                  OpensField(BTRefPosCount) && OpensField(BTAlignResultCount) &&
                  OpensField(BTAlignCalParameters) && OpensField(BTAlignParameters) &&
                  OpensField(BTRefPosTable) && OpensField(BTAlignResultTable) &&
                  OpensField(ChangeBinData) && OpensField(CurrentPreloadBinData) &&
                  OpensField(NextPreloadBinData) && OpensField(TargetBinData) &&
                  OpensField(TargetBinFrameTable) && OpensField(TargetBinFrameCount) &&
                  OpensField(DiePitch) && OpensField(ClearBinMiniDieCount) &&
                  OpensField(DebugParameters) && OpensField(PrescanDatas) &&
                  OpensField(Reserved10323),
              "every named word must open a field of the table");

}  // namespace vekps::test::words

#endif  // VEKPSLINK_TESTS_EXCHANGE_BLOCK_WORDS_H
