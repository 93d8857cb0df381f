// ScopedFolder: a temporary folder of the current test's own, the same on every system.
// std::filesystem::temp_directory_path() follows TMPDIR on POSIX and GetTempPathW on Windows
// (TMP, TEMP, then the user's folder), so under Wine too the folder lies where the system's
// temporary files do.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

#include "support/test_support.h"

namespace vekps::test {

namespace {

// The running test as "Suite.Test", the suite alone while it is set up or torn down, or ""
// outside any test (a peer process). Only letters, digits, '_', '-' and '.' are kept, since a
// parameterised test's name holds '/', and the name is cut short, so that a folder of a long
// name still fits the path limits of Windows.
std::string TestName() {
    const testing::UnitTest& unitTest = *testing::UnitTest::GetInstance();
    std::string name;
    if (const testing::TestInfo* test = unitTest.current_test_info()) {
        name = std::string(test->test_suite_name()) + "." + test->name();
    } else if (const testing::TestSuite* suite = unitTest.current_test_suite()) {
        name = suite->name();
    }
    for (char& c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-' && c != '.') {
            c = '_';
        }
    }
    constexpr std::size_t Longest = 80;
    return name.substr(0, Longest);
}

bool KeepFolders() {
    const char* keep = std::getenv("VEKPS_KEEP_FOLDERS");
    return keep != nullptr && std::string(keep) == "1";
}

}  // namespace

ScopedFolder::ScopedFolder() {
    static std::atomic<unsigned> counter{0};
    const std::string test = TestName();
    const std::string name = "vekps_" + std::to_string(CurrentProcessId()) + "_" +
                             std::to_string(++counter) + (test.empty() ? "" : "_" + test);
    std::error_code error;
    path_ = std::filesystem::temp_directory_path(error) / name;
    if (error) {
        ADD_FAILURE() << "no temporary folder: " << error.message();
        return;
    }
    std::filesystem::remove_all(path_, error);
    if (!std::filesystem::create_directories(path_, error)) {
        ADD_FAILURE() << "cannot create " << path_.string() << ": " << error.message();
    }
}

// Errors are not reported: on Windows a file that another process still holds open cannot be
// removed, and what is left then says by its name which process and test left it.
ScopedFolder::~ScopedFolder() {
    if (path_.empty() || KeepFolders()) {
        return;
    }
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

}  // namespace vekps::test
