// The ring between the recorder's capture thread and its writer (controller/trace/spsc_ring.h),
// alone: slots in order, a full ring that gives no slot and an empty one that gives none, the
// counters past many turns of the ring, and a producer and a consumer on two threads that hand
// each other whole slots. Built under the tsan preset as well, where ThreadSanitizer sees the
// two threads' accesses to the slots; a build with the publish relaxed shows that it would see
// a missing release (tests/trace/CMakeLists.txt).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <thread>

#include "controller/trace/spsc_ring.h"

namespace vekps::test {
namespace {

using vekctl::trace::SpscRing;

// A slot of several words, written one by one, so that a slot read while it is written shows.
struct Payload {
    uint64_t sequence = 0;
    std::array<uint64_t, 7> words{};

    void Fill(uint64_t n) {
        sequence = n;
        for (std::size_t k = 0; k < words.size(); ++k) {
            words[k] = n * 31 + k;
        }
    }
    bool Holds(uint64_t n) const {
        bool whole = sequence == n;
        for (std::size_t k = 0; k < words.size(); ++k) {
            whole = whole && words[k] == n * 31 + k;
        }
        return whole;
    }
};

TEST(SpscRing, EverySlotIsPreparedOnceBeforeUse) {
    int prepared = 0;
    SpscRing<Payload, 8> ring(
        [&prepared](Payload& slot) { slot.Fill(1000 + static_cast<uint64_t>(prepared++)); });
    EXPECT_EQ(prepared, 8);
    // Claimed slots hold what they were prepared with, each a slot of its own.
    std::set<uint64_t> seen;
    for (int k = 0; k < 8; ++k) {
        Payload* slot = ring.Claim();
        ASSERT_NE(slot, nullptr);
        seen.insert(slot->sequence);
        ring.Publish();
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(*seen.begin(), 1000u);
}

// One thread, step by step: what Claim and Oldest give at each fill of a ring of four, over
// counters that go round it many times.
TEST(SpscRing, FullGivesNoSlotEmptyGivesNoneAndSlotsComeInOrder) {
    SpscRing<Payload, 4> ring;
    EXPECT_EQ(ring.Oldest(), nullptr) << "a new ring is empty";
    uint64_t published = 0;
    uint64_t released = 0;
    // Fills of 1 to 4 slots and drains of 1 to 4, in a pattern that ends the counters at many
    // places of the ring.
    const int fills[] = {1, 4, 3, 2, 4, 1, 2, 3, 4, 4};
    for (int turn = 0; turn < 50; ++turn) {
        const int fill = fills[turn % 10];
        for (int k = 0; k < fill; ++k) {
            Payload* slot = ring.Claim();
            if (published - released == 4) {
                EXPECT_EQ(slot, nullptr) << "a full ring gave a slot, turn " << turn;
                break;
            }
            ASSERT_NE(slot, nullptr) << "turn " << turn;
            // Claim without Publish gives the same slot again.
            EXPECT_EQ(ring.Claim(), slot);
            slot->Fill(published++);
            ring.Publish();
        }
        const int drain = fills[(turn + 3) % 10];
        for (int k = 0; k < drain; ++k) {
            Payload* slot = ring.Oldest();
            if (published == released) {
                EXPECT_EQ(slot, nullptr) << "an empty ring gave a slot, turn " << turn;
                break;
            }
            ASSERT_NE(slot, nullptr) << "turn " << turn;
            EXPECT_TRUE(slot->Holds(released)) << "slot " << slot->sequence << ", not " << released;
            ring.Release();
            ++released;
        }
    }
    EXPECT_GT(published, 10 * 4u) << "the counters went round the ring many times";
}

// A producer and a consumer on two threads, through a small ring that is full and empty again
// and again: every slot comes once, in order, whole.
TEST(SpscRing, TwoThreadsHandEachOtherWholeSlotsInOrder) {
    constexpr uint64_t count = 100000;
    SpscRing<Payload, 8> ring;
    std::thread producer([&ring] {
        for (uint64_t n = 0; n < count; ++n) {
            Payload* slot = nullptr;
            while ((slot = ring.Claim()) == nullptr) {
                std::this_thread::yield();
            }
            slot->Fill(n);
            ring.Publish();
        }
    });
    uint64_t taken = 0;
    uint64_t broken = 0;
    while (taken < count) {
        const Payload* slot = ring.Oldest();
        if (slot == nullptr) {
            std::this_thread::yield();
            continue;
        }
        broken += slot->Holds(taken) ? 0u : 1u;
        ring.Release();
        ++taken;
    }
    producer.join();
    EXPECT_EQ(broken, 0u) << "slots taken out of order or while they were written";
    EXPECT_EQ(ring.Oldest(), nullptr);
}

}  // namespace
}  // namespace vekps::test
