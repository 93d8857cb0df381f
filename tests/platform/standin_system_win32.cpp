// The Win32 row of the stand-ins' differences, and the system's answers to the tests.
#include "standin_system.h"

#include <stdlib.h>
#include <windows.h>

#include <string>

namespace vekps::test {

const SystemRow& ThisSystem() {
    static const SystemRow row{"win32",      false,          '\\', {"Global/VEK PS:SHM", "."},
                               std::nullopt, "Local\\rtapi."};
    return row;
}

std::size_t PageSize() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

// A view of a section is memory of type MEM_MAPPED; once unmapped, its pages are MEM_FREE.
bool IsMapped(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    return ::VirtualQuery(address, &info, sizeof(info)) == sizeof(info) && info.State != MEM_FREE &&
           info.Type == MEM_MAPPED;
}

// Win32 offers no listing of the objects in a directory of names to an ordinary process.
std::optional<std::size_t> NamespaceObjects(const std::string&) {
    return std::nullopt;
}

// A section's size is only its views' (VirtualQuery), and an event has none.
std::optional<uint64_t> StoredBytes(const std::string&, const char*, const std::string&) {
    return std::nullopt;
}

// The system's own open of a named object of that kind, closed again at once.
bool SystemHasObject(const std::string& systemName, const char* kind) {
    const HANDLE object = std::string(kind) == "shm"
                              ? ::OpenFileMappingA(FILE_MAP_READ, FALSE, systemName.c_str())
                              : ::OpenEventA(SYNCHRONIZE, FALSE, systemName.c_str());
    if (object == nullptr) {
        return false;
    }
    ::CloseHandle(object);
    return true;
}

// Named kernel objects vanish with their last handle; nothing is stored apart from them.
bool RemoveStoredObject(const std::string&, const char*, const std::string&) {
    return true;
}

// CreateFileMappingA and CreateEventA create and name an object in one step.
std::size_t UnpublishedLeftovers(const std::string&) {
    return 0;
}

// CreateProcessA hands a child the process environment (SetEnvironmentVariableA); getenv reads
// the C runtime's copy of it, which only _putenv keeps in step. Both are set.
bool SetVariable(const char* name, const char* value) {
    const std::string assignment = std::string(name) + "=" + (value != nullptr ? value : "");
    const bool process = ::SetEnvironmentVariableA(name, value) != 0;
    const bool runtime = ::_putenv(assignment.c_str()) == 0;
    return process && runtime;
}

}  // namespace vekps::test
