/*
 * Runs code written against the platform's C functions on in-memory objects, so a test can script
 * failures and inspect what was called. Each C function packs its arguments into a Call and passes
 * it to the single FakePlatform, except that closes, sets, resets and waits pass just the handle
 * and RtPrintf its formatted text. An open or create first asks for a scripted outcome and touches
 * the named regions and events only without one. The operations end in Finish, which records the
 * call and then runs the test's hook, so the hook sees the state after the operation. State lasts
 * until Reset.
 */
#include "fakes/fake_rtapi.h"

#include "mapped_size.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace vekps::fake {

// The switch has no default, so a compiler can warn when a new Op lacks a name; the final return
// covers values outside the enumeration.
const char* OpName(Op op) {
    switch (op) {
        case Op::OpenSharedMemory:
            return "RtOpenSharedMemoryA";
        case Op::CreateSharedMemory:
            return "RtCreateSharedMemoryA";
        case Op::CloseHandle:
            return "RtCloseHandle";
        case Op::OpenEvent:
            return "RtOpenEventA";
        case Op::CreateEvent:
            return "RtCreateEventA";
        case Op::SetEvent:
            return "RtSetEvent";
        case Op::ResetEvent:
            return "RtResetEvent";
        case Op::WaitForSingleObject:
            return "RtWaitForSingleObject";
        case Op::Printf:
            return "RtPrintf";
    }
    return "?";
}

// Built on first use, so it is ready whatever the order of static initialisation. Tests and C
// functions share this instance, and what one test leaves in it is seen by the next unless Reset
// runs between them.
FakePlatform& Platform() {
    static FakePlatform platform;
    return platform;
}

void FakePlatform::Reset() {
    calls_.clear();
    rules_.clear();
    // This frees the buffers, so addresses handed out earlier must not be used after a reset.
    regions_.clear();
    events_.clear();
    handles_.clear();
    misuses_.clear();
    onCall = nullptr;
    tellsMappedSize = true;
    // Handle values are never reused, not even across tests, so a stale one is always unknown.
}

void FakePlatform::Script(Op op, const std::string& name, Outcome outcome, int nth) {
    rules_.push_back(Rule{op, name, outcome, nth});
}

std::vector<unsigned char>& FakePlatform::AddRegion(const std::string& name,
                                                    std::vector<unsigned char> contents) {
    // Adding a name again replaces its contents and buffer: the reference to the vector stays
    // valid, but addresses handed out for the old bytes do not.
    std::vector<unsigned char>& bytes = regions_[name];
    bytes = std::move(contents);
    return bytes;
}

std::vector<unsigned char>* FakePlatform::FindRegion(const std::string& name) {
    const auto it = regions_.find(name);
    return it == regions_.end() ? nullptr : &it->second;
}

void FakePlatform::AddEvent(const std::string& name, bool signalled) {
    events_[name] = signalled;
}

bool FakePlatform::Signalled(const std::string& name) const {
    const auto it = events_.find(name);
    return it != events_.end() && it->second;
}

std::vector<Call> FakePlatform::CallsOf(Op op) const {
    std::vector<Call> result;
    for (const Call& call : calls_) {
        if (call.op == op) {
            result.push_back(call);
        }
    }
    return result;
}

std::string FakePlatform::Printed() const {
    std::string text;
    for (const Call& call : CallsOf(Op::Printf)) {
        text += call.text;
    }
    return text;
}

std::map<RtHandle, std::string> FakePlatform::OpenHandles() const {
    std::map<RtHandle, std::string> result;
    for (const auto& [handle, object] : handles_) {
        result.emplace(handle, object.name);
    }
    return result;
}

// When several rules fit the same call, the one scripted first wins. The result points into
// rules_, which Script may reallocate, so callers read it before Finish runs onCall.
const Outcome* FakePlatform::Scripted(Op op, const std::string& name) {
    const Outcome* outcome = nullptr;
    for (Rule& rule : rules_) {
        if (rule.op != op || rule.name != name) {
            continue;
        }
        // Counting goes on after an outcome is found. With rules for nth 1 and nth 2, the first
        // call raises both counts to 1 and the second call then fires the second rule; stopping
        // early would delay that rule to the third call.
        ++rule.seen;
        if (outcome == nullptr && (rule.nth == 0 || rule.nth == rule.seen)) {
            outcome = &rule.outcome;
        }
    }
    return outcome;
}

RtHandle FakePlatform::NewHandle(const std::string& name, bool isEvent) {
    // The first handle is 0x1010, the next 0x1020, so no handle is ever null.
    nextHandle_ += 0x10;
    auto* handle = reinterpret_cast<RtHandle>(nextHandle_);
    handles_.emplace(handle, Object{name, isEvent});
    return handle;
}

RtHandle FakePlatform::Finish(const Call& call) {
    calls_.push_back(call);
    if (onCall) {
        // The hook gets the caller's Call, not the element in calls_, because a hook that makes
        // platform calls itself can reallocate that vector.
        onCall(call);
    }
    return call.handle;
}

const FakePlatform::Object* FakePlatform::Find(RtHandle handle, Op op) {
    const auto it = handles_.find(handle);
    // Closing accepts a handle of either kind, while the other operations that come here need an
    // event. Setting a shared memory handle is therefore noted as a misuse although the handle is
    // open.
    const bool wantEvent = op != Op::CloseHandle;
    if (it == handles_.end() || (wantEvent && !it->second.isEvent)) {
        char text[96];
        std::snprintf(text, sizeof text, "%s(%p): not an open %s", OpName(op), handle,
                      wantEvent ? "event" : "handle");
        misuses_.emplace_back(text);
        return nullptr;
    }
    return &it->second;
}

// A scripted outcome replaces the lookup, so even an existing region can fail to open. The address
// given by FailWithAddress lies outside the regions, so MappedBytes answers 0 for it.
RtHandle FakePlatform::OpenSharedMemory(Call call, void** location) {
    call.locationOnEntry = *location;
    if (const Outcome* outcome = Scripted(call.op, call.name)) {
        if (*outcome == Outcome::HandleWithoutAddress) {
            call.handle = NewHandle(call.name, false);
        } else if (*outcome == Outcome::FailWithAddress) {
            *location = stray_;
        }
    } else if (std::vector<unsigned char>* bytes = FindRegion(call.name)) {
        call.handle = NewHandle(call.name, false);
        *location = bytes->data();
    }
    return Finish(call);
}

RtHandle FakePlatform::CreateSharedMemory(Call call, void** location) {
    call.locationOnEntry = *location;
    if (const Outcome* outcome = Scripted(call.op, call.name)) {
        if (*outcome == Outcome::HandleWithoutAddress) {
            call.handle = NewHandle(call.name, false);
        } else if (*outcome == Outcome::FailWithAddress) {
            *location = stray_;
        }
        // Returning here keeps a scripted create from making a region, so a later unscripted open
        // of a name that did not exist still fails.
        return Finish(call);
    }
    // An existing region keeps its bytes and its size, whatever size this call asks for.
    std::vector<unsigned char>* bytes = FindRegion(call.name);
    if (bytes == nullptr) {
        // Asking for 64 bytes makes a buffer of 72, and MappedBytes at its start also answers 72,
        // guard bytes included.
        bytes = &AddRegion(call.name, std::vector<unsigned char>(call.maximumSizeLow + GuardBytes,
                                                                 FreshRegionByte));
    }
    call.handle = NewHandle(call.name, false);
    *location = bytes->data();
    return Finish(call);
}

int32_t FakePlatform::CloseHandle(RtHandle handle) {
    Call call(Op::CloseHandle);
    call.handle = handle;
    const Object* object = Find(handle, Op::CloseHandle);
    const bool known = object != nullptr;
    if (known) {
        // The name is copied before the erase below, which destroys the object it is read from.
        call.name = object->name;
    }
    // Only the handle goes away; the region or event stays and can be opened again by name.
    // Erasing an unknown handle does nothing.
    handles_.erase(handle);
    Finish(call);
    return known ? 1 : 0;
}

// Events have no address to hand out, so FailWithAddress acts like Fail here.
RtHandle FakePlatform::OpenEvent(Call call) {
    if (const Outcome* outcome = Scripted(call.op, call.name)) {
        if (*outcome == Outcome::HandleWithoutAddress) {
            call.handle = NewHandle(call.name, true);
        }
    } else if (events_.contains(call.name)) {
        call.handle = NewHandle(call.name, true);
    }
    return Finish(call);
}

RtHandle FakePlatform::CreateEvent(Call call) {
    if (const Outcome* outcome = Scripted(call.op, call.name)) {
        if (*outcome == Outcome::HandleWithoutAddress) {
            call.handle = NewHandle(call.name, true);
        }
        return Finish(call);
    }
    // An existing event keeps its state.
    events_.try_emplace(call.name, call.initialState != 0);
    call.handle = NewHandle(call.name, true);
    return Finish(call);
}

int32_t FakePlatform::SetState(RtHandle handle, bool signalled, Op op) {
    Call call{op};
    call.handle = handle;
    const Object* object = Find(handle, op);
    if (object != nullptr) {
        call.name = object->name;
        // This also creates the entry when the handle came from a scripted HandleWithoutAddress
        // and no such event existed.
        events_[object->name] = signalled;
    }
    Finish(call);
    // After the hook only the null test is made, since the hook may have closed the handle and
    // destroyed the object.
    return object != nullptr ? 1 : 0;
}

// The wait succeeds for any open event, signalled or not, and leaves its state as it is, even for
// one created with automatic reset. The timeout is only recorded.
uint32_t FakePlatform::Wait(RtHandle handle, uint32_t milliseconds) {
    Call call(Op::WaitForSingleObject);
    call.handle = handle;
    call.milliseconds = milliseconds;
    const Object* object = Find(handle, call.op);
    if (object != nullptr) {
        call.name = object->name;
    }
    Finish(call);
    return object != nullptr ? RT_WAIT_OBJECT_0 : RT_WAIT_FAILED;
}

uint64_t FakePlatform::MappedBytes(const void* address) const {
    if (!tellsMappedSize) {
        return 0;
    }
    // Compared as integers: the address may belong to none of the buffers.
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const auto& [name, bytes] : regions_) {
        const auto begin = reinterpret_cast<uintptr_t>(bytes.data());
        const uintptr_t end = begin + bytes.size();
        // The end is exclusive: in a 72-byte region, offset 8 gives 64, offset 71 gives 1 and
        // offset 72 gives 0.
        if (at >= begin && at < end) {
            return static_cast<uint64_t>(end - at);
        }
    }
    return 0;
}

void FakePlatform::Print(std::string text) {
    Call call(Op::Printf);
    call.text = std::move(text);
    Finish(call);
}

}  // namespace vekps::fake

// The operating system's answer that the link asks for before a zero fill.
uint64_t vekps::MappedViewBytes(const void* address) {
    return vekps::fake::Platform().MappedBytes(address);
}

// ---- The platform's C functions, each handing its arguments to the fake.

using vekps::fake::Call;
using vekps::fake::Op;
using vekps::fake::Platform;

extern "C" {

// The name becomes a std::string and *location is read on entry, so neither pointer may be null.
RtHandle RTAPI_CALL RtOpenSharedMemoryA(uint32_t desiredAccess, int32_t inheritHandle,
                                        const char* name, void** location) {
    Call call(Op::OpenSharedMemory, name);
    call.desiredAccess = desiredAccess;
    call.inheritHandle = inheritHandle;
    return Platform().OpenSharedMemory(std::move(call), location);
}

RtHandle RTAPI_CALL RtCreateSharedMemoryA(uint32_t protect, uint32_t maximumSizeHigh,
                                          uint32_t maximumSizeLow, const char* name,
                                          void** location) {
    Call call(Op::CreateSharedMemory, name);
    call.protect = protect;
    call.maximumSizeHigh = maximumSizeHigh;
    call.maximumSizeLow = maximumSizeLow;
    return Platform().CreateSharedMemory(std::move(call), location);
}

int32_t RTAPI_CALL RtCloseHandle(RtHandle handle) {
    return Platform().CloseHandle(handle);
}

RtHandle RTAPI_CALL RtOpenEventA(uint32_t desiredAccess, int32_t inheritHandle, const char* name) {
    Call call(Op::OpenEvent, name);
    call.desiredAccess = desiredAccess;
    call.inheritHandle = inheritHandle;
    return Platform().OpenEvent(std::move(call));
}

RtHandle RTAPI_CALL RtCreateEventA(void* securityAttributes, int32_t manualReset,
                                   int32_t initialState, const char* name) {
    Call call(Op::CreateEvent, name);
    call.securityAttributes = securityAttributes;
    call.manualReset = manualReset;
    call.initialState = initialState;
    return Platform().CreateEvent(std::move(call));
}

int32_t RTAPI_CALL RtSetEvent(RtHandle event) {
    return Platform().SetState(event, true, Op::SetEvent);
}

int32_t RTAPI_CALL RtResetEvent(RtHandle event) {
    return Platform().SetState(event, false, Op::ResetEvent);
}

uint32_t RTAPI_CALL RtWaitForSingleObject(RtHandle object, uint32_t milliseconds) {
    return Platform().Wait(object, milliseconds);
}

int32_t RtPrintf(const char* format, ...) {
    va_list values;
    va_start(values, format);
    va_list again;
    // The measuring pass uses up values, so the second pass needs its own copy of the arguments.
    va_copy(again, values);
    const int length = std::vsnprintf(nullptr, 0, format, values);
    va_end(values);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
    // For "%d" with 42 the length is 2, and the size of 3 leaves room for the terminator, which
    // lands on the string's own. If formatting fails, the length is negative, the text starts
    // empty and the call is still recorded.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    Platform().Print(std::move(text));
    return length;
}

}  // extern "C"
