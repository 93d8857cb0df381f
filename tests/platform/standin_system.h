// standin_system.h: what the tests of the stand-ins ask of the system under them.
//
// The two stand-ins implement one contract, and one suite tests it against both
// (conformance_test.cpp). Where the two are meant to differ, the difference is a field of
// SystemRow, one row per system (standin_system_posix.cpp, standin_system_win32.cpp), and a
// test reads the row instead of asking which system it runs on.
#ifndef VEKPSLINK_TESTS_PLATFORM_STANDIN_SYSTEM_H
#define VEKPSLINK_TESTS_PLATFORM_STANDIN_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vekps::test {

struct SystemRow {
    const char* system;
    // POSIX: an object is a file that lives until it is removed. Win32: a named kernel object
    // vanishes with its last handle, and RtStandInRemoveNamespace has nothing to remove.
    bool objectsOutliveTheirHandles;
    // The one character that no object name may hold: '/' would leave /dev/shm; '\' separates
    // Win32's directories of names.
    char reservedNameCharacter;
    // Names that look odd but are valid, among them the other system's reserved character.
    std::vector<std::string> oddValidNames;
    // The bytes that an event occupies where the system stores it: its file of two 32-bit
    // words on POSIX; nothing that can be asked for on Win32, whose events are kernel objects.
    std::optional<uint64_t> eventBytes;
    // How every name of the system that the stand-in gives its objects begins, the namespace
    // and the rest after it: a file's path on POSIX, a kernel name in the session's own
    // directory of names on Win32.
    const char* systemNamePrefix;
};

const SystemRow& ThisSystem();

// The size of the system's pages: the granularity of a mapping.
std::size_t PageSize();

// Whether the address lies in a mapping of a shared memory in this process.
bool IsMapped(const void* address);

// The named objects of a namespace, temporaries included, where the system can list them
// (POSIX); nullopt where it cannot (Win32).
std::optional<std::size_t> NamespaceObjects(const std::string& ns);

// The bytes that an object of a namespace occupies where the system stores it, for kind "shm"
// or "evt"; nullopt where the system stores no size that can be asked for.
std::optional<uint64_t> StoredBytes(const std::string& ns, const char* kind,
                                    const std::string& name);

// Whether the system has an object of kind "shm" or "evt" under that name of the system (a
// file's path, a kernel name), asked of the system itself and not of the stand-in.
bool SystemHasObject(const std::string& systemName, const char* kind);

// Removes one object that the system stores apart from its handles (POSIX: its file), so
// that a test can clean up in a namespace that is not its own; true when it is gone.
bool RemoveStoredObject(const std::string& ns, const char* kind, const std::string& name);

// The files of a namespace that are no published object: what a create that failed half-way
// left behind. Always 0 where objects are made and named in one step (Win32).
std::size_t UnpublishedLeftovers(const std::string& ns);

// Sets an environment variable for this process, the stand-in in it and the peers it starts
// afterwards; a null value removes it.
bool SetVariable(const char* name, const char* value);

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_PLATFORM_STANDIN_SYSTEM_H
