// test_controller.h: the system controller's side of the link, as the tests play it.
//
//  - TestController opens (or creates) both blocks and both events by their names through the
//    platform's operations and plays the handshake: Post a command, AwaitEcho, or a whole Round.
//  - Gate is an event of the tests' own, by which a peer and the test wait for each other.
//
// Both wait at most LinkWaitMs: generous, so that a wait only runs out when a side is broken
// or gone.
#ifndef VEKPSLINK_TESTS_SUPPORT_TEST_CONTROLLER_H
#define VEKPSLINK_TESTS_SUPPORT_TEST_CONTROLLER_H

#include <cstdint>

#include "rtapi.h"

namespace vekps::test {

inline constexpr const char* ControlName = "VEK_PS_SHM";
inline constexpr const char* DataName = "VEK_DATA_PS_SHM";
inline constexpr const char* PsToSysName = "VEK_PS_TO_SYS_EVENT";
inline constexpr const char* SysToPsName = "VEK_SYS_TO_PS_EVENT";
inline constexpr uint32_t ControlSize = 16;
inline constexpr uint32_t DataSize = 41296;
inline constexpr uint32_t CommandCodeOffset = 8;  // in the control block
inline constexpr uint32_t EchoCodeOffset = 12;    // in the control block

inline constexpr uint32_t LinkWaitMs = 10000;

// How one handshake round went, from the controller's side.
enum class RoundResult {
    Ok,
    NoEcho,     // the echo event was not signalled in time
    WrongEcho,  // the echo came with another code than the command's
};

// A round's result as one of the exit codes that a test file gives its peers.
template <typename Exit>
constexpr Exit AsExit(RoundResult result, Exit ok, Exit noEcho, Exit wrongEcho) {
    switch (result) {
        case RoundResult::Ok:
            return ok;
        case RoundResult::NoEcho:
            return noEcho;
        case RoundResult::WrongEcho:
            break;
    }
    return wrongEcho;
}

// The system controller's view of the link: both blocks and both events, by name. Closes the
// handles it holds when it goes.
class TestController {
  public:
    TestController() = default;
    TestController(const TestController&) = delete;
    TestController& operator=(const TestController&) = delete;
    ~TestController();

    // Opens the four objects, creating those that do not exist yet; true when all are held.
    bool Attach();

    // Posts a command: the code first (a release store), then the signal that Check_Command
    // waits for.
    void Post(int32_t code);
    // Waits for the path server's echo and takes it (resets the echo event); true with the
    // echo code in *echo when it came in time.
    bool AwaitEcho(int32_t* echo);
    // One round of the handshake as the controller plays it.
    RoundResult Round(int32_t code);

    // A word of the control block, loaded with acquire and stored with release.
    int32_t Load(uint32_t offset) const;
    void Store(uint32_t offset, int32_t value);

    // Whether an event is signalled right now.
    static bool Signalled(RtHandle event);

    void* ControlBlock() const { return controlBlock_; }
    void* DataBlock() const { return dataBlock_; }
    RtHandle PsToSys() const { return psToSys_; }
    RtHandle SysToPs() const { return sysToPs_; }

  private:
    RtHandle control_ = nullptr;
    RtHandle data_ = nullptr;
    RtHandle psToSys_ = nullptr;
    RtHandle sysToPs_ = nullptr;
    void* controlBlock_ = nullptr;
    void* dataBlock_ = nullptr;
};

// An event of the tests' own, for a peer and the test to wait for each other: manual reset,
// created not signalled (one that exists already is opened and keeps its state).
class Gate {
  public:
    explicit Gate(const char* name);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Open();
    void Shut();
    // True when the gate is open or opens within LinkWaitMs.
    bool AwaitOpen();

  private:
    RtHandle event_;
};

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_SUPPORT_TEST_CONTROLLER_H
