// exchange_fixture.h: the exchange tests' view of the data block, the way the system controller
// has it: a second mapping of "VEK_DATA_PS_SHM" opened through platform/rtapi.h, read and written
// as raw words at the offsets of block_words.h.
#ifndef VEKPSLINK_TESTS_EXCHANGE_EXCHANGE_FIXTURE_H
#define VEKPSLINK_TESTS_EXCHANGE_EXCHANGE_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/block_words.h"
#include "rtapi.h"
#include "support/test_support.h"

namespace vekps::test {

inline constexpr const char* DataBlockName = "VEK_DATA_PS_SHM";

// What the caller leaves in its outputs before a call, to see which ones the call wrote.
inline constexpr int32_t Sentinel = static_cast<int32_t>(0xDEADBEEFu);

// The word that the tests leave at word w before a call: the word's own offset under a tag, so
// that a value that turns up in the wrong place tells where it came from.
constexpr int32_t Pattern(int32_t w) {
    return static_cast<int32_t>(0x5A000000u | static_cast<uint32_t>(w));
}

// The value that a test hands a setter for word w: the word's offset under another tag, so that
// the expectation of every word follows from its place alone.
constexpr int32_t Given(int32_t w) {
    return static_cast<int32_t>(0x6E000000u | static_cast<uint32_t>(w));
}

// Given() of every entry of one column of a table: exactly 512 elements on the heap, so that
// AddressSanitizer sees any access beyond them.
std::vector<int32_t> GivenColumn(int32_t first, int32_t column);

// A mapping of the data block, addressed in words. Every access is one 32-bit atomic access,
// since the other process may be writing the same words.
class BlockView {
  public:
    BlockView() = default;
    explicit BlockView(void* base) : base_(static_cast<int32_t*>(base)) {}

    bool Valid() const { return base_ != nullptr; }
    int32_t* Address(int32_t w) const { return base_ + w; }

    int32_t Load(int32_t w) const { return Ref(w).load(std::memory_order_relaxed); }
    int32_t LoadAcquire(int32_t w) const { return Ref(w).load(std::memory_order_acquire); }
    void Store(int32_t w, int32_t value) const { Ref(w).store(value, std::memory_order_relaxed); }
    void StoreRelease(int32_t w, int32_t value) const {
        Ref(w).store(value, std::memory_order_release);
    }

    // Word w becomes Pattern(w), for every word of the block.
    void FillPattern() const;
    std::vector<int32_t> Snapshot() const;

  private:
    std::atomic_ref<int32_t> Ref(int32_t w) const { return std::atomic_ref<int32_t>(base_[w]); }

    int32_t* base_ = nullptr;
};

// Opens "VEK_DATA_PS_SHM" of the current namespace; *handle is 0 and the view invalid when there
// is none.
BlockView OpenDataBlock(RtHandle* handle);

// The block as FillPattern() leaves it.
std::vector<int32_t> PatternBlock();

// "NextDieParam[3] (word 2062)": where word w lies in the format.
std::string WordName(int32_t w);

// Compares the whole block word by word; names every word that differs (the first few of them).
::testing::AssertionResult BlockIs(const std::vector<int32_t>& expected,
                                   const std::vector<int32_t>& actual);

// Each test gets a namespace of its own, an open link and the system controller's mapping of
// the data block; both are closed again at the end.
class ExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    ScopedNamespace ns;
    RtHandle peerHandle = nullptr;
    BlockView block;
};

}  // namespace vekps::test

#endif  // VEKPSLINK_TESTS_EXCHANGE_EXCHANGE_FIXTURE_H
