#include "controller/trace/cycle_writer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace vekctl::trace {

namespace {

// The word of each reason of NotWhole, made once: a line is written in far less time than
// Name() takes.
const char* Why(NotWhole why) {
    if (why == NotWhole::Invalid) {
        throw std::logic_error("a line that is not whole needs its reason");
    }
    static const std::array<std::string, WhyCount> words = [] {
        std::array<std::string, WhyCount> all;
        for (std::size_t k = 1; k < WhyCount; ++k) {
            all[k] = Name(static_cast<NotWhole>(k));
        }
        return all;
    }();
    return words[static_cast<std::size_t>(why)].c_str();
}

}  // namespace

CycleWriter::CycleWriter(std::optional<int32_t> untilEcho) : untilEcho_(untilEcho) {}

const std::string& CycleWriter::Start(const Capture& first) {
    lastUs_ = first.tUs;
    last_ = first.words;
    zero_ = false;
    lines_.clear();
    Fresh(first);
    return lines_;
}

const std::string& CycleWriter::Take(Capture& capture) {
    capture.tUs = std::max(capture.tUs, lastUs_);
    lastUs_ = capture.tUs;
    lines_.clear();
    Inferred(&capture);
    Lines(capture);
    appended_ += lines_.size();
    return lines_;
}

const std::string& CycleWriter::Finish() {
    lines_.clear();
    Inferred(nullptr);
    CountCycle();
    return lines_;
}

std::string CycleWriter::Summary() const {
    return std::to_string(cycle_) + " cycles (" + std::to_string(answered_) + " answered, " +
           std::to_string(whole_) + " whole)";
}

void CycleWriter::Tell(RecordSummary& summary) const {
    summary.cycles = cycle_;
    summary.answered = answered_;
    summary.whole = whole_;
    summary.notWhole = notWhole_;
    summary.counts = Summary();
    summary.notWholeText = NotWholeText();
}

std::string CycleWriter::NotWholeText() const {
    if (notWhole_ == 0) {
        return "";
    }
    std::string text =
        std::to_string(notWhole_) + " of " + std::to_string(cycle_) + " cycles are not whole (";
    // By the reason's text, in the order of its letters.
    std::map<std::string, uint64_t> reasons;
    for (std::size_t k = 0; k < WhyCount; ++k) {
        if (commandReasons_[k] != 0) {
            reasons["command " + Name(static_cast<NotWhole>(k))] = commandReasons_[k];
        }
        if (echoReasons_[k] != 0) {
            reasons["echo " + Name(static_cast<NotWhole>(k))] = echoReasons_[k];
        }
    }
    if (unanswered_ != 0) {
        reasons["unanswered"] = unanswered_;
    }
    const char* sep = "";
    for (const auto& [what, count] : reasons) {
        text += sep + std::to_string(count) + " " + what;
        sep = ", ";
    }
    return text + ")";
}

void CycleWriter::Lines(const Capture& capture) {
    switch (capture.kind) {
        case CaptureKind::Poll:
            Diff(capture, Writes::Anyone, open_ ? Phase::Answer : Phase::Setup, cycle_ + !open_);
            Fresh(capture);
            break;
        case CaptureKind::Command:
            Diff(capture, Writes::Controller, Phase::Setup, capture.cycle);
            Opened(capture, "event");
            break;
        case CaptureKind::MissedCommand:
            Opened(capture, "inferred");
            break;
        case CaptureKind::Echo:
            Diff(capture, Writes::PathServer, Phase::Answer, capture.cycle);
            Closed(capture, "event");
            break;
        case CaptureKind::MissedEcho:
            Closed(capture, "missed");
            break;
    }
}

// An inferred command's line waits for what follows: the echo of its own cycle tells its code,
// when the echo's code is known to be that echo's; otherwise the code is the one that the block
// held when the loss was found.
void CycleWriter::Inferred(const Capture* next) {
    if (!inferred_) {
        return;
    }
    int32_t code = inferred_->command;
    if (next != nullptr && next->kind == CaptureKind::Echo && next->cycle == inferred_->cycle &&
        next->codeKnown) {
        code = next->echo;
    }
    AppendCommandLine(lines_, inferred_->tUs, inferred_->cycle, code, "inferred", false,
                      Why(inferred_->why));
    inferred_.reset();
}

void CycleWriter::Opened(const Capture& capture, const char* seen) {
    CountCycle();
    cycle_ = capture.cycle;
    open_ = true;
    commandWhole_ = capture.whole;
    commandWhy_ = capture.why;
    if (capture.kind == CaptureKind::MissedCommand) {
        inferred_ = InferredCommand{capture.tUs, capture.cycle, capture.command, capture.why};
    } else {
        AppendCommandLine(lines_, capture.tUs, cycle_, capture.command, seen, capture.whole,
                          capture.whole ? nullptr : Why(capture.why));
    }
    answeredOpen_ = false;
}

void CycleWriter::Closed(const Capture& capture, const char* seen) {
    AppendEchoLine(lines_, capture.tUs, capture.cycle, capture.echo, seen, capture.whole,
                   capture.whole ? nullptr : Why(capture.why), capture.late);
    open_ = false;
    answeredOpen_ = true;
    echoWhole_ = capture.whole;
    echoWhy_ = capture.why;
    ++answered_;
    // An echo's code that may be a later one's (a missed echo's, or one read when the recorder
    // had fallen behind) does not end the recording.
    if (untilEcho_ && capture.codeKnown && capture.echo == *untilEcho_) {
        untilEchoSeen_ = true;
    }
}

// Counts the cycle before the next one, once its command and echo are both known.
void CycleWriter::CountCycle() {
    if (cycle_ == 0) {
        return;
    }
    const bool echoWhole = answeredOpen_ && echoWhole_;
    if (commandWhole_ && echoWhole) {
        ++whole_;
        return;
    }
    ++notWhole_;
    if (!commandWhole_) {
        ++commandReasons_[static_cast<std::size_t>(commandWhy_)];
    }
    if (!answeredOpen_) {
        ++unanswered_;
    } else if (!echoWhole) {
        ++echoReasons_[static_cast<std::size_t>(echoWhy_)];
    }
}

// A fresh line once both blocks are seen all zero (a path server's Init), and again only after
// they held something else in between.
void CycleWriter::Fresh(const Capture& capture) {
    const bool zero = capture.controlZero &&
                      std::all_of(last_.begin(), last_.end(), [](int32_t w) { return w == 0; });
    if (zero && !zero_) {
        lines_ += FreshLine(capture.tUs, cycle_ + 1);
    }
    zero_ = zero;
}

// Writes every item that the copy holds and that differs from the trace so far, in the order of
// AllItems(). Only the fields of the side that wrote the copy are compared, a field whose words
// are all unchanged in one comparison, and a changed field by runs of words, so that a wide
// table in which a few entries changed costs little more than a comparison of its words.
void CycleWriter::Diff(const Capture& capture, Writes writes, Phase phase, uint64_t cycle) {
    const int32_t* now = capture.words.data();
    const int32_t* last = last_.data();
    constexpr uint32_t Run = 16;
    for (const FieldItems& field : fieldsOf_[static_cast<std::size_t>(writes)]) {
        const uint32_t first = field.info->firstWord;
        const uint32_t end = first + field.info->words;
        if (std::equal(now + first, now + end, last + first)) {
            continue;
        }
        changed_.clear();
        for (uint32_t w = first; w < end; w += Run) {
            const uint32_t runEnd = std::min(end, w + Run);
            if (std::equal(now + w, now + runEnd, last + w)) {
                continue;
            }
            for (uint32_t v = w; v < runEnd; ++v) {
                if (now[v] != last[v] && itemOfWord_[v] != NoItem &&
                    (changed_.empty() || changed_.back() != itemOfWord_[v])) {
                    changed_.push_back(itemOfWord_[v]);
                }
            }
        }
        // An item once however many of its words (a table entry's columns) changed.
        std::sort(changed_.begin(), changed_.end());
        changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
        for (uint32_t k : changed_) {
            Write(k, now, phase, cycle, capture.tUs);
        }
    }
}

// Writes::Anyone: every field; Controller: those that the controller fills; PathServer: those
// that the path server writes.
std::array<std::vector<CycleWriter::FieldItems>, 3> CycleWriter::ItemsByField() {
    std::vector<FieldItems> fields;
    const std::vector<Place>& items = AllItems();
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (fields.empty() || fields.back().info != items[k].field) {
            fields.push_back(FieldItems{items[k].field, k, k});
        }
        fields.back().endItem = k + 1;
    }
    std::array<std::vector<FieldItems>, 3> of;
    for (const FieldItems& field : fields) {
        of[static_cast<std::size_t>(Writes::Anyone)].push_back(field);
        // At a command the ready words are the controller's too: it clears them before it
        // posts, and a clear belongs to the next cycle's setup, not to its answer.
        if (field.info->ControllerFills() || field.info->ControllerClears()) {
            of[static_cast<std::size_t>(Writes::Controller)].push_back(field);
        }
        if (field.info->PathServerWrites()) {
            of[static_cast<std::size_t>(Writes::PathServer)].push_back(field);
        }
    }
    return of;
}

// The item of AllItems() that each word of the block belongs to, or NoItem.
std::vector<uint32_t> CycleWriter::ItemOfWord() {
    const WordsOfItems items = AllItemWords();
    std::vector<uint32_t> of(vekps::DataBlockWords, NoItem);
    for (std::size_t k = 0; k + 1 < items.first.size(); ++k) {
        for (uint32_t j = items.first[k]; j < items.first[k + 1]; ++j) {
            of[items.words[j]] = static_cast<uint32_t>(k);
        }
    }
    return of;
}

// Appends item k's change to the lines of this copy and takes its new words.
void CycleWriter::Write(std::size_t k, const int32_t* now, Phase phase, uint64_t cycle,
                        int64_t tUs) {
    const uint32_t* words = itemWords_.words.data() + itemWords_.first[k];
    const std::size_t count = itemWords_.first[k + 1] - itemWords_.first[k];
    AppendChangeLine(lines_, AllItems()[k], words, count, last_.data(), now, tUs, cycle, phase);
    for (std::size_t j = 0; j < count; ++j) {
        last_[words[j]] = now[words[j]];
    }
}

CycleWriter::WordsOfItems CycleWriter::AllItemWords() {
    WordsOfItems all;
    for (const Place& item : AllItems()) {
        all.first.push_back(static_cast<uint32_t>(all.words.size()));
        for (uint32_t w : item.Words()) {
            all.words.push_back(w);
        }
    }
    all.first.push_back(static_cast<uint32_t>(all.words.size()));
    return all;
}

}  // namespace vekctl::trace
