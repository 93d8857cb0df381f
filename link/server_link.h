// server_link.h: the whole link, the command channel plus the data block.
//
// The library holds exactly one ServerLink, serverLink, in static storage. Nothing is opened
// until the path server calls Init, and nothing is closed when the library is unloaded.
#ifndef VEKPSLINK_LINK_SERVER_LINK_H
#define VEKPSLINK_LINK_SERVER_LINK_H

#include <cstdint>

#include "link/command_channel.h"

namespace vekps {

struct DataBlock;

class ServerLink : public CommandChannel {
  public:
    constexpr ServerLink() = default;
    // Not virtual, and closes nothing (see CommandChannel).
    ~ServerLink() {}

    // Opens the command channel, then opens or creates the data block and zero-fills it.
    // Returns 1 when the whole link is open; on a failure reports, closes the whole link and
    // returns 0.
    int32_t Init();
    // Closes the command channel, then releases the data block.
    void Close() override;

    // The mapped guard of the access layer: the link holds the data block.
    bool DataBlockMapped() const { return dataMemory != nullptr && dataBlock != nullptr; }

    // ---- The access layer: one operation per field, record or table entry of the data block.
    // Each applies the mapped guard first and returns 1 when it has read or written the block,
    // 0 when the guard failed or the index was refused. Outputs are the caller's words. The
    // definitions are inline, in exchange/data_access.h.

    inline int32_t ReadVisionAddressInfoPair(int32_t* info0, int32_t* info1);
    inline int32_t ReadVisionAddressInfo2(int32_t* info2);
    inline int32_t ReadVisionAddressInfo3(int32_t* info3);
    inline int32_t ReadVisionAddressCount(int32_t* count);
    inline int32_t ReadVisionAddressTableEntry(int32_t index, int32_t* column0, int32_t* column1,
                                               int32_t* column2, int32_t* column3);

    inline int32_t WriteNextDie(const int32_t (&record)[4]);
    inline int32_t WriteNextDieReady(int32_t value);
    inline int32_t WriteNextDieParam0(int32_t value);
    inline int32_t WriteNextDieParam1(int32_t value);
    inline int32_t WriteNextDieParam2(int32_t value);
    inline int32_t WriteNextDieParam3(int32_t value);
    inline int32_t WriteNextDieParam4(int32_t value);
    inline int32_t WriteNextDieParam5(int32_t value);
    inline int32_t WriteNextDieParam6(int32_t value);
    inline int32_t WriteNextDieParam7(int32_t value);
    inline int32_t WriteCurrentBinFull(int32_t value);
    inline int32_t WriteNextDie2(const int32_t (&record)[4]);
    inline int32_t WriteNextDieTableACount(int32_t count);
    inline int32_t WriteNextDieTableAEntry(int32_t index, int32_t column0, int32_t column1,
                                           int32_t column2, int32_t column3);
    inline int32_t WriteNextDieTableBCount(int32_t count);
    inline int32_t WriteNextDieTableBEntry(int32_t index, int32_t column0, int32_t column1,
                                           int32_t column2, int32_t column3);

    inline int32_t WriteNextBin(const int32_t (&record)[8]);
    inline int32_t WriteNextBinReady(int32_t value);
    inline int32_t ReadSortStatus(int32_t (&record)[14]);
    inline int32_t ReadAbortBinID(int32_t* abortBinID);
    inline int32_t WriteNextIndexDieLoc(int32_t loc0, int32_t loc1);
    inline int32_t ReadNextIndexDieResult(int32_t* result);

    inline int32_t WriteBTRefPosCount(int32_t count);
    inline int32_t ReadBTAlignResultCount(int32_t* count);
    inline int32_t WriteBTAlignCalParameters(int32_t value);
    inline int32_t ReadBTAlignCalParameters(int32_t* value);
    inline int32_t WriteBTAlignParameters(int32_t value);
    inline int32_t ReadBTAlignParameters(int32_t* value);
    inline int32_t WriteBTRefPosTableEntry(int32_t index, int32_t column0, int32_t column1,
                                           int32_t column2);
    inline int32_t ReadBTAlignResultTableEntry(int32_t index, int32_t* column0, int32_t* column1,
                                               int32_t* column2);

    inline int32_t WriteChangeBinData(int32_t data0, int32_t data1, int32_t data2, int32_t data3);
    inline int32_t ReadChangeBinData(int32_t* data0, int32_t* data1, int32_t* data2,
                                     int32_t* data3);
    inline int32_t WriteCurrentPreloadBinData(int32_t data0, int32_t data1);
    inline int32_t ReadCurrentPreloadBinData(int32_t* data0, int32_t* data1);
    inline int32_t WriteNextPreloadBinData(int32_t data0, int32_t data1);
    inline int32_t ReadNextPreloadBinData(int32_t* data0, int32_t* data1);
    inline int32_t ReadTargetBinData(int32_t* data0, int32_t* data1);
    inline int32_t WriteTargetBinFrameCount(int32_t count);
    inline int32_t WriteTargetBinFrameTableEntry(int32_t index, int32_t column0, int32_t column1);

    inline int32_t WriteDiePitch(int32_t pitch0, int32_t pitch1);
    inline int32_t ReadDiePitch(int32_t* pitch0, int32_t* pitch1);
    inline int32_t ReadClearBinMiniDieCount(int32_t* count);
    inline int32_t WriteDebugParameters(const int32_t (&parameters)[6]);
    inline int32_t ReadDebugParameters(int32_t* parameter0, int32_t* parameter1,
                                       int32_t* parameter2, int32_t* parameter3,
                                       int32_t* parameter4, int32_t* parameter5);
    inline int32_t WritePrescanDatas(int32_t data0, int32_t data1, int32_t data2);
    inline int32_t ReadPrescanDatas(int32_t* data0, int32_t* data1, int32_t* data2);

    Handle dataMemory = nullptr;     // the data shared memory
    DataBlock* dataBlock = nullptr;  // where it is mapped; null when it is not
};

// The library's one link object.
extern ServerLink serverLink;

}  // namespace vekps

#endif  // VEKPSLINK_LINK_SERVER_LINK_H
