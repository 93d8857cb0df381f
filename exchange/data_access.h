// data_access.h: the access layer, the only code that addresses the data block.
//
// One small operation of ServerLink per field, record or table entry. Each first applies the
// mapped guard: while the link holds no data block nothing is read or written, outputs keep what
// they held, and the result is 0. Words are loaded and stored one at a time in ascending word
// order (column 0 first within an entry), each as one 32-bit access (link/shared_word.h). The
// operations are inline so that the exported functions copy whole tables without a call per
// word.
//
// Beside them, the runs: the functions that move whole tables apply the guard and take the block
// pointer once per call (MappedBlock), then move a run of entries. A run moves exactly the words
// that the per-entry operations would, in the same order and under the same count rule; it only
// leaves out what those repeat for every entry and the optimiser cannot remove (every shared
// access is atomic, so the guard and the block pointer are loaded again around each one). The
// library takes no locks and its calls are not serialised, so the guard cannot change within a
// call that it lets through.
#ifndef VEKPSLINK_EXCHANGE_DATA_ACCESS_H
#define VEKPSLINK_EXCHANGE_DATA_ACCESS_H

#include <cstddef>
#include <utility>

#include "link/data_block.h"
#include "link/server_link.h"
#include "link/shared_word.h"

namespace vekps {
namespace access {

// Every table holds entries 0 to TableCapacity - 1 and no more.
inline bool InTable(int32_t index) {
    return index >= 0 && index < TableCapacity;
}

template <std::size_t N>
inline void StoreAll(int32_t (&field)[N], const int32_t (&values)[N]) {
    for (std::size_t k = 0; k < N; ++k) {
        StoreWord(field[k], values[k]);
    }
}

// Calls f(0), f(1), ... f(Columns - 1) in that order, spelled out rather than looped, so that
// a run keeps every column's pointer in a register instead of reloading it for every entry.
template <std::size_t Columns, typename F>
inline void ForEachColumn(F f) {
    [&]<std::size_t... C>(std::index_sequence<C...>) {
        (f(C), ...);  // a comma fold runs left to right
    }
    (std::make_index_sequence<Columns>{});
}

// The data block, or null while the link holds none: the mapped guard, applied once.
inline DataBlock* MappedBlock(const ServerLink& link) {
    return link.DataBlockMapped() ? link.dataBlock : nullptr;
}

// Stores entries 0 to count - 1 (count at most TableCapacity), column 0 first within an entry,
// from one array per column.
template <std::size_t Columns>
inline void WriteEntries(int32_t (&table)[Columns][TableCapacity], int32_t count,
                         const int32_t* const (&columns)[Columns]) {
    for (int32_t i = 0; i < count; ++i) {
        const auto e = static_cast<std::size_t>(i);
        ForEachColumn<Columns>([&](std::size_t c) { StoreWord(table[c][e], columns[c][e]); });
    }
}

// As WriteEntries, for a table bounded by a count word of the block: an entry is stored only
// while its index is below that word as the block holds it at that moment, read again for every
// entry since the other process may change it.
// `stored(i)` is told of each entry stored, in order: the journal's way to record exactly those
// (a no-op, and no code, otherwise).
struct NoneTold {
    void operator()(int32_t) const {}
};
template <std::size_t Columns, typename Told = NoneTold>
inline void WriteEntriesBelow(int32_t& countWord, int32_t (&table)[Columns][TableCapacity],
                              int32_t count, const int32_t* const (&columns)[Columns],
                              Told stored = {}) {
    for (int32_t i = 0; i < count; ++i) {
        if (i >= LoadWord(countWord)) {
            continue;
        }
        const auto e = static_cast<std::size_t>(i);
        ForEachColumn<Columns>([&](std::size_t c) { StoreWord(table[c][e], columns[c][e]); });
        stored(i);
    }
}

// Loads entries from 0 on into one array per column while the index is below *bound and below
// TableCapacity. The bound is the caller's word, read again before each entry.
template <std::size_t Columns>
inline void ReadEntries(int32_t (&table)[Columns][TableCapacity], const int32_t* bound,
                        int32_t* const (&columns)[Columns]) {
    for (int32_t i = 0; i < *bound && i < TableCapacity; ++i) {
        const auto e = static_cast<std::size_t>(i);
        ForEachColumn<Columns>([&](std::size_t c) { columns[c][e] = LoadWord(table[c][e]); });
    }
}

// As ReadEntries, for a table bounded by a count word of the block: an entry at or above that
// word as the block holds it when the entry is read comes back as zeros.
template <std::size_t Columns>
inline void ReadEntriesBelow(int32_t& countWord, int32_t (&table)[Columns][TableCapacity],
                             const int32_t* bound, int32_t* const (&columns)[Columns]) {
    for (int32_t i = 0; i < *bound && i < TableCapacity; ++i) {
        const auto e = static_cast<std::size_t>(i);
        const bool held = i < LoadWord(countWord);
        ForEachColumn<Columns>(
            [&](std::size_t c) { columns[c][e] = held ? LoadWord(table[c][e]) : 0; });
    }
}

}  // namespace access

// ---- Vision address results

inline int32_t ServerLink::ReadVisionAddressInfoPair(int32_t* info0, int32_t* info1) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *info0 = LoadWord(dataBlock->VisionAddressInfo[0]);
    *info1 = LoadWord(dataBlock->VisionAddressInfo[1]);
    return 1;
}

inline int32_t ServerLink::ReadVisionAddressInfo2(int32_t* info2) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *info2 = LoadWord(dataBlock->VisionAddressInfo[2]);
    return 1;
}

inline int32_t ServerLink::ReadVisionAddressInfo3(int32_t* info3) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *info3 = LoadWord(dataBlock->VisionAddressInfo[3]);
    return 1;
}

inline int32_t ServerLink::ReadVisionAddressCount(int32_t* count) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *count = LoadWord(dataBlock->VisionAddressCount);
    return 1;
}

// The count word is not consulted: any entry of the table can be read.
inline int32_t ServerLink::ReadVisionAddressTableEntry(int32_t index, int32_t* column0,
                                                       int32_t* column1, int32_t* column2,
                                                       int32_t* column3) {
    if (!DataBlockMapped()) {
        return 0;
    }
    if (!access::InTable(index)) {
        *column0 = *column1 = *column2 = *column3 = 0;
        return 0;
    }
    auto& table = dataBlock->VisionAddressTable;
    *column0 = LoadWord(table[0][index]);
    *column1 = LoadWord(table[1][index]);
    *column2 = LoadWord(table[2][index]);
    *column3 = LoadWord(table[3][index]);
    return 1;
}

// ---- Next die

inline int32_t ServerLink::WriteNextDie(const int32_t (&record)[4]) {
    if (!DataBlockMapped()) {
        return 0;
    }
    access::StoreAll(dataBlock->NextDie, record);
    return 1;
}

// Announces everything stored before it: release order.
inline int32_t ServerLink::WriteNextDieReady(int32_t value) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWordRelease(dataBlock->NextDieReady, value);
    return 1;
}

#define VEKPS_WRITE_NEXT_DIE_PARAM(k)                                \
    inline int32_t ServerLink::WriteNextDieParam##k(int32_t value) { \
        if (!DataBlockMapped()) {                                    \
            return 0;                                                \
        }                                                            \
        StoreWord(dataBlock->NextDieParam[k], value);                \
        return 1;                                                    \
    }
VEKPS_WRITE_NEXT_DIE_PARAM(0)
VEKPS_WRITE_NEXT_DIE_PARAM(1)
VEKPS_WRITE_NEXT_DIE_PARAM(2)
VEKPS_WRITE_NEXT_DIE_PARAM(3)
VEKPS_WRITE_NEXT_DIE_PARAM(4)
VEKPS_WRITE_NEXT_DIE_PARAM(5)
VEKPS_WRITE_NEXT_DIE_PARAM(6)
VEKPS_WRITE_NEXT_DIE_PARAM(7)
#undef VEKPS_WRITE_NEXT_DIE_PARAM

inline int32_t ServerLink::WriteCurrentBinFull(int32_t value) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWord(dataBlock->CurrentBinFull, value);
    return 1;
}

inline int32_t ServerLink::WriteNextDie2(const int32_t (&record)[4]) {
    if (!DataBlockMapped()) {
        return 0;
    }
    access::StoreAll(dataBlock->NextDie2, record);
    return 1;
}

inline int32_t ServerLink::WriteNextDieTableACount(int32_t count) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWord(dataBlock->NextDieTableACount, count);
    return 1;
}

// The count word is not consulted: any entry of the table can be written.
inline int32_t ServerLink::WriteNextDieTableAEntry(int32_t index, int32_t column0, int32_t column1,
                                                   int32_t column2, int32_t column3) {
    if (!DataBlockMapped() || !access::InTable(index)) {
        return 0;
    }
    auto& table = dataBlock->NextDieTableA;
    StoreWord(table[0][index], column0);
    StoreWord(table[1][index], column1);
    StoreWord(table[2][index], column2);
    StoreWord(table[3][index], column3);
    return 1;
}

inline int32_t ServerLink::WriteNextDieTableBCount(int32_t count) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWord(dataBlock->NextDieTableBCount, count);
    return 1;
}

inline int32_t ServerLink::WriteNextDieTableBEntry(int32_t index, int32_t column0, int32_t column1,
                                                   int32_t column2, int32_t column3) {
    if (!DataBlockMapped() || !access::InTable(index)) {
        return 0;
    }
    auto& table = dataBlock->NextDieTableB;
    StoreWord(table[0][index], column0);
    StoreWord(table[1][index], column1);
    StoreWord(table[2][index], column2);
    StoreWord(table[3][index], column3);
    return 1;
}

// ---- Next bin, sort status, index die

inline int32_t ServerLink::WriteNextBin(const int32_t (&record)[8]) {
    if (!DataBlockMapped()) {
        return 0;
    }
    access::StoreAll(dataBlock->NextBin, record);
    return 1;
}

// Announces the record stored before it: release order.
inline int32_t ServerLink::WriteNextBinReady(int32_t value) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWordRelease(dataBlock->NextBinReady, value);
    return 1;
}

// All fourteen words in one pass, so that what the caller picks comes from the same pass.
inline int32_t ServerLink::ReadSortStatus(int32_t (&record)[14]) {
    if (!DataBlockMapped()) {
        return 0;
    }
    for (std::size_t k = 0; k < 14; ++k) {
        record[k] = LoadWord(dataBlock->SortStatus[k]);
    }
    return 1;
}

inline int32_t ServerLink::ReadAbortBinID(int32_t* abortBinID) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *abortBinID = LoadWord(dataBlock->AbortBinID);
    return 1;
}

inline int32_t ServerLink::WriteNextIndexDieLoc(int32_t loc0, int32_t loc1) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWord(dataBlock->NextIndexDieLoc[0], loc0);
    StoreWord(dataBlock->NextIndexDieLoc[1], loc1);
    return 1;
}

inline int32_t ServerLink::ReadNextIndexDieResult(int32_t* result) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *result = LoadWord(dataBlock->NextIndexDieResult);
    return 1;
}

// ---- Bin-table alignment

inline int32_t ServerLink::WriteBTRefPosCount(int32_t count) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWord(dataBlock->BTRefPosCount, count);
    return 1;
}

inline int32_t ServerLink::ReadBTAlignResultCount(int32_t* count) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *count = LoadWord(dataBlock->BTAlignResultCount);
    return 1;
}

inline int32_t ServerLink::WriteBTAlignCalParameters(int32_t value) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWord(dataBlock->BTAlignCalParameters, value);
    return 1;
}

inline int32_t ServerLink::ReadBTAlignCalParameters(int32_t* value) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *value = LoadWord(dataBlock->BTAlignCalParameters);
    return 1;
}

inline int32_t ServerLink::WriteBTAlignParameters(int32_t value) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWord(dataBlock->BTAlignParameters, value);
    return 1;
}

inline int32_t ServerLink::ReadBTAlignParameters(int32_t* value) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *value = LoadWord(dataBlock->BTAlignParameters);
    return 1;
}

// Bounded by the count as the block holds it now, so the count must be stored first.
inline int32_t ServerLink::WriteBTRefPosTableEntry(int32_t index, int32_t column0, int32_t column1,
                                                   int32_t column2) {
    if (!DataBlockMapped() || !access::InTable(index) ||
        index >= LoadWord(dataBlock->BTRefPosCount)) {
        return 0;
    }
    auto& table = dataBlock->BTRefPosTable;
    StoreWord(table[0][index], column0);
    StoreWord(table[1][index], column1);
    StoreWord(table[2][index], column2);
    return 1;
}

// Bounded by the count as the block holds it now: the system controller may change it at any
// moment, and an entry at or above it reads as zeros.
inline int32_t ServerLink::ReadBTAlignResultTableEntry(int32_t index, int32_t* column0,
                                                       int32_t* column1, int32_t* column2) {
    if (!DataBlockMapped()) {
        return 0;
    }
    if (!access::InTable(index) || index >= LoadWord(dataBlock->BTAlignResultCount)) {
        *column0 = *column1 = *column2 = 0;
        return 0;
    }
    auto& table = dataBlock->BTAlignResultTable;
    *column0 = LoadWord(table[0][index]);
    *column1 = LoadWord(table[1][index]);
    *column2 = LoadWord(table[2][index]);
    return 1;
}

// ---- Bin bookkeeping

inline int32_t ServerLink::WriteChangeBinData(int32_t data0, int32_t data1, int32_t data2,
                                              int32_t data3) {
    if (!DataBlockMapped()) {
        return 0;
    }
    access::StoreAll(dataBlock->ChangeBinData, {data0, data1, data2, data3});
    return 1;
}

inline int32_t ServerLink::ReadChangeBinData(int32_t* data0, int32_t* data1, int32_t* data2,
                                             int32_t* data3) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *data0 = LoadWord(dataBlock->ChangeBinData[0]);
    *data1 = LoadWord(dataBlock->ChangeBinData[1]);
    *data2 = LoadWord(dataBlock->ChangeBinData[2]);
    *data3 = LoadWord(dataBlock->ChangeBinData[3]);
    return 1;
}

inline int32_t ServerLink::WriteCurrentPreloadBinData(int32_t data0, int32_t data1) {
    if (!DataBlockMapped()) {
        return 0;
    }
    access::StoreAll(dataBlock->CurrentPreloadBinData, {data0, data1});
    return 1;
}

inline int32_t ServerLink::ReadCurrentPreloadBinData(int32_t* data0, int32_t* data1) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *data0 = LoadWord(dataBlock->CurrentPreloadBinData[0]);
    *data1 = LoadWord(dataBlock->CurrentPreloadBinData[1]);
    return 1;
}

inline int32_t ServerLink::WriteNextPreloadBinData(int32_t data0, int32_t data1) {
    if (!DataBlockMapped()) {
        return 0;
    }
    access::StoreAll(dataBlock->NextPreloadBinData, {data0, data1});
    return 1;
}

inline int32_t ServerLink::ReadNextPreloadBinData(int32_t* data0, int32_t* data1) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *data0 = LoadWord(dataBlock->NextPreloadBinData[0]);
    *data1 = LoadWord(dataBlock->NextPreloadBinData[1]);
    return 1;
}

inline int32_t ServerLink::ReadTargetBinData(int32_t* data0, int32_t* data1) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *data0 = LoadWord(dataBlock->TargetBinData[0]);
    *data1 = LoadWord(dataBlock->TargetBinData[1]);
    return 1;
}

inline int32_t ServerLink::WriteTargetBinFrameCount(int32_t count) {
    if (!DataBlockMapped()) {
        return 0;
    }
    StoreWord(dataBlock->TargetBinFrameCount, count);
    return 1;
}

// Bounded by the count as the block holds it now, so the count must be stored first.
inline int32_t ServerLink::WriteTargetBinFrameTableEntry(int32_t index, int32_t column0,
                                                         int32_t column1) {
    if (!DataBlockMapped() || !access::InTable(index) ||
        index >= LoadWord(dataBlock->TargetBinFrameCount)) {
        return 0;
    }
    auto& table = dataBlock->TargetBinFrameTable;
    StoreWord(table[0][index], column0);
    StoreWord(table[1][index], column1);
    return 1;
}

// ---- Settings

inline int32_t ServerLink::WriteDiePitch(int32_t pitch0, int32_t pitch1) {
    if (!DataBlockMapped()) {
        return 0;
    }
    access::StoreAll(dataBlock->DiePitch, {pitch0, pitch1});
    return 1;
}

inline int32_t ServerLink::ReadDiePitch(int32_t* pitch0, int32_t* pitch1) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *pitch0 = LoadWord(dataBlock->DiePitch[0]);
    *pitch1 = LoadWord(dataBlock->DiePitch[1]);
    return 1;
}

inline int32_t ServerLink::ReadClearBinMiniDieCount(int32_t* count) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *count = LoadWord(dataBlock->ClearBinMiniDieCount);
    return 1;
}

inline int32_t ServerLink::WriteDebugParameters(const int32_t (&parameters)[6]) {
    if (!DataBlockMapped()) {
        return 0;
    }
    access::StoreAll(dataBlock->DebugParameters, parameters);
    return 1;
}

inline int32_t ServerLink::ReadDebugParameters(int32_t* parameter0, int32_t* parameter1,
                                               int32_t* parameter2, int32_t* parameter3,
                                               int32_t* parameter4, int32_t* parameter5) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *parameter0 = LoadWord(dataBlock->DebugParameters[0]);
    *parameter1 = LoadWord(dataBlock->DebugParameters[1]);
    *parameter2 = LoadWord(dataBlock->DebugParameters[2]);
    *parameter3 = LoadWord(dataBlock->DebugParameters[3]);
    *parameter4 = LoadWord(dataBlock->DebugParameters[4]);
    *parameter5 = LoadWord(dataBlock->DebugParameters[5]);
    return 1;
}

inline int32_t ServerLink::WritePrescanDatas(int32_t data0, int32_t data1, int32_t data2) {
    if (!DataBlockMapped()) {
        return 0;
    }
    access::StoreAll(dataBlock->PrescanDatas, {data0, data1, data2});
    return 1;
}

inline int32_t ServerLink::ReadPrescanDatas(int32_t* data0, int32_t* data1, int32_t* data2) {
    if (!DataBlockMapped()) {
        return 0;
    }
    *data0 = LoadWord(dataBlock->PrescanDatas[0]);
    *data1 = LoadWord(dataBlock->PrescanDatas[1]);
    *data2 = LoadWord(dataBlock->PrescanDatas[2]);
    return 1;
}

}  // namespace vekps

#endif  // VEKPSLINK_EXCHANGE_DATA_ACCESS_H
