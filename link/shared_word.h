// shared_word.h: the only way this library touches memory that it shares with the system
// controller.
//
// The other process may read or write any word of a shared block at any moment, so the compiler
// must neither merge, cache, reorder nor drop an access, and no word may ever be seen half
// written. Every access is therefore one aligned 32-bit atomic load or store. Plain relaxed
// order is enough for the words themselves; the few words that announce other words (the ready
// words, the echo code) are stored with release order so that everything stored before them is
// visible to the other process first.
#ifndef VEKPSLINK_LINK_SHARED_WORD_H
#define VEKPSLINK_LINK_SHARED_WORD_H

#include <atomic>
#include <cstdint>

namespace vekps {

static_assert(std::atomic_ref<int32_t>::required_alignment == alignof(int32_t),
              "a shared word must be accessible as an atomic at its natural alignment");
static_assert(std::atomic_ref<int32_t>::is_always_lock_free,
              "a shared word must be one plain 32-bit access, never a lock");

[[nodiscard]] inline int32_t LoadWord(int32_t& word) {
    return std::atomic_ref<int32_t>(word).load(std::memory_order_relaxed);
}

// For a word that the other process stores after data it announces.
[[nodiscard]] inline int32_t LoadWordAcquire(int32_t& word) {
    return std::atomic_ref<int32_t>(word).load(std::memory_order_acquire);
}

inline void StoreWord(int32_t& word, int32_t value) {
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_relaxed);
}

// For a word that announces other words: no earlier store may become visible after it.
//
// VEKPSLINK_TEST_RELAXED_READY_WORDS is defined only by one test build under ThreadSanitizer
// (tests/stress), which drops the release on purpose to show that the concurrency test reports
// it. No product build defines it.
inline void StoreWordRelease(int32_t& word, int32_t value) {
#if defined(VEKPSLINK_TEST_RELAXED_READY_WORDS)
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_relaxed);
#else
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
#endif
}

}  // namespace vekps

#endif  // VEKPSLINK_LINK_SHARED_WORD_H
