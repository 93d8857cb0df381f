// trace/spsc_ring.h: a lock-free ring of slots between one producer thread and one consumer
// thread, the recorder's between its capture thread and its writer (capture.h).
//
// The slots are made once, when the ring is, and never move: the producer fills a slot in
// place (Claim, then Publish) and the consumer reads it in place (Oldest, then Release), so that
// a slot that holds a whole data block costs no allocation and no copy on the way. A full ring
// gives the producer no slot, an empty one the consumer none; neither ever waits inside the
// ring, and each decides itself what to do meanwhile.
//
// The two counters only grow (64 bits: they never wrap in a recording). A slot is the counter
// masked by Slots - 1, Slots a power of two, so that no value of a counter, however it came
// about, names a slot outside the ring. Publish is a release that the consumer's acquire in
// Oldest pairs with, so that the consumer sees every word that the producer wrote into the slot
// before it published it; Release is a release that the producer's acquire in Claim pairs with,
// so that the producer writes into a slot only once the consumer is done reading it. Each
// counter sits in a cache line of its own, away from the other and from the slots, so that the
// two threads do not take the line from each other at every step.
#ifndef VEKPSLINK_CONTROLLER_TRACE_SPSC_RING_H
#define VEKPSLINK_CONTROLLER_TRACE_SPSC_RING_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vekctl::trace {

template <typename T, std::size_t Slots>
class SpscRing {
    static_assert(Slots != 0 && (Slots & (Slots - 1)) == 0, "a ring's slots are a power of two");

  public:
    static constexpr std::size_t Capacity = Slots;

    // Every slot made as `prepare` makes it, before either thread uses the ring.
    template <typename Prepare>
    explicit SpscRing(Prepare prepare) {
        for (T& slot : slots_) {
            prepare(slot);
        }
    }
    SpscRing() = default;
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // The producer's side. The next slot to fill, or nullptr while the ring is full; the slot
    // holds whatever it held when it was last released.
    T* Claim() {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= Slots) {
            return nullptr;
        }
        return &slots_[Index(head)];
    }
    // Hands the slot that Claim gave to the consumer.
    void Publish() { head_.store(head_.load(std::memory_order_relaxed) + 1, PublishOrder); }

    // The consumer's side. The oldest published slot, or nullptr while the ring is empty.
    T* Oldest() {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) {
            return nullptr;
        }
        return &slots_[Index(tail)];
    }
    // Gives the slot that Oldest gave back to the producer.
    void Release() {
        tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

  private:
    static constexpr std::size_t Index(uint64_t counter) {
        return static_cast<std::size_t>(counter & (Slots - 1));
    }

#ifdef VEKPSLINK_TEST_RELAXED_RING
    // Only in the test that shows that ThreadSanitizer finds a publish without its release
    // (tests/trace/CMakeLists.txt).
    static constexpr std::memory_order PublishOrder = std::memory_order_relaxed;
#else
    static constexpr std::memory_order PublishOrder = std::memory_order_release;
#endif

    alignas(64) std::atomic<uint64_t> head_{0};  // slots published: the producer writes it
    alignas(64) std::atomic<uint64_t> tail_{0};  // slots released: the consumer writes it
    alignas(64) std::array<T, Slots> slots_;
};

}  // namespace vekctl::trace

#endif  // VEKPSLINK_CONTROLLER_TRACE_SPSC_RING_H
