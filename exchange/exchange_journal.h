// exchange_journal.h: what the thirty setters and getters append to an attached journal
// (link/journal.h), each after its access-layer call and from what that call loaded or stored.
//
// Every function here is cold and out of line: the exported functions pay one load and a branch
// that is not taken while no journal is attached. Each returns the exported function's result
// (0), so that the exported function can end in it as a tail call, which keeps a function that
// calls nothing else free of a stack frame of its own.
#ifndef VEKPSLINK_EXCHANGE_EXCHANGE_JOURNAL_H
#define VEKPSLINK_EXCHANGE_EXCHANGE_JOURNAL_H

#include <cstdint>

#include "link/data_block.h"
#include "link/journal.h"

namespace vekps::exchange_journal {

using journal::CallOrdinal;

// Acquire: another thread's Check_Command may attach the journal while this thread sets or
// gets, and the writer's state that the attach stored must be seen before it is used. On x86 an
// acquire load is the same plain load as a relaxed one.
inline bool On() {
    return journalOn.load(std::memory_order_acquire) != 0;
}

// A call whose words are a few plain values: a getter's outputs as it gave them, or a setter's
// arguments as it stored them, in the order of the parameters.
// The call is a template parameter, so that six values still travel in registers and the
// exported function's tail call needs no stack.
template <CallOrdinal Call, typename... Values>
VEKPSLINK_COLD int32_t Words(Values... values) {
    const int32_t words[] = {static_cast<int32_t>(values)...};
    journal::RecordCall(Call, words, sizeof...(Values));
    return 0;
}

VEKPSLINK_COLD int32_t NextDie(const int32_t (&record)[4], const int32_t (&parameters)[8],
                               int32_t tableACount, const int32_t* const (&tableA)[4],
                               int32_t tableBCount, const int32_t* const (&tableB)[4]);
VEKPSLINK_COLD int32_t VisionAddressResult(const int32_t* count, const int32_t (&info)[4],
                                           const int32_t* const (&columns)[4]);
VEKPSLINK_COLD int32_t BTAlignResult(const int32_t* count, const int32_t* const (&columns)[3]);

// The two setters whose entries are bounded by a count word of the block store their entries
// here when a journal is attached, with the access layer's own run, so that exactly the entries
// stored are recorded.
VEKPSLINK_COLD int32_t TargetBinFrameEntries(DataBlock* block, int32_t count, int32_t entries,
                                             const int32_t* const (&columns)[2]);
VEKPSLINK_COLD int32_t BTRefPosEntries(DataBlock* block, int32_t count, int32_t entries,
                                       const int32_t* const (&columns)[3]);

}  // namespace vekps::exchange_journal

#endif  // VEKPSLINK_EXCHANGE_EXCHANGE_JOURNAL_H
