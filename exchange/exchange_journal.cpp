#include "exchange/exchange_journal.h"

#include "exchange/data_access.h"

namespace vekps::exchange_journal {
namespace {

// Entries 0 to min(count, TableCapacity) - 1 of one array per column, entry by entry.
template <std::size_t Columns>
void PutEntries(journal::CallRecord& record, int32_t entries,
                const int32_t* const (&columns)[Columns]) {
    for (int32_t i = 0; i < entries; ++i) {
        for (std::size_t c = 0; c < Columns; ++c) {
            record.Put(columns[c][i]);
        }
    }
}

int32_t Given(int32_t count) {
    if (count <= 0) {
        return 0;
    }
    return count < TableCapacity ? count : TableCapacity;
}

// A run bounded by the block's count word, recording each entry as the access layer stores it:
// the count, the number stored, then each stored entry's index and columns.
template <std::size_t Columns>
int32_t EntriesBelow(CallOrdinal call, int32_t& countWord, int32_t (&table)[Columns][TableCapacity],
                     int32_t count, int32_t entries, const int32_t* const (&columns)[Columns]) {
    // A count of 0 or below stores no entry (the access layer's loop does not run), and the
    // reservation must not be computed from it: -1 entries would wrap to a record of none.
    const uint32_t most = entries > 0 ? static_cast<uint32_t>(entries) : 0u;
    journal::CallRecord record(call, 2 + most * (1 + uint32_t{Columns}));
    record.Put(count);
    record.Put(0);
    int32_t stored = 0;
    access::WriteEntriesBelow(countWord, table, entries, columns, [&](int32_t i) {
        record.Put(i);
        for (std::size_t c = 0; c < Columns; ++c) {
            record.Put(columns[c][i]);
        }
        ++stored;
    });
    record.PutAt(2, stored);
    record.End();
    return 0;
}

}  // namespace

int32_t NextDie(const int32_t (&record)[4], const int32_t (&parameters)[8], int32_t tableACount,
                const int32_t* const (&tableA)[4], int32_t tableBCount,
                const int32_t* const (&tableB)[4]) {
    const int32_t entriesA = Given(tableACount);
    const int32_t entriesB = Given(tableBCount);
    journal::CallRecord call(CallOrdinal::SetNextDie,
                             14 + 4 * static_cast<uint32_t>(entriesA + entriesB));
    for (int32_t word : record) {
        call.Put(word);
    }
    for (int32_t word : parameters) {
        call.Put(word);
    }
    call.Put(tableACount);
    call.Put(tableBCount);
    PutEntries(call, entriesA, tableA);
    PutEntries(call, entriesB, tableB);
    call.End();
    return 0;
}

int32_t VisionAddressResult(const int32_t* count, const int32_t (&info)[4],
                            const int32_t* const (&columns)[4]) {
    const int32_t given = Given(*count);
    journal::CallRecord call(CallOrdinal::GetVisionAddressResult,
                             5 + 4 * static_cast<uint32_t>(given));
    call.Put(*count);
    for (int32_t word : info) {
        call.Put(word);
    }
    PutEntries(call, given, columns);
    call.End();
    return 0;
}

int32_t BTAlignResult(const int32_t* count, const int32_t* const (&columns)[3]) {
    const int32_t given = Given(*count);
    journal::CallRecord call(CallOrdinal::GetBTVisionAlignResult,
                             1 + 3 * static_cast<uint32_t>(given));
    call.Put(*count);
    PutEntries(call, given, columns);
    call.End();
    return 0;
}

int32_t TargetBinFrameEntries(DataBlock* block, int32_t count, int32_t entries,
                              const int32_t* const (&columns)[2]) {
    return EntriesBelow(CallOrdinal::SetTargetBinFrameList, block->TargetBinFrameCount,
                        block->TargetBinFrameTable, count, entries, columns);
}

int32_t BTRefPosEntries(DataBlock* block, int32_t count, int32_t entries,
                        const int32_t* const (&columns)[3]) {
    return EntriesBelow(CallOrdinal::SetBTVisionAlignRefPos, block->BTRefPosCount,
                        block->BTRefPosTable, count, entries, columns);
}

}  // namespace vekps::exchange_journal
