// vekpslink.dll as the Windows loader sees it: every entry point is found by its plain name
// and by its ordinal, and both give the same function.
//
// The table is written out here on its own, so that a name or ordinal that the module-
// definition file of the build changes shows up as a failure.
#include "rtapi.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

struct Export {
    const char* name;
    WORD ordinal;
};

constexpr Export Exports[] = {
    {"GetAbortBinID", 1},
    {"GetBTAlignCalParameters", 2},
    {"GetBTAlignParameters", 3},
    {"GetBTVisionAlignResult", 4},
    {"GetChangeBinData", 5},
    {"GetClearBinMiniDieCount", 6},
    {"GetCurrentPreloadBinData", 7},
    {"GetDebugParameters", 8},
    {"GetDiePitch", 9},
    {"GetNextIndexDieResule", 10},
    {"GetNextPreloadBinData", 11},
    {"GetPrescanDatas", 12},
    {"GetSortStatus", 13},
    {"GetTargetBinData", 14},
    {"GetVisionAddressResult", 15},
    {"SetBTAlignCalParameters", 16},
    {"SetBTAlignParameters", 17},
    {"SetBTVisionAlignRefPos", 18},
    {"SetChangeBinData", 19},
    {"SetCurrentBinFull", 20},
    {"SetCurrentPreloadBinData", 21},
    {"SetDebugParameters", 22},
    {"SetDiePitch", 23},
    {"SetNextBin", 24},
    {"SetNextDie2", 25},
    {"SetNextDie", 26},
    {"SetNextIndexDieLoc", 27},
    {"SetNextPreloadBinData", 28},
    {"SetPrescanDatas", 29},
    {"SetTargetBinFrameList", 30},
    {"Check_Command", 31},
    {"Close", 32},
    {"Echo_Command", 33},
    {"Init", 34},
};

// The DLL of this build, from the folder of the test program (where the build puts both),
// whatever the current directory is.
std::string LibraryPath() {
    char buffer[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
    std::string path(buffer, length < sizeof(buffer) ? length : 0);
    const std::size_t slash = path.find_last_of("\\/");
    path.resize(slash == std::string::npos ? 0 : slash + 1);
    return path + "vekpslink.dll";
}

class DllExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        module_ = ::LoadLibraryA(LibraryPath().c_str());
        ASSERT_NE(module_, nullptr) << LibraryPath() << ": LoadLibraryA error " << ::GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }

    FARPROC ByName(const char* name) const { return ::GetProcAddress(module_, name); }
    FARPROC ByOrdinal(WORD ordinal) const {
        return ::GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
    }

    HMODULE module_ = nullptr;
};

TEST_F(DllExportsTest, EveryEntryPointIsFoundByNameAndByOrdinalAtOneAddress) {
    for (const Export& entry : Exports) {
        SCOPED_TRACE(testing::Message() << entry.name << " @" << entry.ordinal);
        const FARPROC byName = ByName(entry.name);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(ByOrdinal(entry.ordinal), byName);
    }
}

// Names that a wrong build would export instead: the 32-bit symbol forms of a function, the
// DLL entry point, and the ordinals just outside the table.
TEST_F(DllExportsTest, NothingElseIsFound) {
    for (const char* name :
         {"_Init", "Init@0", "_Check_Command", "DllMain", "DllMain@12", "init", "RtSetEvent"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ByName(name), nullptr);
    }
    EXPECT_EQ(ByOrdinal(35), nullptr);
}

// The DLL unloads whole and loads again, and what it imports from rtapi_w32.dll resolves at
// run time: Init, taken by ordinal, creates the control block through the platform DLL. (Wine
// loads a DLL whose imports do not resolve and fails only at the first call.)
TEST_F(DllExportsTest, LoadsAgainAndReachesThePlatform) {
    using EntryPoint = int32_t(__cdecl*)();
    const vekps::test::ScopedNamespace ns;
    ASSERT_TRUE(::FreeLibrary(module_));
    module_ = nullptr;
    ASSERT_EQ(::GetModuleHandleA("vekpslink.dll"), nullptr) << "the DLL stayed loaded";
    module_ = ::LoadLibraryA(LibraryPath().c_str());
    ASSERT_NE(module_, nullptr);

    const auto init = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(ByOrdinal(34)));
    const auto close = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(ByOrdinal(32)));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(init(), 0);
    void* location = nullptr;
    const RtHandle controlBlock = RtOpenSharedMemoryA(RT_SHM_MAP_WRITE, 0, "VEK_PS_SHM", &location);
    EXPECT_NE(controlBlock, nullptr) << "Init did not create the control block";
    EXPECT_NE(location, nullptr);
    RtCloseHandle(controlBlock);
    EXPECT_EQ(close(), 0);
}

}  // namespace
