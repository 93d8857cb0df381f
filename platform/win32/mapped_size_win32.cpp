// MappedViewBytes on Windows: VirtualQuery of the address.
//
// VirtualQuery describes the run of pages from the address's page on that share one state,
// protection and type, within one allocation; for a view of a file mapping (MEM_MAPPED) that
// run ends at the end of the view, which MapViewOfFile rounds up to a whole page. Memory of
// any other type is not a plain view, and the answer is "unknown".
#include "mapped_size.h"

#include <windows.h>

#include <cstdint>

namespace vekps {

uint64_t MappedViewBytes(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(address, &info, sizeof info) != sizeof info) {
        return 0;
    }
    if (info.Type != MEM_MAPPED || info.State != MEM_COMMIT) {
        return 0;
    }
    const auto end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    const auto from = reinterpret_cast<uintptr_t>(address);
    return end > from ? static_cast<uint64_t>(end - from) : 0;
}

}  // namespace vekps
