#include "controller/trace/journal_drain.h"

#include <atomic>
#include <thread>

#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/trace/journal_calls.h"
#include "link_objects.h"

namespace vekctl {

namespace jl = vekps::journal;
using jl::CallOrdinal;
using jl::JournalHeader;
using jl::RecordType;
using trace::JournalAccess;
using trace::JournalItem;
using vekps::FieldInfo;
using vekps::TableCapacity;

namespace {

using Clock = std::chrono::steady_clock;

// A call whose words are the words of one field in order: a word field's one word, or a
// record's words from 0, all of them.
struct PlainCall {
    CallOrdinal ordinal;
    const FieldInfo* field;
    JournalAccess access;
};
constexpr JournalAccess Read = JournalAccess::Read;
constexpr JournalAccess Write = JournalAccess::Write;
const PlainCall PlainCalls[] = {
    {CallOrdinal::GetAbortBinID, &vekps::Field("AbortBinID"), Read},
    {CallOrdinal::GetBTAlignCalParameters, &vekps::Field("BTAlignCalParameters"), Read},
    {CallOrdinal::GetBTAlignParameters, &vekps::Field("BTAlignParameters"), Read},
    {CallOrdinal::GetChangeBinData, &vekps::Field("ChangeBinData"), Read},
    {CallOrdinal::GetClearBinMiniDieCount, &vekps::Field("ClearBinMiniDieCount"), Read},
    {CallOrdinal::GetCurrentPreloadBinData, &vekps::Field("CurrentPreloadBinData"), Read},
    {CallOrdinal::GetDebugParameters, &vekps::Field("DebugParameters"), Read},
    {CallOrdinal::GetDiePitch, &vekps::Field("DiePitch"), Read},
    {CallOrdinal::GetNextIndexDieResule, &vekps::Field("NextIndexDieResult"), Read},
    {CallOrdinal::GetNextPreloadBinData, &vekps::Field("NextPreloadBinData"), Read},
    {CallOrdinal::GetPrescanDatas, &vekps::Field("PrescanDatas"), Read},
    {CallOrdinal::GetTargetBinData, &vekps::Field("TargetBinData"), Read},
    {CallOrdinal::SetBTAlignCalParameters, &vekps::Field("BTAlignCalParameters"), Write},
    {CallOrdinal::SetBTAlignParameters, &vekps::Field("BTAlignParameters"), Write},
    {CallOrdinal::SetChangeBinData, &vekps::Field("ChangeBinData"), Write},
    {CallOrdinal::SetCurrentBinFull, &vekps::Field("CurrentBinFull"), Write},
    {CallOrdinal::SetCurrentPreloadBinData, &vekps::Field("CurrentPreloadBinData"), Write},
    {CallOrdinal::SetDebugParameters, &vekps::Field("DebugParameters"), Write},
    {CallOrdinal::SetDiePitch, &vekps::Field("DiePitch"), Write},
    {CallOrdinal::SetNextIndexDieLoc, &vekps::Field("NextIndexDieLoc"), Write},
    {CallOrdinal::SetNextPreloadBinData, &vekps::Field("NextPreloadBinData"), Write},
    {CallOrdinal::SetPrescanDatas, &vekps::Field("PrescanDatas"), Write},
};

// The entries that a getter gives of a table whose count word is `count`.
uint32_t Given(int32_t count) {
    return EntriesInUse(count);
}

// The items of one call record, built from its payload words (the ordinal left out).
class CallDecoder {
  public:
    CallDecoder(const char* call, const uint32_t* payload, uint32_t count)
        : call_(call), payload_(payload), count_(count) {}

    bool Left(uint32_t words) const { return count_ - next_ >= words; }
    // The rest of the payload is zero: what a reservation that the call did not fill holds.
    bool RestZero() const {
        for (uint32_t k = next_; k < count_; ++k) {
            if (payload_[k] != 0) {
                return false;
            }
        }
        return true;
    }
    bool AllTaken() const { return next_ == count_; }
    int32_t Take() { return static_cast<int32_t>(payload_[next_++]); }
    int32_t At(uint32_t k) const { return static_cast<int32_t>(payload_[k]); }
    void Skip(uint32_t words) { next_ += words; }
    uint32_t Next() const { return next_; }

    // An item with the next `words` words of the payload.
    void Item(JournalAccess access, const FieldInfo& field, uint32_t entry, uint32_t words) {
        std::vector<int32_t> values;
        values.reserve(words);
        for (uint32_t k = 0; k < words; ++k) {
            values.push_back(Take());
        }
        Add(access, field, entry, std::move(values));
    }
    void Add(JournalAccess access, const FieldInfo& field, uint32_t entry,
             std::vector<int32_t> words) {
        items_.push_back(
            JournalItem{access, call_, Place::Entry(field, entry), std::move(words), false});
    }
    std::vector<JournalItem>& Items() { return items_; }

  private:
    const char* call_;
    const uint32_t* payload_;
    uint32_t count_;
    uint32_t next_ = 0;
    std::vector<JournalItem> items_;
};

// Each word of a record field (or the one word of a word field) as an item of its own.
void WordsOf(CallDecoder& d, JournalAccess access, const FieldInfo& field, uint32_t from,
             uint32_t words) {
    for (uint32_t k = from; k < from + words; ++k) {
        d.Item(access, field, field.shape == vekps::FieldShape::Word ? 0 : k, 1);
    }
}

// The entries a setter bounded by the block's count word stored: the count, the number
// stored, then each stored entry's index and columns; the rest of the reservation zero.
bool EntriesBelow(CallDecoder& d, const FieldInfo& countField, const FieldInfo& table) {
    if (!d.Left(2)) {
        return false;
    }
    const int32_t count = d.At(d.Next());
    const int32_t stored = d.At(d.Next() + 1);
    d.Item(Write, countField, 0, 1);
    d.Skip(1);
    const uint32_t most = EntriesInUse(count);
    if (stored < 0 || static_cast<uint32_t>(stored) > most ||
        !d.Left(static_cast<uint32_t>(stored) * (1 + table.columns))) {
        return false;
    }
    int32_t last = -1;
    for (int32_t n = 0; n < stored; ++n) {
        const int32_t index = d.Take();
        // The entries are stored in order, each below the count.
        if (index <= last || index >= static_cast<int32_t>(most)) {
            return false;
        }
        last = index;
        d.Item(Write, table, static_cast<uint32_t>(index), table.columns);
    }
    return d.RestZero();
}

// The calls whose records carry more than a field's words, each decoded as the library stores
// them; false when the payload does not fit the call.
bool DecodeGetSortStatus(CallDecoder& d, uint32_t count) {
    if (count != 6) {
        return false;
    }
    for (const uint32_t k : {0u, 4u, 5u, 6u, 7u, 12u}) {
        d.Item(Read, vekps::Field("SortStatus"), k, 1);
    }
    return true;
}

bool DecodeGetVisionAddressResult(CallDecoder& d, uint32_t count) {
    if (count < 5) {
        return false;
    }
    const int32_t addressCount = d.At(0);
    const uint32_t given = Given(addressCount);
    if (count != 5 + 4 * given) {
        return false;
    }
    // The library loads the information words first, then the count, then the entries.
    d.Skip(1);
    WordsOf(d, Read, vekps::Field("VisionAddressInfo"), 0, 4);
    d.Add(Read, vekps::Field("VisionAddressCount"), 0, {addressCount});
    for (uint32_t i = 0; i < given; ++i) {
        d.Item(Read, vekps::Field("VisionAddressTable"), i, 4);
    }
    return true;
}

bool DecodeGetBTVisionAlignResult(CallDecoder& d, uint32_t count) {
    if (count < 1) {
        return false;
    }
    const uint32_t given = Given(d.At(0));
    if (count != 1 + 3 * given) {
        return false;
    }
    d.Item(Read, vekps::Field("BTAlignResultCount"), 0, 1);
    for (uint32_t i = 0; i < given; ++i) {
        d.Item(Read, vekps::Field("BTAlignResultTable"), i, 3);
    }
    return true;
}

bool DecodeSetNextBin(CallDecoder& d, uint32_t count) {
    if (count != 6) {
        return false;
    }
    WordsOf(d, Write, vekps::Field("NextBin"), 0, 6);
    d.Add(Write, vekps::Field("NextBin"), 6, {0});
    d.Add(Write, vekps::Field("NextBin"), 7, {0});
    d.Add(Write, vekps::Field("NextBinReady"), 0, {1});
    return true;
}

bool DecodeSetNextDie2(CallDecoder& d, uint32_t count) {
    if (count != 3) {
        return false;
    }
    d.Add(Write, vekps::Field("NextDie2"), 0, {0});
    WordsOf(d, Write, vekps::Field("NextDie2"), 1, 3);
    return true;
}

bool DecodeSetNextDie(CallDecoder& d, uint32_t count) {
    if (count < 14) {
        return false;
    }
    const int32_t countA = d.At(12);
    const int32_t countB = d.At(13);
    const uint32_t entriesA = EntriesInUse(countA);
    const uint32_t entriesB = EntriesInUse(countB);
    if (count != 14 + 4 * (entriesA + entriesB)) {
        return false;
    }
    WordsOf(d, Write, vekps::Field("NextDie"), 0, 4);
    // The payload has the parameters by index; the library stores them in this order.
    const uint32_t first = d.Next();
    for (const uint32_t k : {0u, 1u, 2u, 3u, 4u, 7u, 5u, 6u}) {
        d.Add(Write, vekps::Field("NextDieParam"), k, {d.At(first + k)});
    }
    d.Skip(8);
    d.Item(Write, vekps::Field("NextDieTableACount"), 0, 1);
    d.Skip(1);  // the B count comes after the A entries
    for (uint32_t i = 0; i < entriesA; ++i) {
        d.Item(Write, vekps::Field("NextDieTableA"), i, 4);
    }
    d.Add(Write, vekps::Field("NextDieTableBCount"), 0, {countB});
    for (uint32_t i = 0; i < entriesB; ++i) {
        d.Item(Write, vekps::Field("NextDieTableB"), i, 4);
    }
    d.Add(Write, vekps::Field("NextDieReady"), 0, {1});
    return true;
}

// Whether the payload fits a call of those above or of those bounded by a count word.
bool DecodeSpecialCall(CallDecoder& d, CallOrdinal op, uint32_t count) {
    switch (op) {
        case CallOrdinal::GetSortStatus:
            return DecodeGetSortStatus(d, count);
        case CallOrdinal::GetVisionAddressResult:
            return DecodeGetVisionAddressResult(d, count);
        case CallOrdinal::GetBTVisionAlignResult:
            return DecodeGetBTVisionAlignResult(d, count);
        case CallOrdinal::SetNextBin:
            return DecodeSetNextBin(d, count);
        case CallOrdinal::SetNextDie2:
            return DecodeSetNextDie2(d, count);
        case CallOrdinal::SetNextDie:
            return DecodeSetNextDie(d, count);
        case CallOrdinal::SetBTVisionAlignRefPos:
            return EntriesBelow(d, vekps::Field("BTRefPosCount"), vekps::Field("BTRefPosTable"));
        case CallOrdinal::SetTargetBinFrameList:
            return EntriesBelow(d, vekps::Field("TargetBinFrameCount"),
                                vekps::Field("TargetBinFrameTable"));
        default:
            return false;
    }
}

bool DecodeCall(uint32_t ordinal, const uint32_t* payload, uint32_t count,
                std::vector<JournalItem>& items) {
    const char* call = JournalCallName(ordinal);
    if (call == nullptr) {
        return false;
    }
    CallDecoder d(call, payload, count);
    const auto op = static_cast<CallOrdinal>(ordinal);
    for (const PlainCall& plain : PlainCalls) {
        if (plain.ordinal == op) {
            const uint32_t words = plain.field->words;
            if (count != words) {
                return false;
            }
            WordsOf(d, plain.access, *plain.field, 0, words);
            items = std::move(d.Items());
            return true;
        }
    }
    if (!DecodeSpecialCall(d, op, count)) {
        return false;
    }
    items = std::move(d.Items());
    return true;
}

int64_t TimeAt(const uint32_t* payload) {
    return static_cast<int64_t>(uint64_t{payload[0]} | (uint64_t{payload[1]} << 32));
}

template <typename T>
std::atomic_ref<T> Shared(T& word) {
    return std::atomic_ref<T>(word);
}

}  // namespace

bool DecodeJournalRecord(const uint32_t* words, uint32_t count, std::vector<JournalEvent>& out) {
    if (count < jl::RecordHeaderWords || jl::RecordLength(words[1]) != count) {
        return false;
    }
    const uint32_t* payload = words + jl::RecordHeaderWords;
    const uint32_t payloadWords = count - jl::RecordHeaderWords;
    JournalEvent event;
    switch (static_cast<RecordType>(jl::RecordTypeOf(words[1]))) {
        case RecordType::Init:
        case RecordType::Close:
        case RecordType::Attach: {
            if (payloadWords != 2) {
                return false;
            }
            const auto type = static_cast<RecordType>(jl::RecordTypeOf(words[1]));
            event.kind = type == RecordType::Init    ? JournalEvent::Kind::Init
                         : type == RecordType::Close ? JournalEvent::Kind::Close
                                                     : JournalEvent::Kind::Attach;
            event.ns = TimeAt(payload);
            break;
        }
        case RecordType::Command:
        case RecordType::Echo:
            if (payloadWords != 3) {
                return false;
            }
            event.kind = static_cast<RecordType>(jl::RecordTypeOf(words[1])) == RecordType::Command
                             ? JournalEvent::Kind::Command
                             : JournalEvent::Kind::Echo;
            event.code = static_cast<int32_t>(payload[0]);
            event.ns = TimeAt(payload + 1);
            break;
        case RecordType::Call:
            if (payloadWords < 1 ||
                !DecodeCall(payload[0], payload + 1, payloadWords - 1, event.items)) {
                return false;
            }
            event.kind = JournalEvent::Kind::Call;
            break;
        default:
            return false;
    }
    if ((jl::RecordFlags(words[1]) & jl::FlagLossBefore) != 0) {
        out.push_back(JournalEvent{JournalEvent::Kind::Loss, event.ns, 0, {}});
    }
    out.push_back(std::move(event));
    return true;
}

// ---- The drain

JournalDrain::JournalDrain() : namespace_(vekps::tools::NamespaceOfEnvironment()) {
    if (std::string why; !vekps::tools::ValidNamespaceName(namespace_, &why)) {
        throw UsageError("RTAPI_NAMESPACE '" + Excerpt(namespace_) + "': " + why);
    }
    void* location = nullptr;
    memory_ = RtOpenSharedMemoryA(RT_SHM_MAP_READ | RT_SHM_MAP_WRITE, 0, jl::JournalMemoryName,
                                  &location);
    const bool existed = memory_ != nullptr;
    if (!existed) {
        // Created at its size; the zero fill of a new region comes from the system. A create
        // that met a journal made under the name meanwhile maps that one instead, which the
        // checks below then judge as one found.
        memory_ = RtCreateSharedMemoryA(RT_PAGE_READWRITE, 0, jl::JournalBytes,
                                        jl::JournalMemoryName, &location);
    }
    if (memory_ == nullptr || location == nullptr) {
        if (memory_ != nullptr) {
            RtCloseHandle(memory_);
        }
        throw Failure(std::string("cannot open or create ") + jl::JournalMemoryName +
                      " in namespace '" + namespace_ + "'");
    }
    if (const auto refused = vekps::tools::RefusedView(location, jl::JournalBytes)) {
        RtCloseHandle(memory_);
        throw Failure(std::string(jl::JournalMemoryName) + " in namespace '" + namespace_ +
                      "' is " + *refused + " (remove it with rtapi_clean)");
    }
    header_ = static_cast<JournalHeader*>(location);
    record_.resize(jl::MaxRecordWords);
    lastBeat_ = Clock::now();
    try {
        if (!TakeOver()) {
            LayOut();
        }
    } catch (...) {
        RtCloseHandle(memory_);
        throw;
    }
}

JournalDrain::~JournalDrain() {
    // No recorder drains it now: the next one takes it over without waiting for the heartbeat
    // to stand still. A library still attached goes on until the ring is full, then drops.
    Shared(header_->drainerId).store(0, std::memory_order_release);
    RtCloseHandle(memory_);
}

// A journal that is laid out as this build lays it out is taken over when nobody drains it:
// as it is, since a library may be attached to it and writing, and it computes its room from
// the drain's position. One that another recorder drains is refused; one of another layout
// too, since the library does not attach to it either.
bool JournalDrain::TakeOver() {
    JournalHeader& h = *header_;
    const uint32_t ready = Shared(h.ready).load(std::memory_order_acquire);
    if (ready == 0 && Shared(h.magic).load(std::memory_order_relaxed) == 0) {
        return false;  // new, or never laid out: lay it out
    }
    const bool ours = ready == jl::ReadyValue &&
                      Shared(h.magic).load(std::memory_order_relaxed) == jl::Magic &&
                      Shared(h.version).load(std::memory_order_relaxed) == jl::LayoutVersion &&
                      Shared(h.headerBytes).load(std::memory_order_relaxed) == jl::HeaderBytes &&
                      Shared(h.ringWords).load(std::memory_order_relaxed) == jl::RingWords;
    if (!ours) {
        throw Failure(std::string(jl::JournalMemoryName) + " in namespace '" + namespace_ +
                      "' has another layout or version than this vek-controller's (remove it "
                      "with rtapi_clean)");
    }
    const uint32_t drainer = Shared(h.drainerId).load(std::memory_order_acquire);
    if (drainer != 0) {
        // Its recorder beats at least every HeartbeatMs; a heartbeat that stands still for
        // StaleAfterMs has nobody behind it.
        const uint32_t beat = Shared(h.heartbeat).load(std::memory_order_acquire);
        const auto until = Clock::now() + std::chrono::milliseconds(jl::StaleAfterMs);
        while (Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(jl::HeartbeatMs / 2));
            if (Shared(h.heartbeat).load(std::memory_order_acquire) != beat &&
                Shared(h.drainerId).load(std::memory_order_acquire) != 0) {
                throw Failure("another recorder drains the journal of namespace '" + namespace_ +
                              "' (process " + std::to_string(drainer) + ")");
            }
            if (Shared(h.drainerId).load(std::memory_order_acquire) == 0) {
                break;  // it has just left
            }
        }
    }
    Shared(h.drainerId)
        .store(static_cast<uint32_t>(vekps::tools::ThisProcessId()), std::memory_order_release);
    Shared(h.heartbeat).fetch_add(1, std::memory_order_acq_rel);
    reader_.emplace(header_);
    epoch_ = Shared(h.epoch).load(std::memory_order_acquire);
    // A writer of this epoch that began ahead of the drain's position began after records of an
    // earlier one that nobody drained (a path server's Close, say, after the last recorder
    // left): those belong to a path server that is gone, and are passed over and zeroed, so that
    // the new writer's records are read from their start.
    const uint64_t start = Shared(h.writerStart).load(std::memory_order_relaxed);
    if (start > reader_->Position() && start - reader_->Position() <= jl::RingWords) {
        reader_->Consume(static_cast<uint32_t>(start - reader_->Position()));
    }
    reader_->Restart(reader_->Position(), epoch_);
    reader_->Publish();
    tookOver_ = true;
    return true;
}

void JournalDrain::LayOut() {
    JournalHeader& h = *header_;
    // Everything zero first, the ring included, with the ready word last of all, so that a
    // library that opens the object meanwhile finds it not ready and does not attach.
    Shared(h.ready).store(0, std::memory_order_release);
    auto* bytes = reinterpret_cast<uint32_t*>(header_);
    for (uint32_t k = 0; k < jl::JournalBytes / 4; ++k) {
        Shared(bytes[k]).store(0, std::memory_order_relaxed);
    }
    Shared(h.magic).store(jl::Magic, std::memory_order_relaxed);
    Shared(h.version).store(jl::LayoutVersion, std::memory_order_relaxed);
    Shared(h.headerBytes).store(jl::HeaderBytes, std::memory_order_relaxed);
    Shared(h.ringWords).store(jl::RingWords, std::memory_order_relaxed);
    Shared(h.drainerId)
        .store(static_cast<uint32_t>(vekps::tools::ThisProcessId()), std::memory_order_relaxed);
    Shared(h.heartbeat).store(1, std::memory_order_relaxed);
    Shared(h.ready).store(jl::ReadyValue, std::memory_order_release);
    reader_.emplace(header_);
    epoch_ = 0;
}

void JournalDrain::Beat() {
    const auto now = Clock::now();
    if (now - lastBeat_ >= std::chrono::milliseconds(jl::HeartbeatMs / 2)) {
        Shared(header_->heartbeat).fetch_add(1, std::memory_order_acq_rel);
        lastBeat_ = now;
    }
}

uint32_t JournalDrain::LostRecords() const {
    return Shared(header_->lostRecords).load(std::memory_order_relaxed);
}

// A writer of a new epoch (another Init, or a library that attached later) begins at the
// position that it published before the epoch. What the old writers committed before that
// position is drained first; the rest of the old epoch is gone, and a loss if anything of it
// may be missing.
bool JournalDrain::FollowEpoch(std::vector<JournalEvent>& out) {
    const uint32_t epoch = Shared(header_->epoch).load(std::memory_order_acquire);
    if (epoch == epoch_) {
        return false;
    }
    const uint64_t start = Shared(header_->writerStart).load(std::memory_order_relaxed);
    if (!waitEpoch_ && epoch_ != 0 && start > reader_->Position() &&
        start - reader_->Position() <= jl::RingWords) {
        Drain(out, SIZE_MAX, start);
    }
    // An epoch skipped, or an old one left short of the new writer's start, lost records.
    if (epoch - epoch_ != 1 || reader_->Position() < start) {
        Lost(out);
    }
    // The words up to the new start are zeroed, so that the new writer fills only zeroed words.
    if (start > reader_->Position() && start - reader_->Position() <= jl::RingWords) {
        reader_->Consume(static_cast<uint32_t>(start - reader_->Position()));
    }
    reader_->Restart(start, epoch);
    reader_->Publish();
    epoch_ = epoch;
    waitEpoch_ = false;
    return true;
}

std::size_t JournalDrain::Drain(std::vector<JournalEvent>& out, std::size_t maxRecords,
                                uint64_t until) {
    std::size_t taken = 0;
    while (taken < maxRecords && reader_->Position() < until) {
        uint32_t words = 0;
        const jl::JournalReader::Next next = reader_->Peek(record_.data(), &words);
        if (next == jl::JournalReader::Next::None) {
            break;
        }
        if (next == jl::JournalReader::Next::Malformed) {
            // Nothing tells where the next record begins: the rest of this epoch is lost.
            Lost(out);
            waitEpoch_ = true;
            break;
        }
        if (raw_ != nullptr) {
            raw_->insert(raw_->end(), record_.data(), record_.data() + words);
        } else if (!DecodeJournalRecord(record_.data(), words, out)) {
            out.push_back(JournalEvent{JournalEvent::Kind::Loss, 0, 0, {}});
        }
        reader_->Consume(words);
        ++taken;
    }
    if (taken != 0) {
        reader_->Publish();
    }
    return taken;
}

void JournalDrain::Lost(std::vector<JournalEvent>& out) {
    if (raw_ != nullptr) {
        // A record of no type, which DecodeRaw (as DecodeJournalRecord) tells as a loss.
        raw_->insert(raw_->end(), {0u, jl::RecordHeaderWords, 0u});
    } else {
        out.push_back(JournalEvent{JournalEvent::Kind::Loss, 0, 0, {}});
    }
}

std::size_t JournalDrain::PollRaw(std::vector<uint32_t>& raw, std::size_t maxRecords) {
    raw_ = &raw;
    std::vector<JournalEvent> none;  // every event goes to raw
    const std::size_t taken = Poll(none, maxRecords);
    raw_ = nullptr;
    return taken;
}

std::size_t DecodeRaw(const uint32_t* words, std::size_t count, std::vector<JournalEvent>& out) {
    std::size_t at = 0;
    std::size_t records = 0;
    while (count - at >= jl::RecordHeaderWords) {
        const uint32_t length = jl::RecordLength(words[at + 1]);
        if (length < jl::RecordHeaderWords || length > count - at) {
            out.push_back(JournalEvent{JournalEvent::Kind::Loss, 0, 0, {}});
            break;
        }
        if (!DecodeJournalRecord(words + at, length, out)) {
            out.push_back(JournalEvent{JournalEvent::Kind::Loss, 0, 0, {}});
        }
        at += length;
        ++records;
    }
    return records;
}

std::size_t JournalDrain::Poll(std::vector<JournalEvent>& out, std::size_t maxRecords) {
    Beat();
    FollowEpoch(out);
    if (epoch_ == 0 || waitEpoch_) {
        return 0;
    }
    return Drain(out, maxRecords, UINT64_MAX);
}

}  // namespace vekctl
