#include "link/journal.h"

#include <algorithm>

#include "link/command_channel.h"
#include "link/server_link.h"
#include "link/shared_word.h"
#include "monotonic_clock.h"

namespace vekps {

namespace journal {

constinit LibraryJournal libraryJournal;

namespace {

int64_t NowNs() {
    return MonotonicNanos();
}

uint32_t LoadHeaderWord(uint32_t& word) {
    return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}

// Whether the recorder has laid the object out as this build expects it. A journal of another
// layout, version or ring size is not attached, whatever else it holds.
bool LaidOut(JournalHeader* header) {
    return LoadHeaderWord(header->ready) == ReadyValue && LoadHeaderWord(header->magic) == Magic &&
           LoadHeaderWord(header->version) == LayoutVersion &&
           LoadHeaderWord(header->headerBytes) == HeaderBytes &&
           LoadHeaderWord(header->ringWords) == RingWords;
}

// A record of the handshake or the link's life: a code (or none) and a time.
void RecordTimed(RecordType type, const int32_t* code, int64_t ns) {
    JournalWriter& writer = libraryJournal.writer;
    const uint32_t payload = (code != nullptr ? 1u : 0u) + 2u;
    JournalWriter::Slot slot;
    if (!writer.Reserve(RecordHeaderWords + payload, false, slot)) {
        return;
    }
    uint32_t k = 0;
    if (code != nullptr) {
        writer.Put(slot, k++, static_cast<uint32_t>(*code));
    }
    const auto time = static_cast<uint64_t>(ns);
    writer.Put(slot, k++, static_cast<uint32_t>(time));
    writer.Put(slot, k, static_cast<uint32_t>(time >> 32));
    writer.Commit(slot, type);
}

void Attach(RecordType first) {
    LibraryJournal& j = libraryJournal;
    void* mapped = nullptr;
    const Handle handle =
        CommandChannel::OpenExistingSharedMemory(JournalMemoryName, JournalBytes, &mapped);
    if (!HoldsHandle(handle)) {
        return;
    }
    auto* header = static_cast<JournalHeader*>(mapped);
    if (!LaidOut(header)) {
        PlatformCloseHandle(handle);
        return;
    }
    // The start is published before the epoch, so that a drain that sees the new epoch finds
    // where its records begin: after what an earlier writer committed and the drain has not
    // taken yet, which the new records would otherwise overwrite.
    const uint64_t start = CommittedEnd(
        header, std::atomic_ref<uint64_t>(header->drainPosition).load(std::memory_order_acquire));
    std::atomic_ref<uint64_t>(header->writerStart).store(start, std::memory_order_relaxed);
    const uint32_t epoch =
        std::atomic_ref<uint32_t>(header->epoch).fetch_add(1, std::memory_order_acq_rel) + 1;
    j.memory = handle;
    j.header = header;
    j.writer.Begin(header, epoch, start);
    RecordTimed(first, nullptr, NowNs());
    journalOn.store(1, std::memory_order_release);
    commandCountdown.store(0, std::memory_order_relaxed);
}

}  // namespace

void AttachAtInit() {
    Detach(false);
    Attach(RecordType::Init);
}

int32_t CheckCommandJournaled() {
    LibraryJournal& j = libraryJournal;
    if (journalOn.load(std::memory_order_acquire) == 0) {
        const int64_t now = NowNs();
        // Calls that come faster than LookEveryNs: the next look comes twice as many calls
        // later. Slower calls, or a pause: every call looks again.
        j.lookStride = j.lastLookNs != 0 && now - j.lastLookNs < LookEveryNs
                           ? std::min(j.lookStride * 2, MaxLookStride)
                           : 1;
        j.lastLookNs = now;
        commandCountdown.store(j.lookStride, std::memory_order_relaxed);
        if (j.memory == nullptr && serverLink.opened != 0 &&
            (j.lastAttemptNs == 0 || now - j.lastAttemptNs >= AttachRetryNs)) {
            j.lastAttemptNs = now;
            Attach(RecordType::Attach);
        }
    }
    const int32_t code = serverLink.CheckCommand();
    if (journalOn.load(std::memory_order_acquire) != 0) {
        commandCountdown.store(0, std::memory_order_relaxed);
        RecordCommand(code);
    }
    return code;
}

void Detach(bool recordClose) {
    LibraryJournal& j = libraryJournal;
    if (j.memory == nullptr) {
        return;
    }
    if (recordClose) {
        RecordTimed(RecordType::Close, nullptr, NowNs());
    }
    journalOn.store(0, std::memory_order_release);
    commandCountdown.store(1, std::memory_order_relaxed);
    PlatformCloseHandle(j.memory);
    j.memory = nullptr;
    j.header = nullptr;
    j.lastAttemptNs = 0;
    j.lookStride = 1;
}

void RecordCommand(int32_t code) {
    RecordTimed(RecordType::Command, &code, NowNs());
}

void RecordEcho(int32_t code) {
    RecordTimed(RecordType::Echo, &code, NowNs());
}

void RecordCall(CallOrdinal call, const int32_t* words, uint32_t count) {
    JournalWriter& writer = libraryJournal.writer;
    JournalWriter::Slot slot;
    if (!writer.Reserve(RecordHeaderWords + 1 + count, true, slot)) {
        return;
    }
    writer.Put(slot, 0, static_cast<uint32_t>(call));
    for (uint32_t k = 0; k < count; ++k) {
        writer.Put(slot, k + 1, static_cast<uint32_t>(words[k]));
    }
    writer.Commit(slot, RecordType::Call);
}

CallRecord::CallRecord(CallOrdinal call, uint32_t mostWords) : most_(mostWords) {
    // Checked before the sum, which a wrong count could wrap into a short reservation that the
    // Puts would then overrun.
    const uint32_t words =
        mostWords <= MaxRecordWords ? RecordHeaderWords + 1 + mostWords : MaxRecordWords + 1;
    active_ = libraryJournal.writer.Reserve(words, true, slot_);
    if (active_) {
        libraryJournal.writer.Put(slot_, 0, static_cast<uint32_t>(call));
    } else {
        most_ = 0;  // so that Put and PutAt write nothing
    }
}

void CallRecord::End() {
    if (active_) {
        libraryJournal.writer.Commit(slot_, RecordType::Call);
    }
}

}  // namespace journal
}  // namespace vekps
