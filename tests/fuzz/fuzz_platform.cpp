/*
 * Stands in for the real-time platform in one process: maps keyed by name hold the shared memories
 * and events, and a third map ties each open handle to its object's name. The exported Rt calls
 * and the test-side functions work on that one state, so a region made before the library starts
 * is the one its open call finds. Objects outlive their handles and go only at a reset, which also
 * frees the memory behind addresses already handed out.
 */
#include "fuzz/fuzz_platform.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "mapped_size.h"
#include "rtapi.h"

namespace vekps::fuzz {
namespace {

struct Block {
    std::unique_ptr<int32_t[]> words;  // word-aligned; exactly `size` bytes are valid
    uint32_t size = 0;
};

struct State {
    std::map<std::string, Block> regions;
    std::map<std::string, bool> events;     // name -> signalled
    std::map<uintptr_t, std::string> open;  // handle -> object name ("E:" prefix for events)
    uintptr_t next = 0x100;
};

// Allocated once and never deleted, so no static destructor can take the maps away while other
// code is still exiting.
State& Platform() {
    static State* const state = new State;
    return *state;
}

RtHandle NewHandle(const std::string& object) {
    State& s = Platform();
    // The counter survives ResetPlatform, so a handle kept from an earlier input matches no new
    // object. The first handle is 0x108.
    s.next += 8;
    s.open.emplace(s.next, object);
    return reinterpret_cast<RtHandle>(s.next);
}

bool* EventOf(RtHandle handle) {
    State& s = Platform();
    const auto it = s.open.find(reinterpret_cast<uintptr_t>(handle));
    if (it == s.open.end() || !it->second.starts_with("E:")) {
        return nullptr;
    }
    // The prefix is two characters, so "E:P2S" looks up "P2S".
    return &s.events[it->second.substr(2)];
}

}  // namespace

void MakeRegion(const std::string& name, uint32_t size, unsigned char fill) {
    Block& region = Platform().regions[name];
    // Allocated in bytes, so that a size that is no multiple of 4 ends exactly where it says.
    region.words.reset(reinterpret_cast<int32_t*>(new unsigned char[size]));
    std::memset(region.words.get(), fill, size);
    region.size = size;
}

int32_t* Region(const std::string& name, uint32_t* size) {
    const auto it = Platform().regions.find(name);
    if (it == Platform().regions.end()) {
        return nullptr;
    }
    *size = it->second.size;
    return it->second.words.get();
}

void ResetPlatform() {
    State& s = Platform();
    s.regions.clear();
    s.events.clear();
    s.open.clear();
}

// The system's answer: the exact size of the region that holds the address.
uint64_t MappedViewBytesOfRegions(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (const auto& [name, region] : Platform().regions) {
        const auto begin = reinterpret_cast<uintptr_t>(region.words.get());
        // The end is exclusive: in a region of 10 bytes, offset 4 gives 6, and offset 10 belongs
        // to no region and gives 0.
        if (at >= begin && at < begin + region.size) {
            return begin + region.size - at;
        }
    }
    return 0;
}

}  // namespace vekps::fuzz

uint64_t vekps::MappedViewBytes(const void* address) {
    return vekps::fuzz::MappedViewBytesOfRegions(address);
}

using vekps::fuzz::Platform;

extern "C" {

RtHandle RTAPI_CALL RtOpenSharedMemoryA(uint32_t, int32_t, const char* name, void** location) {
    const auto it = Platform().regions.find(name);
    if (it == Platform().regions.end()) {
        return nullptr;
    }
    *location = it->second.words.get();
    return vekps::fuzz::NewHandle(name);
}

RtHandle RTAPI_CALL RtCreateSharedMemoryA(uint32_t, uint32_t, uint32_t size, const char* name,
                                          void** location) {
    // An existing region keeps its size and bytes, and the requested size is ignored; the caller
    // has to measure what it got.
    if (!Platform().regions.contains(name)) {
        vekps::fuzz::MakeRegion(name, size, 0xEE);
    }
    return RtOpenSharedMemoryA(0, 0, name, location);
}

int32_t RTAPI_CALL RtCloseHandle(RtHandle handle) {
    return Platform().open.erase(reinterpret_cast<uintptr_t>(handle)) != 0 ? 1 : 0;
}

RtHandle RTAPI_CALL RtOpenEventA(uint32_t, int32_t, const char* name) {
    if (!Platform().events.contains(name)) {
        return nullptr;
    }
    return vekps::fuzz::NewHandle(std::string("E:") + name);
}

RtHandle RTAPI_CALL RtCreateEventA(void*, int32_t, int32_t initialState, const char* name) {
    // The initial state counts only for a new event; an existing one keeps its flag.
    Platform().events.try_emplace(name, initialState != 0);
    return vekps::fuzz::NewHandle(std::string("E:") + name);
}

int32_t RTAPI_CALL RtSetEvent(RtHandle event) {
    bool* state = vekps::fuzz::EventOf(event);
    return state != nullptr ? (*state = true, 1) : 0;
}

int32_t RTAPI_CALL RtResetEvent(RtHandle event) {
    bool* state = vekps::fuzz::EventOf(event);
    return state != nullptr ? (*state = false, 1) : 0;
}

uint32_t RTAPI_CALL RtWaitForSingleObject(RtHandle object, uint32_t) {
    // Neither the flag nor the timeout is looked at, and the flag stays as it was. Only a handle
    // that is closed, unknown or not an event's fails.
    return vekps::fuzz::EventOf(object) != nullptr ? RT_WAIT_OBJECT_0 : RT_WAIT_FAILED;
}

int32_t RtPrintf(const char*, ...) {
    return 0;
}

}  // extern "C"
