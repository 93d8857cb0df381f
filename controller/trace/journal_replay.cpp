#include "controller/trace/journal_replay.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "controller/error.h"

namespace vekctl {

namespace {

using trace::JournalAccess;
using trace::JournalItem;
using Clock = std::chrono::steady_clock;

// How often the journal is looked at while the replay waits for records.
constexpr auto PollPause = std::chrono::microseconds(50);
// The most records that one poll takes: a cycle of the largest kind is a few dozen.
constexpr std::size_t PollRecords = 4096;

bool SamePlace(const Place& a, const Place& b) {
    return a.field == b.field && a.index == b.index;
}

std::vector<const JournalItem*> Stores(const std::vector<JournalItem>& items) {
    std::vector<const JournalItem*> stores;
    for (const JournalItem& item : items) {
        if (item.access == JournalAccess::Write) {
            stores.push_back(&item);
        }
    }
    return stores;
}

}  // namespace

LastStores NoStores() {
    return LastStores(vekps::DataBlockWords);
}

void NoteStores(const JournalCycle& cycle, LastStores& stores) {
    for (const JournalItem& item : cycle.items) {
        if (item.access != JournalAccess::Write) {
            continue;
        }
        const std::vector<uint32_t> words = item.item.Words();
        for (std::size_t k = 0; k < words.size() && k < item.words.size(); ++k) {
            stores[words[k]] = item.words[k];
        }
    }
}

std::vector<std::pair<uint32_t, int32_t>> JournalInput(const trace::Cycle& cycle,
                                                       const LastStores& stores) {
    // Per word: taken (its first read decided it) or stored by the recorded path server first.
    std::vector<bool> decided(vekps::DataBlockWords, false);
    std::vector<std::pair<uint32_t, int32_t>> input;
    for (const JournalItem& item : cycle.journal) {
        const std::vector<uint32_t> words = item.item.Words();
        for (std::size_t k = 0; k < words.size() && k < item.words.size(); ++k) {
            const uint32_t w = words[k];
            if (decided[w]) {
                continue;
            }
            decided[w] = true;
            if (item.access == JournalAccess::Write) {
                continue;  // what it reads later in the cycle is its own store
            }
            const bool both = vekps::FieldAtWord(w)->writer == vekps::FieldWriter::Both;
            if (both && stores[w] == item.words[k]) {
                continue;
            }
            input.emplace_back(w, item.words[k]);
        }
    }
    std::sort(input.begin(), input.end());
    return input;
}

std::optional<Divergence> CompareJournalCycle(const trace::Cycle& recorded,
                                              const JournalCycle& actual) {
    std::optional<Divergence> found;
    auto note = [&](Divergence divergence) {
        if (found) {
            ++found->otherItems;
            return;
        }
        divergence.cycle = recorded.number;
        divergence.command = recorded.command;
        divergence.where = recorded.where;
        found = std::move(divergence);
    };
    if (recorded.echo && actual.echo != recorded.echo) {
        Divergence divergence;
        divergence.item = "echo code";
        divergence.recorded = {*recorded.echo};
        if (actual.echo) {
            divergence.actual = {*actual.echo};
        }
        note(divergence);
    }
    const std::vector<const JournalItem*> want = Stores(recorded.journal);
    const std::vector<const JournalItem*> got = Stores(actual.items);
    for (std::size_t k = 0; k < std::max(want.size(), got.size()); ++k) {
        const JournalItem* w = k < want.size() ? want[k] : nullptr;
        const JournalItem* g = k < got.size() ? got[k] : nullptr;
        if (w != nullptr && g != nullptr && SamePlace(w->item, g->item) && w->words == g->words) {
            continue;
        }
        const JournalItem& named = w != nullptr ? *w : *g;
        Divergence divergence;
        divergence.item = named.item.Text();
        divergence.field = named.item.field->name;
        divergence.entry = named.item.index;
        divergence.store = static_cast<uint32_t>(k + 1);
        if (w != nullptr) {
            divergence.recorded = w->words;
        }
        if (g != nullptr) {
            divergence.actual = g->words;
            if (w == nullptr || !SamePlace(w->item, g->item)) {
                divergence.actualItem = g->item.Text();
            }
        }
        if (w != nullptr && g != nullptr && SamePlace(w->item, g->item)) {
            const std::vector<uint32_t> words = w->item.Words();
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (i >= w->words.size() || i >= g->words.size() || w->words[i] != g->words[i]) {
                    divergence.words.push_back(words[i]);
                }
            }
        } else {
            divergence.words = named.item.Words();
        }
        note(divergence);
    }
    return found;
}

std::vector<Place> UnrecordedReads(const trace::Cycle& recorded, const JournalCycle& actual) {
    std::set<std::pair<const void*, int64_t>> known;
    const auto key = [](const Place& place) {
        return std::pair<const void*, int64_t>(place.field,
                                               place.index ? int64_t{*place.index} : int64_t{-1});
    };
    for (const JournalItem& item : recorded.journal) {
        if (item.access == JournalAccess::Read) {
            known.insert(key(item.item));
        }
    }
    std::vector<Place> unrecorded;
    for (const JournalItem& item : actual.items) {
        if (item.access == JournalAccess::Read && known.insert(key(item.item)).second) {
            unrecorded.push_back(item.item);
        }
    }
    return unrecorded;
}

JournalCycles::JournalCycles() : drain_(std::make_unique<JournalDrain>()) {}

JournalCycles::~JournalCycles() = default;

bool JournalCycles::Take(uint32_t waitMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (next_ == events_.size()) {
            events_.clear();
            next_ = 0;
        }
        const std::size_t before = events_.size();
        drain_->Poll(events_, PollRecords);
        if (events_.size() != before) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(PollPause);
    }
}

bool JournalCycles::AwaitInit(uint32_t waitMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        while (next_ < events_.size()) {
            const JournalEvent& event = events_[next_++];
            if (event.kind == JournalEvent::Kind::Init) {
                return true;
            }
            if (event.kind == JournalEvent::Kind::Attach) {
                return false;
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !Take(static_cast<uint32_t>(left.count()))) {
            return false;
        }
    }
}

std::optional<JournalCycle> JournalCycles::Next(uint32_t waitMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    JournalCycle cycle;
    // The events of a cycle stay where they are until its echo has come, so that a cycle whose
    // records did not all come is taken whole at the next call.
    std::size_t at = next_;
    for (;;) {
        for (; at < events_.size(); ++at) {
            const JournalEvent& event = events_[at];
            switch (event.kind) {
                case JournalEvent::Kind::Call:
                    for (JournalItem item : event.items) {
                        item.outside = !cycle.command.has_value();
                        cycle.items.push_back(std::move(item));
                    }
                    break;
                case JournalEvent::Kind::Command:
                    cycle.command = event.code;
                    break;
                case JournalEvent::Kind::Echo:
                    cycle.echo = event.code;
                    next_ = at + 1;
                    return cycle;
                case JournalEvent::Kind::Attach:
                    cycle.attached = true;
                    break;
                case JournalEvent::Kind::Loss:
                    cycle.lost = true;
                    break;
                case JournalEvent::Kind::Init:
                case JournalEvent::Kind::Close:
                    // A path server that began again, or ended, between two cycles: what came
                    // before it is of another path server.
                    cycle = {};
                    break;
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !Take(static_cast<uint32_t>(left.count()))) {
            return std::nullopt;
        }
        // Take may have dropped the events taken before: start over from the first not taken.
        cycle = {};
        at = next_;
    }
}

}  // namespace vekctl
