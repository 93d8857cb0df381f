// EventWords on POSIX: word 0 of each event file of the stand-in, mapped read-only by
// EventCounts, whose set count tells every set. A recorder that cannot map them refuses to
// record rather than miss sets unseen.
#include "controller/event_words.h"

#include "controller/error.h"

namespace vekctl::trace {

struct EventWords::State {
    const vekps::tools::EventCounts& counts;
};

EventWords::EventWords(const ControllerLink&, const vekps::tools::EventCounts& counts,
                       const std::vector<uint32_t>&) {
    if (!counts.Available()) {
        throw Failure("cannot follow the events: " + counts.Why());
    }
    state_ = std::make_unique<State>(State{counts});
}

EventWords::~EventWords() = default;

bool EventWords::Counted() const {
    return true;
}

bool EventWords::AwaitChange(LinkEvent event, uint32_t seen, int64_t us) const {
    return state_->counts.AwaitChange(event == LinkEvent::PsToSys, seen, us);
}

uint32_t EventWords::Echo() const {
    return state_->counts.PsToSys();
}

uint32_t EventWords::Command() const {
    return state_->counts.SysToPs();
}

EarlyWords EventWords::Early(bool) {
    return {};
}

}  // namespace vekctl::trace
