// The size rule of link_objects, the same on every system: the system's answer comes from
// MappedViewBytes, its judgement from ViewHolds (platform/mapped_size.h), so that a tool
// refuses exactly the blocks that the link's Init refuses.
#include <string>

#include "link_objects.h"
#include "mapped_size.h"

namespace vekps::tools {

std::string TooSmallVerdict(uint64_t bytes, uint64_t neededBytes) {
    return "too small: " + std::to_string(bytes) + " bytes, the link needs " +
           std::to_string(neededBytes) + "; Init refuses it";
}

std::optional<std::string> RefusedView(const void* address, uint64_t neededBytes) {
    const uint64_t view = MappedViewBytes(address);
    if (ViewHolds(view, neededBytes)) {
        return std::nullopt;
    }
    return TooSmallVerdict(view, neededBytes);
}

}  // namespace vekps::tools
