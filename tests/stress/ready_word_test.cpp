// The ready word's ordering, between two threads of one process, over the fake platform.
//
// The path server's thread publishes a die record after record with SetNextDie; the system
// controller's thread waits for the ready word with acquire, reads the whole record and both
// tables with plain loads, checks that every word carries the record's generation, and hands
// the record back by storing 0 with release. Only the release store of the ready word orders the
// record's words before the controller's plain loads, so under ThreadSanitizer a build whose
// ready word is stored relaxed is reported as a data race (the ready_word_relaxed test), and in
// every build a record seen half written is counted as torn.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "exchange/block_words.h"
#include "fakes/fake_rtapi.h"
#include "link/server_link.h"
#include "vekpslink.h"

namespace vekps::test {
namespace {

namespace w = words;

constexpr int32_t Generations = 400;

std::atomic_ref<int32_t> Shared(int32_t* block, int32_t word) {
    return std::atomic_ref<int32_t>(block[word]);
}

// Every word that one SetNextDie writes, read without atomics; the number that differ from g.
int32_t WordsOtherThan(const int32_t* block, int32_t g) {
    int32_t other = 0;
    auto check = [&](int32_t word) { other += block[word] != g ? 1 : 0; };
    for (int32_t k = 0; k < 4; ++k) {
        check(w::NextDie + k);
    }
    for (int32_t k = 0; k < 8; ++k) {
        check(w::NextDieParam + k);
    }
    for (const int32_t table : {w::NextDieTableA, w::NextDieTableB}) {
        for (int32_t c = 0; c < 4; ++c) {
            for (int32_t i = 0; i < w::Capacity; ++i) {
                check(w::Entry(table, c, i));
            }
        }
    }
    // The counts are the capacity in every record; a wrong one is as torn as a wrong entry.
    other += block[w::NextDieTableACount] != w::Capacity ? 1 : 0;
    other += block[w::NextDieTableBCount] != w::Capacity ? 1 : 0;
    return other;
}

TEST(ReadyWordTest, AControllerThreadSeesEveryRecordWholeAfterTheReadyWord) {
    fake::Platform().Reset();
    ASSERT_EQ(::Init(), 0);
    ASSERT_TRUE(serverLink.DataBlockMapped());
    auto* block = reinterpret_cast<int32_t*>(serverLink.dataBlock);

    int32_t torn = 0;
    int32_t seen = 0;
    std::thread controller([&] {
        for (int32_t g = 1; g <= Generations; ++g) {
            while (Shared(block, w::NextDieReady).load(std::memory_order_acquire) != 1) {
                std::this_thread::yield();
            }
            torn += WordsOtherThan(block, g) != 0 ? 1 : 0;
            ++seen;
            Shared(block, w::NextDieReady).store(0, std::memory_order_release);
        }
    });

    std::vector<int32_t> column(w::Capacity);
    for (int32_t g = 1; g <= Generations; ++g) {
        while (Shared(block, w::NextDieReady).load(std::memory_order_acquire) != 0) {
            std::this_thread::yield();
        }
        column.assign(column.size(), g);
        const int32_t* c = column.data();
        SetNextDie(g, g, g, g, g, g, g, g, g, g, g, g, w::Capacity, c, c, c, c, w::Capacity, c, c,
                   c, c);
    }
    controller.join();
    ::Close();

    EXPECT_EQ(seen, Generations);
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace vekps::test
