/*
 * Lets the exchange tests see the data block through a second mapping, apart from the library
 * calls under test. Tests fill the block with a pattern, make their calls and hand a snapshot to
 * BlockIs, which names the words that differ. SetUp runs Init first because OpenDataBlock only
 * opens an existing block and never creates one.
 */
#include "exchange/exchange_fixture.h"

#include <sstream>

#include "vekpslink.h"

namespace vekps::test {

void BlockView::FillPattern() const {
    for (int32_t w = 0; w < words::BlockWords; ++w) {
        Store(w, Pattern(w));
    }
}

// Words are loaded one at a time, so a snapshot taken while the other side writes can mix old and
// new values.
std::vector<int32_t> BlockView::Snapshot() const {
    std::vector<int32_t> snapshot(static_cast<std::size_t>(words::BlockWords));
    for (int32_t w = 0; w < words::BlockWords; ++w) {
        snapshot[static_cast<std::size_t>(w)] = Load(w);
    }
    return snapshot;
}

// The view does not own the mapping: the caller closes *handle and must not use the view
// afterwards.
BlockView OpenDataBlock(RtHandle* handle) {
    void* location = nullptr;
    *handle = RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, DataBlockName, &location);
    return *handle == nullptr ? BlockView() : BlockView(location);
}

std::vector<int32_t> PatternBlock() {
    std::vector<int32_t> block(static_cast<std::size_t>(words::BlockWords));
    for (int32_t w = 0; w < words::BlockWords; ++w) {
        block[static_cast<std::size_t>(w)] = Pattern(w);
    }
    return block;
}

// For example, first 4122 and column 1 start at word 4634, so element 0 is 0x6E00121A.
std::vector<int32_t> GivenColumn(int32_t first, int32_t column) {
    std::vector<int32_t> values(static_cast<std::size_t>(words::Capacity));
    for (int32_t i = 0; i < words::Capacity; ++i) {
        values[static_cast<std::size_t>(i)] = Given(words::Entry(first, column, i));
    }
    return values;
}

std::string WordName(int32_t w) {
    std::ostringstream name;
    for (const words::Field& field : words::Fields) {
        if (w >= field.first && w < field.first + field.count) {
            name << field.name;
            // The index is flat even for tables: word 4634 reads NextDieTableB[512], which is
            // column 1, entry 0.
            if (field.count > 1) {
                name << '[' << (w - field.first) << ']';
            }
            break;
        }
    }
    name << " (word " << w << ')';
    return name.str();
}

::testing::AssertionResult BlockIs(const std::vector<int32_t>& expected,
                                   const std::vector<int32_t>& actual) {
    constexpr int MaxReported = 12;
    int differing = 0;
    std::ostringstream message;
    for (std::size_t w = 0; w < expected.size() && w < actual.size(); ++w) {
        if (expected[w] != actual[w]) {
            // Counts every difference but lists only the first twelve.
            if (++differing <= MaxReported) {
                message << "\n  " << WordName(static_cast<int32_t>(w)) << ": expected 0x"
                        << std::hex << static_cast<uint32_t>(expected[w]) << ", is 0x"
                        << static_cast<uint32_t>(actual[w]) << std::dec;
            }
        }
    }
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << "block sizes differ";
    }
    if (differing != 0) {
        return ::testing::AssertionFailure() << differing << " words differ:" << message.str();
    }
    return ::testing::AssertionSuccess();
}

void ExchangeTest::SetUp() {
    Init();
    block = OpenDataBlock(&peerHandle);
    ASSERT_TRUE(block.Valid()) << "Init did not create " << DataBlockName << " in namespace "
                               << ns.Name();
}

void ExchangeTest::TearDown() {
    Close();
    // Still null when SetUp could not open the block, as TearDown runs even then.
    if (peerHandle != nullptr) {
        RtCloseHandle(peerHandle);
    }
}

}  // namespace vekps::test
