// control_block.h: the link's fixed format as both processes see it: the names of the four
// real-time objects and the 16-byte control block.
//
// This header depends on nothing else of the library, so that a system controller, or a tool
// that plays one, can take the format from here without the path server's link code.
#ifndef VEKPSLINK_LINK_CONTROL_BLOCK_H
#define VEKPSLINK_LINK_CONTROL_BLOCK_H

#include <cstddef>
#include <cstdint>

namespace vekps {

// The names of the four real-time objects; the system controller opens the same ones.
inline constexpr const char* ControlMemoryName = "VEK_PS_SHM";
inline constexpr const char* PsToSysEventName = "VEK_PS_TO_SYS_EVENT";
inline constexpr const char* SysToPsEventName = "VEK_SYS_TO_PS_EVENT";
inline constexpr const char* DataMemoryName = "VEK_DATA_PS_SHM";

// The 16-byte control shared memory, four words in the processor's little-endian order.
struct ControlBlock {
    int32_t ControllerWord0;  // the system controller's own; the path server never touches it
    int32_t ControllerWord1;  // the system controller's own; the path server never touches it
    int32_t CommandCode;      // written by the system controller, read by CheckCommand
    int32_t EchoCode;         // written by EchoCommand, read by the system controller
};
static_assert(sizeof(ControlBlock) == 16);
static_assert(offsetof(ControlBlock, CommandCode) == 8);
static_assert(offsetof(ControlBlock, EchoCode) == 12);

inline constexpr uint32_t ControlBlockSize = sizeof(ControlBlock);

}  // namespace vekps

#endif  // VEKPSLINK_LINK_CONTROL_BLOCK_H
