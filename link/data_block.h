// data_block.h: the data shared memory (DataMemory, link/control_block.h), word by word.
//
// Both processes map this block; it is a fixed map of places where one side leaves values for
// the other. Every member is a 32-bit signed word or an array of them, in the processor's
// little-endian order; word w lies at byte offset 4 * w. Tables hold TableCapacity entries and
// are stored column by column ([column][entry]), each with one count word outside its columns.
// A reserved word keeps its place in the format and is never read or written by the library.
//
// PS->SYS: written by the path server through this library. SYS->PS: filled by the system
// controller, only read here. Both: written and read back through this library.
#ifndef VEKPSLINK_LINK_DATA_BLOCK_H
#define VEKPSLINK_LINK_DATA_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "link/control_block.h"

namespace vekps {

inline constexpr int32_t TableCapacity = 512;

struct DataBlock {
    int32_t VisionAddressInfo[4];                   // SYS->PS: GetVisionAddressResult
    int32_t VisionAddressTable[4][TableCapacity];   // SYS->PS: GetVisionAddressResult
    int32_t VisionAddressCount;                     // SYS->PS: GetVisionAddressResult
    int32_t Reserved2053;                           // reserved
    int32_t NextDie[4];                             // PS->SYS: SetNextDie
    int32_t NextDieReady;                           // PS->SYS: SetNextDie stores 1, last
    int32_t NextDieParam[8];                        // PS->SYS: SetNextDie
    int32_t CurrentBinFull;                         // PS->SYS: SetCurrentBinFull
    int32_t NextDie2[4];                            // PS->SYS: SetNextDie2
    int32_t NextDieTableA[4][TableCapacity];        // PS->SYS: SetNextDie
    int32_t NextDieTableACount;                     // PS->SYS: SetNextDie
    int32_t Reserved4121;                           // reserved
    int32_t NextDieTableB[4][TableCapacity];        // PS->SYS: SetNextDie
    int32_t NextDieTableBCount;                     // PS->SYS: SetNextDie
    int32_t Reserved6171;                           // reserved
    int32_t NextBin[8];                             // PS->SYS: SetNextBin
    int32_t NextBinReady;                           // PS->SYS: SetNextBin stores 1, last
    int32_t Reserved6181;                           // reserved
    int32_t SortStatus[14];                         // SYS->PS: GetSortStatus
    int32_t AbortBinID;                             // SYS->PS: GetAbortBinID
    int32_t NextIndexDieLoc[2];                     // PS->SYS: SetNextIndexDieLoc
    int32_t NextIndexDieResult;                     // SYS->PS: GetNextIndexDieResule
    int32_t BTRefPosCount;                          // PS->SYS: SetBTVisionAlignRefPos; bound
    int32_t BTAlignResultCount;                     // SYS->PS: GetBTVisionAlignResult
    int32_t BTAlignCalParameters;                   // both: Set/GetBTAlignCalParameters
    int32_t BTAlignParameters;                      // both: Set/GetBTAlignParameters
    int32_t BTRefPosTable[3][TableCapacity];        // PS->SYS: SetBTVisionAlignRefPos
    int32_t BTAlignResultTable[3][TableCapacity];   // SYS->PS: GetBTVisionAlignResult
    int32_t ChangeBinData[4];                       // both: Set/GetChangeBinData
    int32_t CurrentPreloadBinData[2];               // both: Set/GetCurrentPreloadBinData
    int32_t NextPreloadBinData[2];                  // both: Set/GetNextPreloadBinData
    int32_t TargetBinData[2];                       // SYS->PS: GetTargetBinData
    int32_t TargetBinFrameTable[2][TableCapacity];  // PS->SYS: SetTargetBinFrameList
    int32_t TargetBinFrameCount;                    // PS->SYS: SetTargetBinFrameList; bound
    int32_t DiePitch[2];                            // both: Set/GetDiePitch
    int32_t ClearBinMiniDieCount;                   // SYS->PS: GetClearBinMiniDieCount
    int32_t DebugParameters[6];                     // both: Set/GetDebugParameters
    int32_t PrescanDatas[3];                        // both: Set/GetPrescanDatas
    int32_t Reserved10323;                          // reserved; the last word of the block
};

// The layout is the format both processes rely on: every field at its word.
#define VEKPS_WORD(field, word) static_assert(offsetof(DataBlock, field) == 4 * (word), #field)
static_assert(std::is_standard_layout_v<DataBlock>);
static_assert(sizeof(DataBlock) == DataBlockSize && sizeof(DataBlock) == 4 * 10324);
VEKPS_WORD(VisionAddressInfo, 0);
VEKPS_WORD(VisionAddressTable, 4);
VEKPS_WORD(VisionAddressCount, 2052);
VEKPS_WORD(Reserved2053, 2053);
VEKPS_WORD(NextDie, 2054);
VEKPS_WORD(NextDieReady, 2058);
VEKPS_WORD(NextDieParam, 2059);
VEKPS_WORD(CurrentBinFull, 2067);
VEKPS_WORD(NextDie2, 2068);
VEKPS_WORD(NextDieTableA, 2072);
VEKPS_WORD(NextDieTableACount, 4120);
VEKPS_WORD(Reserved4121, 4121);
VEKPS_WORD(NextDieTableB, 4122);
VEKPS_WORD(NextDieTableBCount, 6170);
VEKPS_WORD(Reserved6171, 6171);
VEKPS_WORD(NextBin, 6172);
VEKPS_WORD(NextBinReady, 6180);
VEKPS_WORD(Reserved6181, 6181);
VEKPS_WORD(SortStatus, 6182);
VEKPS_WORD(AbortBinID, 6196);
VEKPS_WORD(NextIndexDieLoc, 6197);
VEKPS_WORD(NextIndexDieResult, 6199);
VEKPS_WORD(BTRefPosCount, 6200);
VEKPS_WORD(BTAlignResultCount, 6201);
VEKPS_WORD(BTAlignCalParameters, 6202);
VEKPS_WORD(BTAlignParameters, 6203);
VEKPS_WORD(BTRefPosTable, 6204);
VEKPS_WORD(BTAlignResultTable, 7740);
VEKPS_WORD(ChangeBinData, 9276);
VEKPS_WORD(CurrentPreloadBinData, 9280);
VEKPS_WORD(NextPreloadBinData, 9282);
VEKPS_WORD(TargetBinData, 9284);
VEKPS_WORD(TargetBinFrameTable, 9286);
VEKPS_WORD(TargetBinFrameCount, 10310);
VEKPS_WORD(DiePitch, 10311);
VEKPS_WORD(ClearBinMiniDieCount, 10313);
VEKPS_WORD(DebugParameters, 10314);
VEKPS_WORD(PrescanDatas, 10320);
VEKPS_WORD(Reserved10323, 10323);
#undef VEKPS_WORD

}  // namespace vekps

#endif  // VEKPSLINK_LINK_DATA_BLOCK_H
