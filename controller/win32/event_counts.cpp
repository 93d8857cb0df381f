// EventCounts on Windows: a kernel event keeps no count of its sets, and the tools import only
// the platform's nine operations, whose wait tells the signalled state alone.
#include "event_counts.h"

namespace vekps::tools {

EventCounts::EventCounts(const std::string&) {
    why_ = "Windows events keep no count of their sets that an observer could read";
}

EventCounts::~EventCounts() = default;

void EventCounts::Unmap() {}

bool EventCounts::AwaitChange(bool, uint32_t, int64_t) const {
    return false;
}

}  // namespace vekps::tools
