/*
 * Plays the controller's half of a command handshake over a shared control block and two events.
 * Attach has to succeed first, because every later step uses the handles and the mapped address it
 * stores. A round then writes the command code, signals the other side, waits for the echo event
 * and compares the echoed code with the one sent. Gates are separate events that only line up the
 * test and its peer and carry no data.
 */
#include "support/test_controller.h"

#include <atomic>

namespace vekps::test {

namespace {

// A non-null result means *block holds a mapped address. The size counts only when the object has
// to be created.
RtHandle OpenOrCreateMemory(const char* name, uint32_t size, void** block) {
    void* location = nullptr;
    RtHandle handle = RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, name, &location);
    if (handle == nullptr) {
        handle = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, size, name, &location);
    }
    *block = location;
    return location != nullptr ? handle : nullptr;
}

RtHandle OpenOrCreateEvent(const char* name) {
    RtHandle handle = RtOpenEventA(0, 0, name);
    // Manual reset and not signalled at first, so an echo signal stays up until AwaitEcho resets
    // it.
    return handle != nullptr ? handle : RtCreateEventA(nullptr, 1, 0, name);
}

// The offset is in bytes and must be a multiple of 4 for atomic_ref's alignment; 12, the echo
// code, is the last word of the 16-byte block.
std::atomic_ref<int32_t> ControlWord(void* block, uint32_t offset) {
    return std::atomic_ref<int32_t>(
        *reinterpret_cast<int32_t*>(static_cast<char*>(block) + offset));
}

}  // namespace

TestController::~TestController() {
    for (RtHandle handle : {control_, data_, psToSys_, sysToPs_}) {
        if (handle != nullptr) {
            RtCloseHandle(handle);
        }
    }
}

// All four are tried even when one fails; the destructor closes whichever were obtained.
bool TestController::Attach() {
    control_ = OpenOrCreateMemory(ControlName, ControlSize, &controlBlock_);
    data_ = OpenOrCreateMemory(DataName, DataSize, &dataBlock_);
    psToSys_ = OpenOrCreateEvent(PsToSysName);
    sysToPs_ = OpenOrCreateEvent(SysToPsName);
    return control_ != nullptr && data_ != nullptr && psToSys_ != nullptr && sysToPs_ != nullptr;
}

void TestController::Post(int32_t code) {
    Store(CommandCodeOffset, code);
    RtSetEvent(sysToPs_);
}

bool TestController::AwaitEcho(int32_t* echo) {
    if (RtWaitForSingleObject(psToSys_, LinkWaitMs) != RT_WAIT_OBJECT_0) {
        return false;
    }
    // Without this reset the next round's wait would return at once on the old signal and read a
    // stale echo.
    RtResetEvent(psToSys_);
    *echo = Load(EchoCodeOffset);
    return true;
}

RoundResult TestController::Round(int32_t code) {
    Post(code);
    int32_t echo = 0;
    if (!AwaitEcho(&echo)) {
        return RoundResult::NoEcho;
    }
    return echo == code ? RoundResult::Ok : RoundResult::WrongEcho;
}

int32_t TestController::Load(uint32_t offset) const {
    return ControlWord(controlBlock_, offset).load(std::memory_order_acquire);
}

void TestController::Store(uint32_t offset, int32_t value) {
    ControlWord(controlBlock_, offset).store(value, std::memory_order_release);
}

bool TestController::Signalled(RtHandle event) {
    return RtWaitForSingleObject(event, 0) == RT_WAIT_OBJECT_0;
}

Gate::Gate(const char* name) : event_(RtCreateEventA(nullptr, 1, 0, name)) {}

Gate::~Gate() {
    if (event_ != nullptr) {
        RtCloseHandle(event_);
    }
}

void Gate::Open() {
    RtSetEvent(event_);
}

void Gate::Shut() {
    RtResetEvent(event_);
}

bool Gate::AwaitOpen() {
    return RtWaitForSingleObject(event_, LinkWaitMs) == RT_WAIT_OBJECT_0;
}

}  // namespace vekps::test
