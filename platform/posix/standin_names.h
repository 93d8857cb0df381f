// standin_names.h (POSIX): where the POSIX stand-in keeps its named objects and how large an
// event's file is. The stand-in names its files through this header alone; the tools ask it for
// the names through the functions of rtapi_standin.h (RtStandInObjectName, ...).
#ifndef VEKPSLINK_PLATFORM_POSIX_STANDIN_NAMES_H
#define VEKPSLINK_PLATFORM_POSIX_STANDIN_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtapi_standin.h"
#include "standin_common.h"

namespace rtapi_standin {

// Every named object is a file in the tmpfs that shm_open(3) uses on Linux, named
// "rtapi.<namespace>:<kind tag><name>".
inline constexpr const char* ObjectDirectory = "/dev/shm";
inline constexpr std::string_view FilePrefix = "rtapi.";
// The start of every object file's path: ObjectDirectory, '/', FilePrefix.
inline constexpr std::string_view PathPrefix = "/dev/shm/rtapi.";
static_assert(PathPrefix == std::string(ObjectDirectory) + "/" + std::string(FilePrefix));

// "rtapi.<namespace>:", the start of the name of every file of namespace ns (null or empty:
// the default one), or "" when the namespace name is invalid.
inline std::string NamespaceFilePrefix(const char* ns) {
    return NamespacePrefix(FilePrefix, ns);
}

// The full path of object `name` of namespace ns, or "" when the name or the namespace is
// invalid. A name may hold anything but '/', which would leave the directory.
inline std::string ObjectPath(const char* ns, Kind kind, const char* name) {
    return QualifiedName(NamespacePrefix(PathPrefix, ns), kind, name, '/');
}

// What the system calls its objects, for the names that the stand-in tells (standin_names.cpp):
// the start of every object's name, and the name of one object.
inline constexpr std::string_view SystemNamePrefix = PathPrefix;
inline std::string SystemName(const char* ns, Kind kind, const char* name) {
    return ObjectPath(ns, kind, name);
}

// The shared words of a manual-reset event, the whole of its file (rtapi_standin.h, where the
// observers read what they may know of them).
//
// A waiter must see every set that happens while it waits, even when the other side resets the
// event again before the waiter runs: Win32 releases every waiter at the moment of the set
// (SetEvent), and a passive observer relies on that. The state alone cannot tell, so the set
// also counts: the futex word holds the state in bit 0 and the number of sets above it. A
// reset clears bit 0 only. A wait that began on an unsignalled word therefore ends as soon as
// the word differs from the value that it began with, and FUTEX_WAIT compares that whole value,
// so no set can slip between the check and the sleep.
using EventWords = RtStandInEventWords;
static_assert(offsetof(EventWords, sequence) == 0, "the initial state is stored in word 0");
static_assert(offsetof(EventWords, sleepers) == 4 && sizeof(EventWords) == 8,
              "an event's file is two 32-bit words");

// The bytes of an event's file; the stand-in refuses an event file shorter than this.
inline constexpr std::size_t EventBytes = sizeof(EventWords);

}  // namespace rtapi_standin

#endif  // VEKPSLINK_PLATFORM_POSIX_STANDIN_NAMES_H
