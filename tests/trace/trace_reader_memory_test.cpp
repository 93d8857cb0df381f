// The reader's memory is bounded whatever the length of the trace: the most bytes that it holds
// at once while it reads a trace of many cycles are the most it holds for one of few. This
// program counts every allocation of its own (the replaceable operator new), so it is a program
// of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "controller/place.h"
#include "controller/trace/format.h"
#include "support/test_support.h"

namespace {

// The bytes allocated now, and the most since the last Reset.
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

// Each block carries its size in front of it, in a header that keeps the alignment that new
// promises.
constexpr std::size_t Header = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
    void* block = std::malloc(size + Header);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    const int64_t live = liveBytes += static_cast<int64_t>(size);
    for (int64_t peak = peakBytes.load();
         live > peak && !peakBytes.compare_exchange_weak(peak, live);) {
    }
    return static_cast<char*>(block) + Header;
}

void Release(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    void* block = static_cast<char*>(pointer) - Header;
    liveBytes -= static_cast<int64_t>(*static_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* pointer) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    Release(pointer);
}

namespace vekps::test {
namespace {

namespace t = vekctl::trace;

// A journal's trace of `cycles` whole cycles, each with one write of the path server's.
std::string WriteTrace(const ScopedFolder& folder, uint64_t cycles) {
    const std::string path = folder.File("trace-" + std::to_string(cycles) + ".jsonl");
    std::ofstream out(path, std::ios::binary);
    t::HeaderInfo header;
    header.source = t::TraceSource::Journal;
    header.startedUtc = "2026-01-01T00:00:00Z";
    out << t::HeaderLine(header);
    t::JournalItem write;
    write.access = t::JournalAccess::Write;
    write.call = "SetNextBin";
    write.item = vekctl::Place::Entry(*vekps::FindField("NextBin"), 2);
    write.words = {0};
    std::string lines;
    for (uint64_t cycle = 1; cycle <= cycles; ++cycle) {
        const int64_t us = static_cast<int64_t>(cycle) * 40;
        lines.clear();
        t::AppendCommandLine(lines, us, cycle, 101, "journal", true, nullptr);
        write.words[0] = static_cast<int32_t>(cycle);
        t::AppendJournalItemLine(lines, us + 3, cycle, write, false);
        t::AppendEchoLine(lines, us + 9, cycle, 101, "journal", true, nullptr, false);
        out << lines;
    }
    out << t::EndLine(static_cast<int64_t>(cycles) * 40 + 20, cycles, "stopped");
    return path;
}

// The most bytes held at once while the trace is read through, above what was held before.
int64_t PeakWhileReading(const std::string& path) {
    const int64_t before = liveBytes.load();
    peakBytes = before;
    uint64_t cycles = 0;
    {
        t::TraceReader reader(path);
        t::Cycle cycle;
        while (reader.Next(cycle)) {
            ++cycles;
        }
    }
    EXPECT_GT(cycles, 0u);
    return peakBytes.load() - before;
}

TEST(TraceReaderMemory, ATraceOfManyCyclesIsReadInTheMemoryOfOneOfFew) {
    ScopedFolder folder;
    // Both are longer than the few chunks of the file that the reader's buffer holds at most
    // (input_file.cpp), which a file of a hundred cycles never fills.
    const std::string few = WriteTrace(folder, 10000);
    const std::string many = WriteTrace(folder, 200000);
    const int64_t peakFew = PeakWhileReading(few);
    const int64_t peakMany = PeakWhileReading(many);
    // A reader that kept anything per cycle would hold megabytes more for the long one; the
    // slack is for a string that grows with a longer line number or a longer number.
    EXPECT_LE(peakMany, peakFew + 4096) << "few: " << peakFew << " bytes, many: " << peakMany;
    // And ReadTrace, which keeps every cycle, is what the count sees grow.
    const int64_t before = liveBytes.load();
    peakBytes = before;
    const t::Trace whole = t::ReadTrace(many);
    EXPECT_GT(peakBytes.load() - before, peakMany + 200000 * int64_t{sizeof(t::Cycle)});
}

}  // namespace
}  // namespace vekps::test
