// A data block that another process created smaller than the link's view, on the stand-in
// platform (Linux, and Windows under Wine): Init must not write past it, and the link stays
// closed. Also the system's answer itself (platform/mapped_size.h) on the stand-in's regions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "mapped_size.h"
#include "rtapi.h"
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

// A region that a controller with another layout created, filled with its own bytes. The
// handle stays open for the test's whole life: on Windows a region vanishes with it.
class ForeignRegion {
  public:
    ForeignRegion(const char* name, uint32_t size) : size_(size) {
        void* location = nullptr;
        handle_ = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, size, name, &location);
        bytes_ = static_cast<unsigned char*>(location);
        if (bytes_ != nullptr) {
            for (uint32_t i = 0; i < size_; ++i) {
                Byte(i).store(ControllerByte, std::memory_order_relaxed);
            }
        }
    }
    ~ForeignRegion() {
        if (handle_ != nullptr) {
            RtCloseHandle(handle_);
        }
    }
    ForeignRegion(const ForeignRegion&) = delete;
    ForeignRegion& operator=(const ForeignRegion&) = delete;

    bool Valid() const { return handle_ != nullptr && bytes_ != nullptr; }
    const unsigned char* Address() const { return bytes_; }
    // How many of the first `count` bytes no longer hold `expected`.
    uint32_t BytesOtherThan(unsigned char expected, uint32_t count) const {
        uint32_t other = 0;
        for (uint32_t i = 0; i < count; ++i) {
            other += Byte(i).load(std::memory_order_relaxed) != expected ? 1u : 0u;
        }
        return other;
    }

  private:
    std::atomic_ref<unsigned char> Byte(uint32_t i) const {
        return std::atomic_ref<unsigned char>(bytes_[i]);
    }

    uint32_t size_;
    RtHandle handle_ = nullptr;
    unsigned char* bytes_ = nullptr;
};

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
    ForeignRegion region(DataName, size);
    ASSERT_TRUE(region.Valid());
    // The controller holds the event too, so that it outlives the link on Windows as well.
    RtHandle sysToPs = RtCreateEventA(nullptr, 1, 0, SysToPsName);
    ASSERT_NE(sysToPs, nullptr);
    const bool fits = WholePages(size) >= DataSize;

    EXPECT_EQ(::Init(), 0);

    EXPECT_EQ(region.BytesOtherThan(fits ? 0 : ControllerByte, size), 0u);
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
    EXPECT_EQ(region.BytesOtherThan(ControllerByte, size), 0u);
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
        ForeignRegion region(("SIZE_" + std::to_string(size)).c_str(), size);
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
