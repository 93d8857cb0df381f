#include "link/command_channel.h"

#include "link/shared_word.h"
#include "mapped_size.h"

namespace vekps {
namespace {

// Desired access of every open: read and write.
constexpr uint32_t SharedMemoryAccess = RT_SHM_MAP_READ | RT_SHM_MAP_WRITE;

// Zeroes size bytes from address: whole words first, then the remaining bytes one at a time.
// The region is shared, so every store is a single access that the compiler keeps.
void ZeroFill(void* address, uint32_t size) {
    auto* words = static_cast<int32_t*>(address);
    const uint32_t wordCount = size / 4;
    for (uint32_t w = 0; w < wordCount; ++w) {
        StoreWord(words[w], 0);
    }
    auto* bytes = static_cast<unsigned char*>(address);
    for (uint32_t b = wordCount * 4; b < size; ++b) {
        std::atomic_ref<unsigned char>(bytes[b]).store(0, std::memory_order_relaxed);
    }
}

// Whether the system says that fewer than size bytes are mapped at address. The platform's
// open gives no size, and a region that another process created smaller than the link expects
// (a controller built with another layout) would have the zero fill and every later store
// land past its end: in the next mapping, or on no page at all. ViewHolds says which views
// are too small.
bool MappedSmallerThan(const void* address, uint32_t size) {
    return !ViewHolds(MappedViewBytes(address), size);
}

// A handle that came without a mapped address is of no use; release it rather than leak it.
void ReleaseUnmapped(Handle handle) {
    if (handle != nullptr) {
        PlatformCloseHandle(handle);
    }
}

}  // namespace

Handle CommandChannel::OpenOrCreateSharedMemory(const char* name, uint32_t size, void** mapped) {
    return OpenOrCreateSharedMemory(SharedMemoryAccess, name, size, mapped);
}

Handle CommandChannel::OpenOrCreateSharedMemory(uint32_t desiredAccess, const char* name,
                                                uint32_t size, void** mapped) {
    void* location = nullptr;
    Handle handle = PlatformOpenSharedMemory(desiredAccess, 0, name, &location);
    if (handle == nullptr || location == nullptr) {
        ReleaseUnmapped(handle);
        location = nullptr;
        handle = PlatformCreateSharedMemory(RT_PAGE_READWRITE, 0, size, name, &location);
        if (handle == nullptr || location == nullptr) {
            ReleaseUnmapped(handle);
            return FailureHandle();
        }
    }
    // Too small counts as failed, and nothing is written to it. A create is not tried after
    // an open that found such a region: under the same name it could only give the same one.
    if (MappedSmallerThan(location, size)) {
        PlatformCloseHandle(handle);
        return FailureHandle();
    }
    // Zeroed on every success, also when the other process created the region and has already
    // written to it: both sides start from a clean block.
    ZeroFill(location, size);
    *mapped = location;
    return handle;
}

Handle CommandChannel::OpenExistingSharedMemory(const char* name, uint32_t size, void** mapped) {
    void* location = nullptr;
    Handle handle = PlatformOpenSharedMemory(SharedMemoryAccess, 0, name, &location);
    if (handle == nullptr || location == nullptr) {
        ReleaseUnmapped(handle);
        return FailureHandle();
    }
    if (MappedSmallerThan(location, size)) {
        PlatformCloseHandle(handle);
        return FailureHandle();
    }
    *mapped = location;
    return handle;
}

Handle CommandChannel::OpenOrCreateEvent(const char* name) {
    Handle handle = PlatformOpenEvent(0, 0, name);
    if (handle == nullptr) {
        handle = PlatformCreateEvent(nullptr, 1, 0, name);
        if (handle == nullptr) {
            return FailureHandle();
        }
    }
    // A signal still pending from an earlier session is dropped on purpose.
    PlatformResetEvent(handle);
    return handle;
}

int32_t CommandChannel::Open(const char* controlMemoryName, const char* psToSysEventName,
                             const char* sysToPsEventName) {
    // Opening again over an open channel would otherwise leak every handle held.
    Close();

    void* mappedControl = controlBlock;
    controlMemory = OpenOrCreateSharedMemory(controlMemoryName, ControlBlockSize, &mappedControl);
    controlBlock = static_cast<ControlBlock*>(mappedControl);
    if (!HoldsHandle(controlMemory) || controlBlock == nullptr) {
        DiagnosticPrint(SharedMemoryFailedMessage, controlMemoryName);
        Close();
        return 0;
    }

    psToSysEvent = OpenOrCreateEvent(psToSysEventName);
    if (!HoldsHandle(psToSysEvent)) {
        DiagnosticPrint(EventFailedMessage, psToSysEventName);
        Close();
        return 0;
    }

    sysToPsEvent = OpenOrCreateEvent(sysToPsEventName);
    if (!HoldsHandle(sysToPsEvent)) {
        DiagnosticPrint(EventFailedMessage, sysToPsEventName);
        Close();
        return 0;
    }

    opened = 1;
    return 1;
}

void CommandChannel::Close() {
    ReleaseHandleField(controlMemory);
    ReleaseHandleField(psToSysEvent);
    ReleaseHandleField(sysToPsEvent);
    controlBlock = nullptr;
    opened = 0;
}

int32_t CommandChannel::CheckCommand() {
    if (opened == 0 || sysToPsEvent == nullptr || controlBlock == nullptr) {
        return 0;
    }
    // No time limit: only the system controller's signal ends the wait. Its result is not
    // examined; the code is read whatever woke the wait.
    PlatformWaitForSingleObject(sysToPsEvent, RT_INFINITE);
    // Read after the wait and before the reset, so a code posted with the signal is never lost.
    const int32_t code = LoadWordAcquire(controlBlock->CommandCode);
    PlatformResetEvent(sysToPsEvent);
    return code;
}

int32_t CommandChannel::EchoCommand(int32_t code) {
    if (opened == 0 || psToSysEvent == nullptr || controlBlock == nullptr) {
        return 0;
    }
    // The code must be visible before the system controller can wake on the event.
    StoreWordRelease(controlBlock->EchoCode, code);
    PlatformSetEvent(psToSysEvent);
    return 0;
}

}  // namespace vekps
