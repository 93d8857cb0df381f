// journal_calls.h: the exported functions that a journal's call records name, by their ordinal
// in the export table (link/vekpslink.def, link/journal_layout.h's CallOrdinal), for the drain
// that decodes the records and the reader of a journal's trace.
#ifndef VEKPSLINK_CONTROLLER_TRACE_JOURNAL_CALLS_H
#define VEKPSLINK_CONTROLLER_TRACE_JOURNAL_CALLS_H

#include <cstdint>
#include <iterator>
#include <string_view>

#include "link/journal_layout.h"

namespace vekctl {

// Ordinals 1 to 30; entry 0 names nothing.
inline constexpr const char* JournalCallNames[] = {
    nullptr,
    "GetAbortBinID",
    "GetBTAlignCalParameters",
    "GetBTAlignParameters",
    "GetBTVisionAlignResult",
    "GetChangeBinData",
    "GetClearBinMiniDieCount",
    "GetCurrentPreloadBinData",
    "GetDebugParameters",
    "GetDiePitch",
    "GetNextIndexDieResule",
    "GetNextPreloadBinData",
    "GetPrescanDatas",
    "GetSortStatus",
    "GetTargetBinData",
    "GetVisionAddressResult",
    "SetBTAlignCalParameters",
    "SetBTAlignParameters",
    "SetBTVisionAlignRefPos",
    "SetChangeBinData",
    "SetCurrentBinFull",
    "SetCurrentPreloadBinData",
    "SetDebugParameters",
    "SetDiePitch",
    "SetNextBin",
    "SetNextDie2",
    "SetNextDie",
    "SetNextIndexDieLoc",
    "SetNextPreloadBinData",
    "SetPrescanDatas",
    "SetTargetBinFrameList",
};
static_assert(std::size(JournalCallNames) ==
              static_cast<std::size_t>(vekps::journal::CallOrdinal::SetTargetBinFrameList) + 1);

// The exported function of a call record's ordinal, or nullptr for an ordinal that none has.
constexpr const char* JournalCallName(uint32_t ordinal) {
    return ordinal >= 1 && ordinal < std::size(JournalCallNames) ? JournalCallNames[ordinal]
                                                                 : nullptr;
}

// Whether a name is one of the thirty functions; a getter's items are reads, a setter's writes.
constexpr bool IsJournalCall(std::string_view name) {
    for (std::size_t k = 1; k < std::size(JournalCallNames); ++k) {
        if (name == JournalCallNames[k]) {
            return true;
        }
    }
    return false;
}
constexpr bool IsGetter(std::string_view name) {
    return name.substr(0, 3) == "Get";
}

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_TRACE_JOURNAL_CALLS_H
