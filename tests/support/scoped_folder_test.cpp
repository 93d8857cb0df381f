// ScopedFolder, on every system the tests run on (under Wine too): a fresh, empty folder of the
// test's own, named for its process and test, and gone with everything in it at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/test_support.h"

namespace vekps::test {
namespace {

namespace fs = std::filesystem;

// The folder's own name, the last part of its path. That the folder is the temporary folder
// joined with it says that the name is one part: one folder deep, whatever the test is called.
std::string NameOf(const ScopedFolder& folder) {
    return folder.Path().filename().string();
}

TEST(ScopedFolderTest, EachIsFreshEmptyAndNamedForItsProcessAndTest) {
    const ScopedFolder first;
    const ScopedFolder second;
    for (const ScopedFolder* folder : {&first, &second}) {
        SCOPED_TRACE(folder->Path().string());
        EXPECT_TRUE(fs::is_directory(folder->Path()));
        EXPECT_TRUE(fs::is_empty(folder->Path()));
        EXPECT_EQ(folder->Path(), fs::temp_directory_path() / NameOf(*folder));
        const std::string name = NameOf(*folder);
        EXPECT_EQ(name.rfind("vekps_" + std::to_string(CurrentProcessId()) + "_", 0), 0u);
        EXPECT_NE(name.find("_ScopedFolderTest.EachIsFreshEmptyAndNamedForItsProcessAndTest"),
                  std::string::npos);
    }
    EXPECT_NE(first.Path(), second.Path());
    EXPECT_EQ(first.File("a.txt"), (first.Path() / "a.txt").string());
}

TEST(ScopedFolderTest, GoesWithEverythingInIt) {
    fs::path path;
    {
        const ScopedFolder folder;
        path = folder.Path();
        std::ofstream(folder.File("file.txt")) << "words";
        fs::create_directories(folder.Path() / "inner" / "deeper");
        std::ofstream(folder.Path() / "inner" / "deeper" / "file.bin", std::ios::binary) << "x";
        ASSERT_TRUE(fs::exists(folder.Path() / "inner" / "deeper" / "file.bin"));
    }
    EXPECT_FALSE(fs::exists(path)) << path.string();
}

// A folder made while the suite is set up carries the suite's name; one made by a
// parameterised test, whose names hold '/', still lies right in the temporary folder.
class ScopedFolderSuiteTest : public testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() { suiteFolder_ = std::make_unique<ScopedFolder>(); }
    static void TearDownTestSuite() { suiteFolder_.reset(); }

    static std::unique_ptr<ScopedFolder> suiteFolder_;
};
std::unique_ptr<ScopedFolder> ScopedFolderSuiteTest::suiteFolder_;

TEST_P(ScopedFolderSuiteTest, NamesStayOneFolderDeep) {
    ASSERT_NE(suiteFolder_, nullptr);
    const std::string suiteName = NameOf(*suiteFolder_);
    EXPECT_NE(suiteName.find("_Numbers_ScopedFolderSuiteTest"), std::string::npos) << suiteName;
    EXPECT_TRUE(fs::is_directory(suiteFolder_->Path()));

    const ScopedFolder folder;
    EXPECT_TRUE(fs::is_directory(folder.Path()));
    EXPECT_EQ(folder.Path(), fs::temp_directory_path() / NameOf(folder));
    const std::string name = NameOf(folder);
    EXPECT_NE(name.find("_Numbers_ScopedFolderSuiteTest.NamesStayOneFolderDeep_" +
                        std::to_string(GetParam())),
              std::string::npos)
        << name;
}

INSTANTIATE_TEST_SUITE_P(Numbers, ScopedFolderSuiteTest, testing::Values(0, 1));

}  // namespace
}  // namespace vekps::test
