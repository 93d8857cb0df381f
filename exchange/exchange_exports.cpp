// The thirty exported setters and getters. Each is a thin wrapper over the link object that
// reaches the data block only through the access layer; every one returns 0.
#include "exchange/data_access.h"
#include "exchange/exchange_journal.h"
#include "vekpslink.h"

namespace {

using vekps::DataBlock;
using vekps::serverLink;
using vekps::ServerLink;
using vekps::TableCapacity;
using vekps::journal::CallOrdinal;
namespace access = vekps::access;
namespace journaled = vekps::exchange_journal;

// A path server sizes its arrays by the public capacity, and the library copies up to its own:
// the two must be the same number, or a full table would be read past the caller's arrays.
static_assert(VEKPSLINK_TABLE_CAPACITY == TableCapacity);

// Entries 0 to min(count, TableCapacity) - 1; nothing when count is 0 or below, so the arrays
// are read (or written) only as far as that.
inline int32_t EntriesFor(int32_t count) {
    return count < TableCapacity ? count : TableCapacity;
}

}  // namespace

extern "C" {

// ---- Die exchange

VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextDie(
    int32_t nextDieWord0, int32_t nextDieWord1, int32_t nextDieWord2, int32_t nextDieWord3,
    int32_t nextDieParam0, int32_t nextDieParam3, int32_t nextDieParam4, int32_t nextDieParam1,
    int32_t nextDieParam2, int32_t nextDieParam7, int32_t nextDieParam5, int32_t nextDieParam6,
    int32_t tableACount, const int32_t* tableAColumn0, const int32_t* tableAColumn1,
    const int32_t* tableAColumn2, const int32_t* tableAColumn3, int32_t tableBCount,
    const int32_t* tableBColumn0, const int32_t* tableBColumn1, const int32_t* tableBColumn2,
    const int32_t* tableBColumn3) {
    ServerLink& link = serverLink;
    DataBlock* const block = access::MappedBlock(link);
    if (block == nullptr) {
        return 0;
    }
    link.WriteNextDie({nextDieWord0, nextDieWord1, nextDieWord2, nextDieWord3});
    // The parameter words reach the block in this order; the system controller may watch it.
    link.WriteNextDieParam0(nextDieParam0);
    link.WriteNextDieParam1(nextDieParam1);
    link.WriteNextDieParam2(nextDieParam2);
    link.WriteNextDieParam3(nextDieParam3);
    link.WriteNextDieParam4(nextDieParam4);
    link.WriteNextDieParam7(nextDieParam7);
    link.WriteNextDieParam5(nextDieParam5);
    link.WriteNextDieParam6(nextDieParam6);

    link.WriteNextDieTableACount(tableACount);
    access::WriteEntries(block->NextDieTableA, EntriesFor(tableACount),
                         {tableAColumn0, tableAColumn1, tableAColumn2, tableAColumn3});
    link.WriteNextDieTableBCount(tableBCount);
    access::WriteEntries(block->NextDieTableB, EntriesFor(tableBCount),
                         {tableBColumn0, tableBColumn1, tableBColumn2, tableBColumn3});
    // Last: the system controller reads the record only once it sees this word.
    link.WriteNextDieReady(1);
    if (journaled::On()) [[unlikely]] {
        return journaled::NextDie(
            {nextDieWord0, nextDieWord1, nextDieWord2, nextDieWord3},
            {nextDieParam0, nextDieParam1, nextDieParam2, nextDieParam3, nextDieParam4,
             nextDieParam5, nextDieParam6, nextDieParam7},
            tableACount, {tableAColumn0, tableAColumn1, tableAColumn2, tableAColumn3}, tableBCount,
            {tableBColumn0, tableBColumn1, tableBColumn2, tableBColumn3});
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextDie2(int32_t nextDie2Word1, int32_t nextDie2Word2,
                                                 int32_t nextDie2Word3) {
    // No argument supplies word 0; it gets 0 so the record is written whole, the same every time.
    serverLink.WriteNextDie2({0, nextDie2Word1, nextDie2Word2, nextDie2Word3});
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetNextDie2>(nextDie2Word1, nextDie2Word2,
                                                          nextDie2Word3);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextIndexDieLoc(int32_t nextIndexDieLoc0,
                                                        int32_t nextIndexDieLoc1) {
    serverLink.WriteNextIndexDieLoc(nextIndexDieLoc0, nextIndexDieLoc1);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetNextIndexDieLoc>(nextIndexDieLoc0,
                                                                 nextIndexDieLoc1);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetNextIndexDieResule(int32_t* nextIndexDieResult) {
    serverLink.ReadNextIndexDieResult(nextIndexDieResult);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetNextIndexDieResule>(*nextIndexDieResult);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL
GetVisionAddressResult(int32_t* addressCount, int32_t* addressInfo0, int32_t* addressInfo1,
                       int32_t* addressInfo2, int32_t* addressInfo3, int32_t* addressColumn0,
                       int32_t* addressColumn1, int32_t* addressColumn2, int32_t* addressColumn3) {
    ServerLink& link = serverLink;
    DataBlock* const block = access::MappedBlock(link);
    if (block == nullptr) {
        return 0;
    }
    link.ReadVisionAddressInfoPair(addressInfo0, addressInfo1);
    link.ReadVisionAddressInfo2(addressInfo2);
    link.ReadVisionAddressInfo3(addressInfo3);
    int32_t count = 0;
    link.ReadVisionAddressCount(&count);
    *addressCount = count;
    if (count > 0) {
        // The count comes from the other process and is reported as it stands, but the caller's
        // arrays have room for the table only: nothing is written at index TableCapacity or
        // beyond. The bound is the caller's word, read again before each entry.
        access::ReadEntries(block->VisionAddressTable, addressCount,
                            {addressColumn0, addressColumn1, addressColumn2, addressColumn3});
    }
    if (journaled::On()) [[unlikely]] {
        return journaled::VisionAddressResult(
            addressCount, {*addressInfo0, *addressInfo1, *addressInfo2, *addressInfo3},
            {addressColumn0, addressColumn1, addressColumn2, addressColumn3});
    }
    return 0;
}

// ---- Sort and bin exchange

VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextBin(int32_t nextBinWord0, int32_t nextBinWord1,
                                                int32_t nextBinWord2, int32_t nextBinWord3,
                                                int32_t nextBinWord4, int32_t nextBinWord5) {
    ServerLink& link = serverLink;
    if (!link.DataBlockMapped()) {
        return 0;
    }
    // Words 6 and 7 have no argument; they get 0 so the record is written whole.
    link.WriteNextBin(
        {nextBinWord0, nextBinWord1, nextBinWord2, nextBinWord3, nextBinWord4, nextBinWord5, 0, 0});
    // Last: the system controller reads the record only once it sees this word.
    link.WriteNextBinReady(1);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetNextBin>(nextBinWord0, nextBinWord1, nextBinWord2,
                                                         nextBinWord3, nextBinWord4, nextBinWord5);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetCurrentBinFull(int32_t currentBinFull) {
    serverLink.WriteCurrentBinFull(currentBinFull);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetCurrentBinFull>(currentBinFull);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetSortStatus(int32_t* sortStatus0, int32_t* sortStatus4,
                                                   int32_t* sortStatus5, int32_t* sortStatus6,
                                                   int32_t* sortStatus7, int32_t* sortStatus12) {
    int32_t record[14];
    if (serverLink.ReadSortStatus(record) == 0) {
        return 0;
    }
    *sortStatus0 = record[0];
    *sortStatus4 = record[4];
    *sortStatus5 = record[5];
    *sortStatus6 = record[6];
    *sortStatus7 = record[7];
    *sortStatus12 = record[12];
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetSortStatus>(record[0], record[4], record[5],
                                                            record[6], record[7], record[12]);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetAbortBinID(int32_t* abortBinID) {
    serverLink.ReadAbortBinID(abortBinID);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetAbortBinID>(*abortBinID);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetChangeBinData(int32_t changeBinData0,
                                                      int32_t changeBinData1,
                                                      int32_t changeBinData2,
                                                      int32_t changeBinData3) {
    serverLink.WriteChangeBinData(changeBinData0, changeBinData1, changeBinData2, changeBinData3);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetChangeBinData>(changeBinData0, changeBinData1,
                                                               changeBinData2, changeBinData3);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetChangeBinData(int32_t* changeBinData0,
                                                      int32_t* changeBinData1,
                                                      int32_t* changeBinData2,
                                                      int32_t* changeBinData3) {
    serverLink.ReadChangeBinData(changeBinData0, changeBinData1, changeBinData2, changeBinData3);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetChangeBinData>(*changeBinData0, *changeBinData1,
                                                               *changeBinData2, *changeBinData3);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetTargetBinData(int32_t* targetBinData0,
                                                      int32_t* targetBinData1) {
    serverLink.ReadTargetBinData(targetBinData0, targetBinData1);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetTargetBinData>(*targetBinData0, *targetBinData1);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetTargetBinFrameList(int32_t frameCount,
                                                           const int32_t* frameColumn0,
                                                           const int32_t* frameColumn1) {
    ServerLink& link = serverLink;
    DataBlock* const block = access::MappedBlock(link);
    if (block == nullptr) {
        return 0;
    }
    // The count first: each entry is bounded by the count that the block holds.
    link.WriteTargetBinFrameCount(frameCount);
    if (journaled::On()) [[unlikely]] {
        return journaled::TargetBinFrameEntries(block, frameCount, EntriesFor(frameCount),
                                                {frameColumn0, frameColumn1});
        return 0;
    }
    access::WriteEntriesBelow(block->TargetBinFrameCount, block->TargetBinFrameTable,
                              EntriesFor(frameCount), {frameColumn0, frameColumn1});
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetClearBinMiniDieCount(int32_t* clearBinMiniDieCount) {
    serverLink.ReadClearBinMiniDieCount(clearBinMiniDieCount);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetClearBinMiniDieCount>(*clearBinMiniDieCount);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetCurrentPreloadBinData(int32_t currentPreloadBinData0,
                                                              int32_t currentPreloadBinData1) {
    serverLink.WriteCurrentPreloadBinData(currentPreloadBinData0, currentPreloadBinData1);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetCurrentPreloadBinData>(currentPreloadBinData0,
                                                                       currentPreloadBinData1);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetCurrentPreloadBinData(int32_t* currentPreloadBinData0,
                                                              int32_t* currentPreloadBinData1) {
    serverLink.ReadCurrentPreloadBinData(currentPreloadBinData0, currentPreloadBinData1);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetCurrentPreloadBinData>(*currentPreloadBinData0,
                                                                       *currentPreloadBinData1);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetNextPreloadBinData(int32_t nextPreloadBinData0,
                                                           int32_t nextPreloadBinData1) {
    serverLink.WriteNextPreloadBinData(nextPreloadBinData0, nextPreloadBinData1);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetNextPreloadBinData>(nextPreloadBinData0,
                                                                    nextPreloadBinData1);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetNextPreloadBinData(int32_t* nextPreloadBinData0,
                                                           int32_t* nextPreloadBinData1) {
    serverLink.ReadNextPreloadBinData(nextPreloadBinData0, nextPreloadBinData1);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetNextPreloadBinData>(*nextPreloadBinData0,
                                                                    *nextPreloadBinData1);
    }
    return 0;
}

// ---- Bin-table alignment exchange

VEKPSLINK_API int32_t VEKPSLINK_CALL SetBTVisionAlignRefPos(int32_t refPosCount,
                                                            const int32_t* refPosColumn0,
                                                            const int32_t* refPosColumn1,
                                                            const int32_t* refPosColumn2) {
    ServerLink& link = serverLink;
    DataBlock* const block = access::MappedBlock(link);
    if (block == nullptr) {
        return 0;
    }
    // The count first: each entry is bounded by the count that the block holds.
    link.WriteBTRefPosCount(refPosCount);
    if (journaled::On()) [[unlikely]] {
        return journaled::BTRefPosEntries(block, refPosCount, EntriesFor(refPosCount),
                                          {refPosColumn0, refPosColumn1, refPosColumn2});
    }
    access::WriteEntriesBelow(block->BTRefPosCount, block->BTRefPosTable, EntriesFor(refPosCount),
                              {refPosColumn0, refPosColumn1, refPosColumn2});
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetBTVisionAlignResult(int32_t* resultCount,
                                                            int32_t* resultColumn0,
                                                            int32_t* resultColumn1,
                                                            int32_t* resultColumn2) {
    ServerLink& link = serverLink;
    DataBlock* const block = access::MappedBlock(link);
    if (block == nullptr) {
        return 0;
    }
    int32_t count = 0;
    link.ReadBTAlignResultCount(&count);
    *resultCount = count;
    if (count > 0) {
        // As for the vision addresses: the count is reported as it stands, but nothing is
        // written at index TableCapacity or beyond. An entry at or above the count that the
        // block holds when it is read comes back as zeros.
        access::ReadEntriesBelow(block->BTAlignResultCount, block->BTAlignResultTable, resultCount,
                                 {resultColumn0, resultColumn1, resultColumn2});
    }
    if (journaled::On()) [[unlikely]] {
        return journaled::BTAlignResult(resultCount, {resultColumn0, resultColumn1, resultColumn2});
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetBTAlignCalParameters(int32_t calParameters) {
    serverLink.WriteBTAlignCalParameters(calParameters);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetBTAlignCalParameters>(calParameters);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetBTAlignCalParameters(int32_t* calParameters) {
    serverLink.ReadBTAlignCalParameters(calParameters);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetBTAlignCalParameters>(*calParameters);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetBTAlignParameters(int32_t alignParameters) {
    serverLink.WriteBTAlignParameters(alignParameters);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetBTAlignParameters>(alignParameters);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetBTAlignParameters(int32_t* alignParameters) {
    serverLink.ReadBTAlignParameters(alignParameters);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetBTAlignParameters>(*alignParameters);
    }
    return 0;
}

// ---- Settings exchange

VEKPSLINK_API int32_t VEKPSLINK_CALL SetDiePitch(int32_t diePitch0, int32_t diePitch1) {
    serverLink.WriteDiePitch(diePitch0, diePitch1);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetDiePitch>(diePitch0, diePitch1);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetDiePitch(int32_t* diePitch0, int32_t* diePitch1) {
    serverLink.ReadDiePitch(diePitch0, diePitch1);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetDiePitch>(*diePitch0, *diePitch1);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL
SetDebugParameters(int32_t debugParameter0, int32_t debugParameter1, int32_t debugParameter2,
                   int32_t debugParameter3, int32_t debugParameter4, int32_t debugParameter5) {
    serverLink.WriteDebugParameters({debugParameter0, debugParameter1, debugParameter2,
                                     debugParameter3, debugParameter4, debugParameter5});
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetDebugParameters>(debugParameter0, debugParameter1,
                                                                 debugParameter2, debugParameter3,
                                                                 debugParameter4, debugParameter5);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL
GetDebugParameters(int32_t* debugParameter0, int32_t* debugParameter1, int32_t* debugParameter2,
                   int32_t* debugParameter3, int32_t* debugParameter4, int32_t* debugParameter5) {
    serverLink.ReadDebugParameters(debugParameter0, debugParameter1, debugParameter2,
                                   debugParameter3, debugParameter4, debugParameter5);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetDebugParameters>(
            *debugParameter0, *debugParameter1, *debugParameter2, *debugParameter3,
            *debugParameter4, *debugParameter5);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL SetPrescanDatas(int32_t prescanData0, int32_t prescanData1,
                                                     int32_t prescanData2) {
    serverLink.WritePrescanDatas(prescanData0, prescanData1, prescanData2);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::SetPrescanDatas>(prescanData0, prescanData1,
                                                              prescanData2);
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL GetPrescanDatas(int32_t* prescanData0, int32_t* prescanData1,
                                                     int32_t* prescanData2) {
    serverLink.ReadPrescanDatas(prescanData0, prescanData1, prescanData2);
    if (journaled::On()) [[unlikely]] {
        return journaled::Words<CallOrdinal::GetPrescanDatas>(*prescanData0, *prescanData1,
                                                              *prescanData2);
    }
    return 0;
}

}  // extern "C"
