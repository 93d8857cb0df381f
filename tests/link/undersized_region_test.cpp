// A data block that another process created smaller than the link's view, on the stand-in
// platform (Linux, and Windows under Wine): Init must not write past it, and the link stays
// closed. Also the system's answer itself (platform/mapped_size.h) on the stand-in's regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapped_size.h"
#include "rtapi.h"
#include "support/foreign_region.h"
#include "support/test_support.h"
#include "vekpslink.h"

namespace {

constexpr const char* DataName = "VEK_DATA_PS_SHM";
constexpr const char* SysToPsName = "VEK_SYS_TO_PS_EVENT";
constexpr uint32_t DataSize = 41296;
constexpr uint64_t PageSize = 4096;  // x86 and x86-64, on Linux and on Windows
constexpr unsigned char ControllerByte = 0x3C;

uint64_t WholePages(uint64_t bytes) {
    return (bytes + PageSize - 1) / PageSize * PageSize;
}

unsigned char ControllersByte(uint32_t) {
    return ControllerByte;
}

// How many of the region's bytes no longer hold `expected`.
std::size_t BytesOtherThan(const vekps::test::ForeignRegion& region, unsigned char expected) {
    const std::vector<unsigned char> bytes = region.Bytes();
    return static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.end(), [&](unsigned char b) { return b != expected; }));
}

class UndersizedRegionTest : public ::testing::TestWithParam<uint32_t> {
  protected:
    void TearDown() override { ::Close(); }
    vekps::test::ScopedNamespace ns;
};

// 4,096 and 40,960 bytes end before the link's 41,296 on a page boundary: refused, untouched,
// and the link is closed. 41,292 bytes are mapped as eleven whole pages, which hold the whole
// view: the link opens and the fill covers the region.
TEST_P(UndersizedRegionTest, InitNeverWritesPastARegionThatIsTooSmall) {
    const uint32_t size = GetParam();
    vekps::test::ForeignRegion region(DataName, size, ControllersByte);
    ASSERT_TRUE(region.Valid());
    // The controller holds the event too, so that it outlives the link on Windows as well.
    RtHandle sysToPs = RtCreateEventA(nullptr, 1, 0, SysToPsName);
    ASSERT_NE(sysToPs, nullptr);
    const bool fits = WholePages(size) >= DataSize;

    EXPECT_EQ(::Init(), 0);

    EXPECT_EQ(BytesOtherThan(region, fits ? 0 : ControllerByte), 0u);
    if (fits) {
        RtCloseHandle(sysToPs);
        return;
    }
    // A closed link: the setter does nothing, so the event after the block is not set either,
    // and Check_Command returns at once instead of waiting for a controller.
    int32_t column[512] = {};
    EXPECT_EQ(SetTargetBinFrameList(512, column, column), 0);
    EXPECT_EQ(RtWaitForSingleObject(sysToPs, 0), RT_WAIT_TIMEOUT);
    EXPECT_EQ(Check_Command(), 0);
    RtCloseHandle(sysToPs);
    EXPECT_EQ(BytesOtherThan(region, ControllerByte), 0u);
}

INSTANTIATE_TEST_SUITE_P(ExistingSizes, UndersizedRegionTest,
                         ::testing::Values(4096u, 40960u, 41292u),
                         [](const auto& caseInfo) { return std::to_string(caseInfo.param); });

// What the system says of the stand-in's regions: the whole view in whole pages, counted from
// the address asked about.
TEST(MappedViewBytesTest, TellsTheViewOfARegionInWholePages) {
    vekps::test::ScopedNamespace ns;
    for (const uint32_t size : {16u, 4096u, 40960u, 41292u, DataSize}) {
        SCOPED_TRACE(size);
        vekps::test::ForeignRegion region(("SIZE_" + std::to_string(size)).c_str(), size,
                                          ControllersByte);
        ASSERT_TRUE(region.Valid());
        EXPECT_EQ(vekps::MappedViewBytes(region.Address()), WholePages(size));
        EXPECT_EQ(vekps::MappedViewBytes(region.Address() + 100), WholePages(size) - 100);
    }
}

// Memory that is no shared view gives "unknown", never a size.
TEST(MappedViewBytesTest, IsUnknownOutsideASharedView) {
    int onTheStack = 0;
    const auto onTheHeap = std::make_unique<int[]>(100000);
    EXPECT_EQ(vekps::MappedViewBytes(&onTheStack), 0u);
    EXPECT_EQ(vekps::MappedViewBytes(onTheHeap.get()), 0u);
    EXPECT_EQ(vekps::MappedViewBytes(nullptr), 0u);
}

}  // namespace
