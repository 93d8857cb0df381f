// EventWords on Windows: the events keep no count, and the tools import only the platform's
// nine operations. Two waiters block on the events and count the sets they are released for:
// Win32 releases every waiter of a manual-reset event at a set, even one that the other side
// resets at once. A word is that count and the state that a wait of 0 ms tells now.
#include <atomic>
#include <mutex>
#include <thread>

#include "controller/event_words.h"

namespace vekctl::trace {

namespace {

// How long a waiter blocks before it looks whether the recording has ended.
constexpr uint32_t WaiterSliceMs = 20;

}  // namespace

struct EventWords::State {
    State(const ControllerLink& followed, const std::vector<uint32_t>& first)
        : link(followed), earlyWords(first) {}

    // k: 0 for the echo event, 1 for the command event.
    uint32_t Made(LinkEvent event, int k) const {
        const uint32_t count = sets[k].load();
        return (count << 1) | (link.Signalled(event) ? 1u : 0u);
    }

    // A waiter, once released, first reads the words that the other side may write as soon as
    // it takes the set, then looks until the event is reset before it waits again, so that
    // one set is counted once.
    void Follow(LinkEvent event, int k) {
        std::vector<int32_t> read(earlyWords.size());
        while (!stop.load()) {
            if (link.Wait(event, WaiterSliceMs) != RT_WAIT_OBJECT_0) {
                continue;
            }
            for (std::size_t j = 0; j < earlyWords.size(); ++j) {
                read[j] = link.DataWord(earlyWords[j]);
            }
            const bool whole = link.Signalled(event);
            {
                std::lock_guard<std::mutex> lock(earlyMutex);
                EarlyWords& taken = early[k];
                taken.words = read;
                taken.whole = whole;
                taken.sets = sets[k].load() + 1;
            }
            sets[k].fetch_add(1);
            while (link.Signalled(event) && !stop.load()) {
                std::this_thread::yield();
            }
        }
    }

    const ControllerLink& link;
    std::atomic<uint32_t> sets[2] = {0, 0};  // PsToSys, SysToPs
    const std::vector<uint32_t> earlyWords;  // read first at either handshake
    std::mutex earlyMutex;
    EarlyWords early[2];  // under earlyMutex: PsToSys, SysToPs
    std::atomic<bool> stop{false};
    std::thread waiters[2];
};

EventWords::EventWords(const ControllerLink& link, const vekps::tools::EventCounts&,
                       const std::vector<uint32_t>& early)
    : state_(std::make_unique<State>(link, early)) {
    State& state = *state_;
    state.waiters[0] = std::thread([&state] { state.Follow(LinkEvent::PsToSys, 0); });
    state.waiters[1] = std::thread([&state] { state.Follow(LinkEvent::SysToPs, 1); });
}

EventWords::~EventWords() {
    state_->stop.store(true);
    for (std::thread& waiter : state_->waiters) {
        if (waiter.joinable()) {
            waiter.join();
        }
    }
}

bool EventWords::Counted() const {
    return false;
}

bool EventWords::AwaitChange(LinkEvent, uint32_t, int64_t) const {
    return false;
}

uint32_t EventWords::Echo() const {
    return state_->Made(LinkEvent::PsToSys, 0);
}

uint32_t EventWords::Command() const {
    return state_->Made(LinkEvent::SysToPs, 1);
}

EarlyWords EventWords::Early(bool echo) {
    std::lock_guard<std::mutex> lock(state_->earlyMutex);
    return state_->early[echo ? 0 : 1];
}

}  // namespace vekctl::trace
