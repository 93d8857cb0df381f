#include "link/server_link.h"

#include "link/data_block.h"

namespace vekps {

// Constant-initialised, so it is a complete, closed link before any code of the library runs.
constinit ServerLink serverLink;

int32_t ServerLink::Init() {
    // Open releases whatever the link held (through the virtual Close, so the data block too).
    if (Open(ControlMemoryName, PsToSysEventName, SysToPsEventName) == 0) {
        return 0;
    }
    void* mappedData = dataBlock;
    dataMemory = OpenOrCreateSharedMemory(DataMemoryName, DataBlockSize, &mappedData);
    dataBlock = static_cast<DataBlock*>(mappedData);
    if (!HoldsHandle(dataMemory) || dataBlock == nullptr) {
        DiagnosticPrint(SharedMemoryFailedMessage, DataMemoryName);
        Close();
        return 0;
    }
    return 1;
}

void ServerLink::Close() {
    CommandChannel::Close();
    ReleaseHandleField(dataMemory);
    dataBlock = nullptr;
}

}  // namespace vekps
