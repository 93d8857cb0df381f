// command_channel.h: the command and echo handshake between the system controller and the
// path server.
//
// The system controller writes a command code into the control block and signals one event;
// the path server, blocked in CheckCommand, takes the code, does its work, and answers with an
// echo code and the other event.
#ifndef VEKPSLINK_LINK_COMMAND_CHANNEL_H
#define VEKPSLINK_LINK_COMMAND_CHANNEL_H

#include <cstddef>
#include <cstdint>

#include "link/control_block.h"
#include "link/rt_objects.h"

namespace vekps {

// Owns the control block and the two events of the handshake. A handle field holds a handle,
// 0 (none) or the failure value that a failed step of Open leaves there; only a real handle is
// ever released.
class CommandChannel {
  public:
    constexpr CommandChannel() = default;
    // Not virtual, and closes nothing: the library does not close the link when it is unloaded.
    ~CommandChannel() {}
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    // Opens or creates the control block (zero-filled) and both events (reset). Anything the
    // channel holds is released first. Returns 1 when the channel is open; on a failure it
    // reports, closes through the virtual Close and returns 0.
    virtual int32_t Open(const char* controlMemoryName, const char* psToSysEventName,
                         const char* sysToPsEventName);
    // Releases whatever the channel holds; allowed in every state.
    virtual void Close();

    // Blocks until the system controller signals sysToPsEvent, then returns CommandCode.
    // Returns 0 at once while the channel is not open.
    int32_t CheckCommand();
    // Stores code in EchoCode, then signals psToSysEvent. Always returns 0.
    int32_t EchoCommand(int32_t code);

    // Opens the named shared memory or, when that fails, creates it with the given size; then
    // zero-fills its first size bytes and stores the address in *mapped. Returns the handle, or
    // the failure value with *mapped untouched. A region that the system says is mapped smaller
    // than size counts as failed: it is released and nothing is written to it.
    static Handle OpenOrCreateSharedMemory(const char* name, uint32_t size, void** mapped);
    static Handle OpenOrCreateSharedMemory(uint32_t desiredAccess, const char* name, uint32_t size,
                                           void** mapped);
    // Opens the named shared memory only: never creates it and never writes to it. Returns the
    // handle with the address in *mapped, or the failure value with *mapped untouched, also for
    // a region that the system says is mapped smaller than size. For the journal, an optional
    // object that only its recorder lays out (journal_layout.h).
    static Handle OpenExistingSharedMemory(const char* name, uint32_t size, void** mapped);
    // Opens the named event or, when that fails, creates it (manual reset, not signalled);
    // then resets it. Returns the handle or the failure value.
    static Handle OpenOrCreateEvent(const char* name);

    int32_t opened = 0;                    // 1 from a successful Open until Close
    Handle controlMemory = nullptr;        // the control shared memory
    ControlBlock* controlBlock = nullptr;  // where it is mapped; null when it is not
    Handle psToSysEvent = nullptr;         // set by the path server after each echo
    Handle sysToPsEvent = nullptr;         // set by the system controller after each command
};

}  // namespace vekps

#endif  // VEKPSLINK_LINK_COMMAND_CHANNEL_H
