// fake_rtapi.h: a recording fake of the nine platform operations, for the unit tests.
//
// fake_rtapi.cpp defines the C functions of platform/rtapi.h, so a test binary that links it
// in place of the stand-in runs the product code on this fake. The fake
//  - records every call, in order, with its arguments;
//  - keeps named regions and events of its own: an open finds what a create (or the test) made
//    before, a create of an existing name opens it, as on the real platform;
//  - hands out memory from buffers that it owns, fresh ones filled with FreshRegionByte and a
//    few guard bytes longer than asked, so that a test sees exactly which bytes were zeroed;
//  - gives every open or create a handle value of its own and tracks which handles are open,
//    so that a test can check that nothing leaked and that nothing was closed twice;
//  - fails on demand: the Nth call of an operation for a name gives 0, or a handle without an
//    address, or 0 with an address;
//  - returns from RtWaitForSingleObject at once;
//  - records what RtPrintf would print, formatted from its own arguments;
//  - answers the link's question how many bytes are mapped at an address (mapped_size.h) from
//    its own regions: the bytes from the address to the end of the region's buffer, or 0
//    (unknown) for any other address or while tellsMappedSize is false.
#ifndef VEKPSLINK_TESTS_FAKES_FAKE_RTAPI_H
#define VEKPSLINK_TESTS_FAKES_FAKE_RTAPI_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rtapi.h"

namespace vekps::fake {

enum class Op {
    OpenSharedMemory,
    CreateSharedMemory,
    CloseHandle,
    OpenEvent,
    CreateEvent,
    SetEvent,
    ResetEvent,
    WaitForSingleObject,
    Printf,
};

const char* OpName(Op op);

// One call as the fake received it. Fields that the operation does not have stay 0 or empty.
struct Call {
    explicit Call(Op operation, std::string objectName = {})
        : op(operation), name(std::move(objectName)) {}

    Op op;
    std::string name;  // object name of an open or create; the handle's object for the rest
    uint32_t desiredAccess = 0;          // RtOpenSharedMemoryA, RtOpenEventA
    int32_t inheritHandle = 0;           // RtOpenSharedMemoryA, RtOpenEventA
    uint32_t protect = 0;                // RtCreateSharedMemoryA
    uint32_t maximumSizeHigh = 0;        // RtCreateSharedMemoryA
    uint32_t maximumSizeLow = 0;         // RtCreateSharedMemoryA
    void* locationOnEntry = nullptr;     // what *location held when the call began
    void* securityAttributes = nullptr;  // RtCreateEventA
    int32_t manualReset = 0;             // RtCreateEventA
    int32_t initialState = 0;            // RtCreateEventA
    uint32_t milliseconds = 0;           // RtWaitForSingleObject
    RtHandle handle = nullptr;  // the handle given (open, create) or passed (close, set, ...)
    std::string text;           // RtPrintf: the formatted output
};

// What a scripted call of an open or create does instead of its ordinary work.
enum class Outcome {
    Fail,                  // gives 0 and leaves *location alone
    HandleWithoutAddress,  // gives a (tracked) handle and leaves *location alone
    FailWithAddress,       // gives 0 but stores an address in *location (shared memory only)
};

inline constexpr unsigned char FreshRegionByte = 0xA5;  // every byte of a region the fake made
inline constexpr uint32_t GuardBytes = 8;  // a made region is this much longer than asked

class FakePlatform {
  public:
    // Forgets all calls, scripts, objects and handles.
    void Reset();

    // The nth (1-based) call of op for name from now on gives outcome; nth 0: every call.
    void Script(Op op, const std::string& name, Outcome outcome, int nth = 0);

    // Makes a region that exists before the code under test runs; returns its bytes.
    std::vector<unsigned char>& AddRegion(const std::string& name,
                                          std::vector<unsigned char> contents);
    // The bytes of a named region, or nullptr when there is none.
    std::vector<unsigned char>* FindRegion(const std::string& name);

    // Makes an event that exists before the code under test runs.
    void AddEvent(const std::string& name, bool signalled);
    // Whether the named event exists and is signalled.
    bool Signalled(const std::string& name) const;

    const std::vector<Call>& Calls() const { return calls_; }
    // The calls of one operation, in order.
    std::vector<Call> CallsOf(Op op) const;
    // Everything RtPrintf printed, one after the other.
    std::string Printed() const;

    // Handles given out and not yet closed, with the name each was opened for.
    std::map<RtHandle, std::string> OpenHandles() const;
    // Closes, sets, resets and waits on handles that were never given out or are closed.
    const std::vector<std::string>& Misuses() const { return misuses_; }

    // Runs after each call has been recorded and carried out (for example to play the system
    // controller during a wait). Reset clears it.
    std::function<void(const Call&)> onCall;

    // Whether the fake tells the size of its regions, as Linux and Windows do, or answers
    // "unknown", as a platform whose mappings look different would. Reset sets it to true.
    bool tellsMappedSize = true;
    // The bytes from address to the end of the fake region that holds it; 0 for none.
    uint64_t MappedBytes(const void* address) const;

    // ---- Used by the C functions of fake_rtapi.cpp only.
    RtHandle OpenSharedMemory(Call call, void** location);
    RtHandle CreateSharedMemory(Call call, void** location);
    int32_t CloseHandle(RtHandle handle);
    RtHandle OpenEvent(Call call);
    RtHandle CreateEvent(Call call);
    int32_t SetState(RtHandle handle, bool signalled, Op op);
    uint32_t Wait(RtHandle handle, uint32_t milliseconds);
    void Print(std::string text);

  private:
    struct Rule {
        Op op;
        std::string name;
        Outcome outcome;
        int nth;  // 0: every call
        int seen = 0;
    };
    struct Object {
        std::string name;
        bool isEvent;
    };

    // The outcome scripted for this call, if any; counts the call for every matching rule.
    const Outcome* Scripted(Op op, const std::string& name);
    RtHandle NewHandle(const std::string& name, bool isEvent);
    // Records a finished call and runs onCall; gives the call's handle.
    RtHandle Finish(const Call& call);
    // The open object behind handle, or nullptr (noted as a misuse of op).
    const Object* Find(RtHandle handle, Op op);

    std::vector<Call> calls_;
    std::vector<Rule> rules_;
    std::map<std::string, std::vector<unsigned char>> regions_;  // map nodes never move
    std::map<std::string, bool> events_;                         // name -> signalled
    std::map<RtHandle, Object> handles_;                         // handles given out and still open
    std::vector<std::string> misuses_;
    uintptr_t nextHandle_ = 0x1000;
    alignas(4) unsigned char stray_[16] = {};  // where FailWithAddress points
};

// The one fake behind the C functions.
FakePlatform& Platform();

}  // namespace vekps::fake

#endif  // VEKPSLINK_TESTS_FAKES_FAKE_RTAPI_H
