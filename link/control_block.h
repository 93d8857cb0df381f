// control_block.h: the link's fixed format as both processes see it: the four real-time objects
// (their names, kinds and the sizes of both blocks) and the 16-byte control block.
//
// This header depends on nothing else of the library, so that a tool that plays the system
// controller can take the format from here without the path server's link code. A system
// controller written in C takes it from include/vekpslink/link_layout.h, which is generated from
// this header and exchange/field_table.h.
#ifndef VEKPSLINK_LINK_CONTROL_BLOCK_H
#define VEKPSLINK_LINK_CONTROL_BLOCK_H

#include <cstddef>
#include <cstdint>

namespace vekps {

enum class LinkObjectKind : uint8_t {
    SharedMemory,  // a named shared memory, mapped whole by both processes
    Event,         // a named manual-reset event
};

// One of the four named real-time objects; the system controller opens the same ones.
struct LinkObjectInfo {
    const char* symbol;   // its name in code, here and in the C layout header: "ControlMemory"
    const char* name;     // the name both processes open it by: "VEK_PS_SHM"
    LinkObjectKind kind;  // shared memory or event
    uint32_t size;        // a shared memory's bytes; 0 for an event, which the platform sizes
    const char* role;     // what it is to the link, for people
};

inline constexpr uint32_t ControlBlockSize = 16;
inline constexpr uint32_t DataBlockSize = 41296;

inline constexpr LinkObjectInfo ControlMemory = {"ControlMemory", "VEK_PS_SHM",
                                                 LinkObjectKind::SharedMemory, ControlBlockSize,
                                                 "the control block"};
inline constexpr LinkObjectInfo DataMemory = {
    "DataMemory", "VEK_DATA_PS_SHM", LinkObjectKind::SharedMemory, DataBlockSize, "the data block"};
inline constexpr LinkObjectInfo PsToSysEvent = {
    "PsToSysEvent", "VEK_PS_TO_SYS_EVENT", LinkObjectKind::Event, 0, "path server to controller"};
inline constexpr LinkObjectInfo SysToPsEvent = {
    "SysToPsEvent", "VEK_SYS_TO_PS_EVENT", LinkObjectKind::Event, 0, "controller to path server"};

// The four objects in the order in which tools list them: the two blocks, then the two events.
inline constexpr LinkObjectInfo LinkObjects[] = {ControlMemory, DataMemory, PsToSysEvent,
                                                 SysToPsEvent};

inline constexpr const char* ControlMemoryName = ControlMemory.name;
inline constexpr const char* DataMemoryName = DataMemory.name;
inline constexpr const char* PsToSysEventName = PsToSysEvent.name;
inline constexpr const char* SysToPsEventName = SysToPsEvent.name;

// The 16-byte control shared memory, four words in the processor's little-endian order.
struct ControlBlock {
    int32_t ControllerWord0;  // the system controller's own; the path server never touches it
    int32_t ControllerWord1;  // the system controller's own; the path server never touches it
    int32_t CommandCode;      // written by the system controller, read by CheckCommand
    int32_t EchoCode;         // written by EchoCommand, read by the system controller
};
static_assert(sizeof(ControlBlock) == ControlBlockSize);
static_assert(offsetof(ControlBlock, CommandCode) == 8);
static_assert(offsetof(ControlBlock, EchoCode) == 12);

}  // namespace vekps

#endif  // VEKPSLINK_LINK_CONTROL_BLOCK_H
