// The access layer's six per-entry operations against the runs that the exported functions
// use instead (exchange/data_access.h): a run must move exactly the words that the per-entry
// operation would, entry by entry, under the same count rule. Both are run over two copies of
// one block, and then every word of both blocks and of the caller's arrays is compared; the
// words that changed are also checked against the tests' own table of words, so that a wrong
// index made the same way in both would not pass either.
//
// The block lies in this process's memory, seen by the test as the system controller sees it,
// raw words at the offsets of block_words.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/block_words.h"
#include "exchange/data_access.h"
#include "link/data_block.h"
#include "link/server_link.h"

namespace vekps::test {
namespace {

static_assert(sizeof(DataBlock) == 4 * words::BlockWords);

// What a test leaves at word w of the block before the calls, and what it hands a write for
// word w: the word's own offset under two tags, so that a word found in the wrong place tells
// where it came from.
constexpr int32_t Pattern(int32_t w) {
    return static_cast<int32_t>(0x5A000000u | static_cast<uint32_t>(w));
}
constexpr int32_t Given(int32_t w) {
    return static_cast<int32_t>(0x6E000000u | static_cast<uint32_t>(w));
}
// What the caller's arrays hold before a read.
constexpr int32_t Sentinel = static_cast<int32_t>(0xDEADBEEFu);

enum class Kind {
    Write,       // stores the entries asked for; the count word is not consulted
    WriteBelow,  // stores an entry only while its index is below the block's count word
    Read,        // loads any entry below the caller's bound; the count word is not consulted
    ReadBelow,   // as Read, and an entry at or above the block's count word reads as zeros
};

// One per-entry operation and the run that stands in for it, over one table.
struct Operation {
    const char* name;
    Kind kind;
    int32_t first;      // the table's first word
    int32_t columns;    // its columns
    int32_t countWord;  // the word that counts its entries
    // Entry `index` through the per-entry operation, one word per column (given or delivered).
    int32_t (*entry)(ServerLink& link, int32_t index, int32_t* columns);
    // The run: n entries to store, or the caller's bound for a read.
    void (*run)(DataBlock& block, int32_t n, int32_t* const* columns);

    friend void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }
};

const Operation Operations[] = {
    {"ReadVisionAddressTableEntry", Kind::Read, words::VisionAddressTable, 4,
     words::VisionAddressCount,
     [](ServerLink& link, int32_t i, int32_t* c) {
         return link.ReadVisionAddressTableEntry(i, &c[0], &c[1], &c[2], &c[3]);
     },
     [](DataBlock& block, int32_t bound, int32_t* const* c) {
         access::ReadEntries(block.VisionAddressTable, &bound, {c[0], c[1], c[2], c[3]});
     }},
    {"WriteNextDieTableAEntry", Kind::Write, words::NextDieTableA, 4, words::NextDieTableACount,
     [](ServerLink& link, int32_t i, int32_t* c) {
         return link.WriteNextDieTableAEntry(i, c[0], c[1], c[2], c[3]);
     },
     [](DataBlock& block, int32_t n, int32_t* const* c) {
         access::WriteEntries(block.NextDieTableA, n, {c[0], c[1], c[2], c[3]});
     }},
    {"WriteNextDieTableBEntry", Kind::Write, words::NextDieTableB, 4, words::NextDieTableBCount,
     [](ServerLink& link, int32_t i, int32_t* c) {
         return link.WriteNextDieTableBEntry(i, c[0], c[1], c[2], c[3]);
     },
     [](DataBlock& block, int32_t n, int32_t* const* c) {
         access::WriteEntries(block.NextDieTableB, n, {c[0], c[1], c[2], c[3]});
     }},
    {"WriteBTRefPosTableEntry", Kind::WriteBelow, words::BTRefPosTable, 3, words::BTRefPosCount,
     [](ServerLink& link, int32_t i, int32_t* c) {
         return link.WriteBTRefPosTableEntry(i, c[0], c[1], c[2]);
     },
     [](DataBlock& block, int32_t n, int32_t* const* c) {
         access::WriteEntriesBelow(block.BTRefPosCount, block.BTRefPosTable, n, {c[0], c[1], c[2]});
     }},
    {"ReadBTAlignResultTableEntry", Kind::ReadBelow, words::BTAlignResultTable, 3,
     words::BTAlignResultCount,
     [](ServerLink& link, int32_t i, int32_t* c) {
         return link.ReadBTAlignResultTableEntry(i, &c[0], &c[1], &c[2]);
     },
     [](DataBlock& block, int32_t bound, int32_t* const* c) {
         access::ReadEntriesBelow(block.BTAlignResultCount, block.BTAlignResultTable, &bound,
                                  {c[0], c[1], c[2]});
     }},
    {"WriteTargetBinFrameTableEntry", Kind::WriteBelow, words::TargetBinFrameTable, 2,
     words::TargetBinFrameCount,
     [](ServerLink& link, int32_t i, int32_t* c) {
         return link.WriteTargetBinFrameTableEntry(i, c[0], c[1]);
     },
     [](DataBlock& block, int32_t n, int32_t* const* c) {
         access::WriteEntriesBelow(block.TargetBinFrameCount, block.TargetBinFrameTable, n,
                                   {c[0], c[1]});
     }},
};

// The count word as the block holds it, and the entries asked for: n entries to store (at most
// a table's, as the exported functions clamp them) or the caller's bound for a read (any value,
// since a read's bound is the count that the other process left).
struct Counts {
    int32_t countWord;
    int32_t n;
};

// At the edges of each rule: none, the first entry, the last, one past it, a count word below,
// equal to and above what is asked, and the extremes that a count word from the other process
// may hold.
std::vector<Counts> CountsFor(Kind kind) {
    switch (kind) {
        case Kind::Write:
            return {{0, 0}, {3, 1}, {3, 2}, {0, 511}, {-1, 512}, {INT32_MAX, 512}};
        case Kind::WriteBelow:
            return {{0, 0},     {0, 5},     {1, 1},           {5, 5},
                    {5, 8},     {8, 5},     {-1, 3},          {511, 512},
                    {512, 512}, {513, 512}, {INT32_MIN, 512}, {INT32_MAX, 512}};
        case Kind::Read:
            return {{2, 0},   {2, 1},  {0, 511},       {0, 512},
                    {0, 513}, {7, -1}, {7, INT32_MAX}, {7, INT32_MIN}};
        case Kind::ReadBelow:
            return {{0, 4},
                    {3, 3},
                    {3, 8},
                    {8, 3},
                    {1, 1},
                    {-1, 4},
                    {511, 512},
                    {512, 512},
                    {513, 513},
                    {INT32_MIN, 2},
                    {INT32_MAX, INT32_MAX}};
    }
    return {};
}

// Entries that the rule lets through: those the per-entry loop of a caller goes over (below n
// and below the capacity), and of those the ones below the count word where the kind says so.
int32_t Visited(int32_t n) {
    return std::clamp(n, 0, words::Capacity);
}
bool BelowCount(Kind kind, int32_t countWord, int32_t i) {
    return (kind != Kind::WriteBelow && kind != Kind::ReadBelow) || i < countWord;
}

// A data block in this process's memory, exactly its words long, so that AddressSanitizer sees
// any access past it; the link object points at it as it would at the mapped block.
class Block {
  public:
    Block() : words_(static_cast<std::size_t>(words::BlockWords)) {
        for (int32_t w = 0; w < words::BlockWords; ++w) {
            words_[static_cast<std::size_t>(w)] = Pattern(w);
        }
        link_.dataMemory = reinterpret_cast<Handle>(this);  // any non-null handle: never released
        link_.dataBlock = reinterpret_cast<DataBlock*>(words_.data());
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
        link_.dataMemory = nullptr;
        link_.dataBlock = nullptr;
    }

    ServerLink& Link() { return link_; }
    DataBlock& Structure() { return *link_.dataBlock; }
    int32_t& Word(int32_t w) { return words_[static_cast<std::size_t>(w)]; }
    const std::vector<int32_t>& Words() const { return words_; }

  private:
    std::vector<int32_t> words_;
    ServerLink link_;
};

// The caller's arrays, one per column, one word longer than a table so that a word past the
// last entry shows.
struct CallerColumns {
    explicit CallerColumns(int32_t columns, int32_t value)
        : words(static_cast<std::size_t>(columns),
                std::vector<int32_t>(static_cast<std::size_t>(words::Capacity) + 1, value)) {
        for (auto& column : words) {
            pointers.push_back(column.data());
        }
    }
    std::vector<std::vector<int32_t>> words;
    std::vector<int32_t*> pointers;
};

// Compares two copies word by word; names the first few words that differ by their index.
::testing::AssertionResult SameWords(const char* what, const std::vector<int32_t>& perEntry,
                                     const std::vector<int32_t>& run) {
    std::ostringstream message;
    int differing = 0;
    for (std::size_t w = 0; w < perEntry.size(); ++w) {
        if (perEntry[w] != run[w] && ++differing <= 8) {
            message << "\n  " << what << " word " << w << ": per entry 0x" << std::hex
                    << static_cast<uint32_t>(perEntry[w]) << ", run 0x"
                    << static_cast<uint32_t>(run[w]) << std::dec;
        }
    }
    if (differing == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << differing << " words differ:" << message.str();
}

class EntryRunsTest : public testing::TestWithParam<Operation> {
  protected:
    void CompareWrites(const Counts& counts);
    void CompareReads(const Counts& counts);
};

// The source arrays hold Given() of the word that each entry belongs to.
void EntryRunsTest::CompareWrites(const Counts& counts) {
    const Operation& op = GetParam();
    CallerColumns source(op.columns, 0);
    for (int32_t c = 0; c < op.columns; ++c) {
        for (int32_t i = 0; i < words::Capacity; ++i) {
            source.words[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                Given(words::Entry(op.first, c, i));
        }
    }
    Block perEntry;
    Block run;
    perEntry.Word(op.countWord) = counts.countWord;
    run.Word(op.countWord) = counts.countWord;

    // A caller's loop over the entries, and the indices just outside the table, which every
    // operation refuses whatever the count word says.
    int32_t stored = 0;
    int32_t given[4] = {};
    for (int32_t i = 0; i < counts.n; ++i) {
        for (int32_t c = 0; c < op.columns; ++c) {
            given[c] = source.pointers[static_cast<std::size_t>(c)][i];
        }
        stored += op.entry(perEntry.Link(), i, given);
    }
    for (const int32_t outside : {-1, words::Capacity, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(op.entry(perEntry.Link(), outside, given), 0) << "index " << outside;
    }
    op.run(run.Structure(), counts.n, source.pointers.data());

    EXPECT_TRUE(SameWords("block", perEntry.Words(), run.Words()));
    // What changed is exactly the entries let through, each word where the tests' table puts it.
    int32_t expected = 0;
    for (int32_t i = 0; i < Visited(counts.n); ++i) {
        const bool through = BelowCount(op.kind, counts.countWord, i);
        expected += through ? 1 : 0;
        for (int32_t c = 0; c < op.columns; ++c) {
            const int32_t w = words::Entry(op.first, c, i);
            EXPECT_EQ(run.Word(w), through ? Given(w) : Pattern(w)) << "entry " << i << " c" << c;
            run.Word(w) = Pattern(w);
        }
    }
    EXPECT_EQ(run.Word(op.countWord), counts.countWord) << "the count word is only read";
    run.Word(op.countWord) = Pattern(op.countWord);
    Block untouched;
    EXPECT_TRUE(SameWords("block outside the entries", untouched.Words(), run.Words()));
    EXPECT_EQ(stored, expected);
}

// Both read from blocks of the pattern into caller's arrays of the sentinel.
void EntryRunsTest::CompareReads(const Counts& counts) {
    const Operation& op = GetParam();
    Block perEntry;
    Block run;
    perEntry.Word(op.countWord) = counts.countWord;
    run.Word(op.countWord) = counts.countWord;
    CallerColumns perEntryOut(op.columns, Sentinel);
    CallerColumns runOut(op.columns, Sentinel);

    int32_t delivered = 0;
    for (int32_t i = 0; i < Visited(counts.n); ++i) {
        int32_t entry[4] = {Sentinel, Sentinel, Sentinel, Sentinel};
        delivered += op.entry(perEntry.Link(), i, entry);
        for (int32_t c = 0; c < op.columns; ++c) {
            perEntryOut.pointers[static_cast<std::size_t>(c)][i] = entry[c];
        }
    }
    for (const int32_t outside : {-1, words::Capacity, INT32_MIN, INT32_MAX}) {
        int32_t entry[4] = {Sentinel, Sentinel, Sentinel, Sentinel};
        EXPECT_EQ(op.entry(perEntry.Link(), outside, entry), 0) << "index " << outside;
        for (int32_t c = 0; c < op.columns; ++c) {
            EXPECT_EQ(entry[c], 0) << "index " << outside << " c" << c;
        }
    }
    op.run(run.Structure(), counts.n, runOut.pointers.data());

    int32_t expected = 0;
    for (int32_t c = 0; c < op.columns; ++c) {
        const auto& runColumn = runOut.words[static_cast<std::size_t>(c)];
        EXPECT_TRUE(SameWords(("column " + std::to_string(c)).c_str(),
                              perEntryOut.words[static_cast<std::size_t>(c)], runColumn));
        for (int32_t i = 0; i <= words::Capacity; ++i) {
            const bool visited = i < Visited(counts.n);
            const bool held = visited && BelowCount(op.kind, counts.countWord, i);
            expected += held && c == 0 ? 1 : 0;
            const int32_t want =
                held ? Pattern(words::Entry(op.first, c, i)) : (visited ? 0 : Sentinel);
            EXPECT_EQ(runColumn[static_cast<std::size_t>(i)], want) << "entry " << i << " c" << c;
        }
    }
    EXPECT_EQ(delivered, expected);
    // Reading leaves both blocks as they were.
    Block untouched;
    untouched.Word(op.countWord) = counts.countWord;
    EXPECT_TRUE(SameWords("block", untouched.Words(), perEntry.Words()));
    EXPECT_TRUE(SameWords("block", untouched.Words(), run.Words()));
}

TEST_P(EntryRunsTest, ARunMovesTheWordsOfThePerEntryOperation) {
    const Operation& op = GetParam();
    for (const Counts& counts : CountsFor(op.kind)) {
        SCOPED_TRACE("count word " + std::to_string(counts.countWord) + ", n " +
                     std::to_string(counts.n));
        if (op.kind == Kind::Write || op.kind == Kind::WriteBelow) {
            CompareWrites(counts);
        } else {
            CompareReads(counts);
        }
    }
}

// While the link holds no block, each operation returns 0 and leaves the caller's words as
// they were.
TEST_P(EntryRunsTest, NoBlockNoWord) {
    const Operation& op = GetParam();
    ServerLink unmapped;
    for (const int32_t index : {0, words::Capacity - 1}) {
        int32_t entry[4] = {Sentinel, Sentinel, Sentinel, Sentinel};
        EXPECT_EQ(op.entry(unmapped, index, entry), 0) << "index " << index;
        for (const int32_t word : entry) {
            EXPECT_EQ(word, Sentinel) << "index " << index;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, EntryRunsTest, testing::ValuesIn(Operations),
                         [](const testing::TestParamInfo<Operation>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace vekps::test
