// standin_system.h: what the tests of the stand-ins ask of the system under them.
//
// The two stand-ins implement one contract, and the tests of it run against both. Where the
// two are meant to differ, the difference is a row of SystemRow, one per system
// (standin_system_posix.cpp, standin_system_win32.cpp), and a test reads the row instead of
// asking which system it runs on.
#ifndef VEKPSLINK_TESTS_PLATFORM_STANDIN_SYSTEM_H
#define VEKPSLINK_TESTS_PLATFORM_STANDIN_SYSTEM_H

#include <cstddef>
#include <string>

namespace vekps::test {

struct SystemRow {
    const char* system;
    // POSIX: an object is a file that lives until it is removed. Win32: a named kernel object
    // vanishes with its last handle.
    bool objectsOutliveTheirHandles;
};

const SystemRow& ThisSystem();

// The files of a namespace that are no published object: what a create that failed half-way
// left behind. Always 0 where objects are made and named in one step (Win32).
std::size_t UnpublishedLeftovers(const std::string& ns);

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_PLATFORM_STANDIN_SYSTEM_H
