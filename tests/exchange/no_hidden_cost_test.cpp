// The setters and getters allocate nothing and make no system call, with the link open and
// with it closed: every one of the thirty runs in a loop under an allocation counter, and again
// in a child process in which the kernel kills the first system call (support/no_system_calls.h).
//
// The counter replaces malloc and its relatives for the whole test binary, the shipped library
// included (the executable's definitions come first in symbol lookup, ld.so(8)), so it sees
// operator new as well. Under AddressSanitizer, which owns malloc, its allocation hook counts
// instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "exchange/block_words.h"
#include "exchange/exchange_fixture.h"
#include "exchange/test_journal.h"
#include "support/no_system_calls.h"
#include "vekpslink.h"

namespace {

std::atomic<long> allocations{0};

void CountAllocation() {
    allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's hook, in AddressSanitizer and ThreadSanitizer alike (declared in its
// sanitizer/allocator_interface.h, which Debian
// ships only with the compiler's development headers).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*,
                                                                          std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
void OnMalloc(const volatile void*, std::size_t) {
    CountAllocation();
}
void OnFree(const volatile void*) {}
[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
}  // namespace
#else
// glibc's own allocator under its internal names; free(3) needs no wrapper.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
    CountAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    CountAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    CountAllocation();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    CountAllocation();
    void* const pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return 12;  // ENOMEM
    }
    *result = pointer;
    return 0;
}
}  // extern "C"
#endif

namespace vekps::test {
namespace {

using words::Capacity;

// The callers' side: full columns for every table and a word for every output.
struct Caller {
    std::vector<int32_t> in[4] = {
        std::vector<int32_t>(Capacity, 1), std::vector<int32_t>(Capacity, 2),
        std::vector<int32_t>(Capacity, 3), std::vector<int32_t>(Capacity, 4)};
    std::vector<int32_t> out[4] = {std::vector<int32_t>(Capacity), std::vector<int32_t>(Capacity),
                                   std::vector<int32_t>(Capacity), std::vector<int32_t>(Capacity)};
    int32_t w[8] = {};
};

// Calls each of the thirty setters and getters once, the tables at full size.
void CallEveryExchangeFunction(Caller& c) {
    const int32_t* const in[4] = {c.in[0].data(), c.in[1].data(), c.in[2].data(), c.in[3].data()};
    int32_t* const out[4] = {c.out[0].data(), c.out[1].data(), c.out[2].data(), c.out[3].data()};
    int32_t* const w = c.w;

    SetNextDie(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, Capacity, in[0], in[1], in[2], in[3],
               Capacity, in[0], in[1], in[2], in[3]);
    SetNextDie2(1, 2, 3);
    SetNextIndexDieLoc(1, 2);
    GetNextIndexDieResule(&w[0]);
    GetVisionAddressResult(&w[0], &w[1], &w[2], &w[3], &w[4], out[0], out[1], out[2], out[3]);
    SetNextBin(1, 2, 3, 4, 5, 6);
    SetCurrentBinFull(1);
    GetSortStatus(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
    GetAbortBinID(&w[0]);
    SetChangeBinData(1, 2, 3, 4);
    GetChangeBinData(&w[0], &w[1], &w[2], &w[3]);
    GetTargetBinData(&w[0], &w[1]);
    SetTargetBinFrameList(Capacity, in[0], in[1]);
    GetClearBinMiniDieCount(&w[0]);
    SetCurrentPreloadBinData(1, 2);
    GetCurrentPreloadBinData(&w[0], &w[1]);
    SetNextPreloadBinData(1, 2);
    GetNextPreloadBinData(&w[0], &w[1]);
    SetBTVisionAlignRefPos(Capacity, in[0], in[1], in[2]);
    GetBTVisionAlignResult(&w[0], out[0], out[1], out[2]);
    SetBTAlignCalParameters(1);
    GetBTAlignCalParameters(&w[0]);
    SetBTAlignParameters(1);
    GetBTAlignParameters(&w[0]);
    SetDiePitch(1, 2);
    GetDiePitch(&w[0], &w[1]);
    SetDebugParameters(1, 2, 3, 4, 5, 6);
    GetDebugParameters(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
    SetPrescanDatas(1, 2, 3);
    GetPrescanDatas(&w[0], &w[1], &w[2]);
}

constexpr int Rounds = 200;

class NoHiddenCostTest : public ExchangeTest {
  protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        ASSERT_TRUE(block.Valid());
        // The system controller's counts: the getters copy whole tables.
        block.Store(words::VisionAddressCount, Capacity);
        block.Store(words::BTAlignResultCount, Capacity);
    }

    // Gives how many allocations Rounds rounds of every function made.
    long AllocationsOfEveryFunction() {
        Caller caller;  // allocated before counting
        CallEveryExchangeFunction(caller);
        const long before = allocations.load();
        for (int r = 0; r < Rounds; ++r) {
            CallEveryExchangeFunction(caller);
        }
        return allocations.load() - before;
    }

    static Outcome SystemCallsOfEveryFunction() {
        Caller caller;
        return RunWithoutSystemCalls([&caller] {
            for (int r = 0; r < Rounds; ++r) {
                CallEveryExchangeFunction(caller);
            }
            return true;
        });
    }
};

TEST_F(NoHiddenCostTest, NoFunctionAllocatesWhileTheLinkIsOpenOrClosed) {
    ASSERT_EQ(block.Load(words::VisionAddressCount), Capacity);
    EXPECT_EQ(AllocationsOfEveryFunction(), 0) << "with the link open";
    Close();
    EXPECT_EQ(AllocationsOfEveryFunction(), 0) << "with the link closed";
}

TEST_F(NoHiddenCostTest, NoFunctionMakesASystemCallWhileTheLinkIsOpenOrClosed) {
    VEKPS_SKIP_WITHOUT_STRICT_MODE();
    EXPECT_EQ(SystemCallsOfEveryFunction(), Outcome::Finished) << "with the link open";
    Close();
    EXPECT_EQ(SystemCallsOfEveryFunction(), Outcome::Finished) << "with the link closed";
}

// With a journal attached, each call also appends its record, and once the ring is full (a few
// rounds of full tables fill it, since nobody drains it here) drops it and counts the loss:
// neither way allocates or calls the system.
class NoHiddenCostWithJournalTest : public NoHiddenCostTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(journal.Valid());
        journal.LayOut();
        NoHiddenCostTest::SetUp();  // its Init attaches
        ASSERT_EQ(journal.Drain().size(), 1u) << "the journal was not attached";
    }

    TestJournal journal;
};

TEST_F(NoHiddenCostWithJournalTest, NoFunctionAllocatesWhileItRecordsOrDrops) {
    EXPECT_EQ(AllocationsOfEveryFunction(), 0);
    EXPECT_GT(journal.Drain().size(), 0u) << "nothing was recorded";
    EXPECT_GT(journal.Header()->lostRecords, 0u) << "the ring never filled";
}

TEST_F(NoHiddenCostWithJournalTest, NoFunctionMakesASystemCallWhileItRecordsOrDrops) {
    VEKPS_SKIP_WITHOUT_STRICT_MODE();
    EXPECT_EQ(SystemCallsOfEveryFunction(), Outcome::Finished);
    EXPECT_GT(journal.Drain().size(), 0u) << "the child recorded nothing";
    EXPECT_GT(journal.Header()->lostRecords, 0u) << "the ring never filled";
}

// The two instruments do catch what they are there to catch.
TEST(NoHiddenCostHarness, CatchesAnAllocationAndASystemCall) {
    VEKPS_SKIP_WITHOUT_STRICT_MODE();
    const long before = allocations.load();
    auto* volatile leaked = new std::vector<int32_t>(16);
    delete leaked;
    EXPECT_GE(allocations.load() - before, 2) << "the counter missed operator new";
    // ... also inside another shared library: the stand-in allocates when it opens an object.
    const ScopedNamespace ns;
    const long beforeOpen = allocations.load();
    const RtHandle event = RtCreateEventA(nullptr, 1, 0, "VEK_SYS_TO_PS_EVENT");
    ASSERT_NE(event, nullptr);
    EXPECT_GT(allocations.load() - beforeOpen, 0) << "the counter missed the stand-in library";
    RtCloseHandle(event);

    EXPECT_EQ(RunWithoutSystemCalls([] { return ::syscall(SYS_getpid) > 0; }), Outcome::Killed);
    EXPECT_EQ(RunWithoutSystemCalls([] { return false; }), Outcome::BodyFailed);
}

}  // namespace
}  // namespace vekps::test
