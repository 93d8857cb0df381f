// journal_layout.h: the journal, an optional fifth shared memory in which the path server's
// own library writes down what the path server was given and what it answered.
//
// An observer of the two blocks cannot keep up with two peers that spin: they change the words
// faster than it can look. The library can: every word that the path server reads or writes
// goes through one of its exported functions. So when a recorder has laid out a journal under
// JournalMemoryName, the library's Init (or a later Check_Command) opens it, never creates it,
// and from then on each exported function appends a record of what it loaded or stored. The
// recorder drains the records to a trace. Nothing of the link changes for the system
// controller: the journal is a sixth party's object, and the library only ever writes into it.
//
// This header is the binary contract between the library and the recorder, and depends on
// nothing else of either, like control_block.h. One layout serves 32- and 64-bit builds alike:
// every member has a fixed width and offset, the 64-bit positions are 8-byte aligned, and a
// 32-bit library journals for a 64-bit recorder.
//
// The object: a 128-byte header, then the ring of RingWords 32-bit words.
//
// The ring is a multi-producer, single-consumer queue of records, in words. A position counts
// words from the start of the journal's life and never wraps in practice (64 bits); word p of
// the stream lies at ring[p % RingWords]. The writers' position lives in the library's own
// memory, never in the object, and every index into the ring is masked by the library's own
// RingWords, so no value that the object holds can make the library write outside the ring.
// A writer reserves a record's words by advancing its position, provided the record fits
// behind the drain's position (JournalHeader::drainPosition); it writes the payload, then the
// record's first word, the commit tag, with release order. The drain reads a record at its
// position once the tag there is the tag of that position, consumes it, zeroes its words, and
// then publishes its new position with release order, so a writer only ever fills words that
// are zero and the drain never mistakes an old lap's word for a commit.
#ifndef VEKPSLINK_LINK_JOURNAL_LAYOUT_H
#define VEKPSLINK_LINK_JOURNAL_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace vekps::journal {

// The journal's name beside the four objects of the link.
inline constexpr const char* JournalMemoryName = "VEK_PS_JOURNAL_SHM";

inline constexpr uint32_t Magic = 0x4C4E524Au;  // "JRNL" in the little-endian bytes
inline constexpr uint32_t LayoutVersion = 1;
// The ring: 1 MiB of words, a power of two so that a position masks to an index. It holds
// more than 8 cycles of the largest kind (every exported function once, each table full:
// about 11,500 words).
inline constexpr uint32_t RingWords = 1u << 18;
inline constexpr uint32_t RingMask = RingWords - 1;
inline constexpr uint32_t HeaderBytes = 128;
inline constexpr uint32_t JournalBytes = HeaderBytes + RingWords * 4;
// What JournalHeader::ready holds once the recorder has laid the journal out.
inline constexpr uint32_t ReadyValue = 0x52454459u;  // "YDER"
// The drain adds one to JournalHeader::heartbeat at least this often while it drains; a journal
// whose heartbeat has not moved for StaleAfterMs has no drain (its recorder was killed).
inline constexpr uint32_t HeartbeatMs = 20;
inline constexpr uint32_t StaleAfterMs = 500;

struct JournalHeader {
    uint32_t magic;          // Magic; laid out by the recorder
    uint32_t version;        // LayoutVersion
    uint32_t headerBytes;    // HeaderBytes
    uint32_t ringWords;      // RingWords
    uint32_t ready;          // ReadyValue, stored last (release) by the recorder
    uint32_t epoch;          // the library adds 1 at each attach; a writer of an older epoch stops
    uint32_t drainerId;      // the recorder's process id, for messages
    uint32_t heartbeat;      // the drain adds 1 at least every HeartbeatMs
    uint64_t drainPosition;  // words consumed and zeroed by the drain (release; read acquire)
    uint64_t writerStart;    // where the writer of the current epoch began (before the epoch)
    uint32_t lostRecords;    // records that the library dropped for want of room (wrapping)
    uint32_t reserved[19];   // zero
};
static_assert(sizeof(JournalHeader) == HeaderBytes);
static_assert(offsetof(JournalHeader, ready) == 16);
static_assert(offsetof(JournalHeader, epoch) == 20);
static_assert(offsetof(JournalHeader, heartbeat) == 28);
static_assert(offsetof(JournalHeader, drainPosition) == 32);
static_assert(offsetof(JournalHeader, writerStart) == 40);
static_assert(offsetof(JournalHeader, lostRecords) == 48);

// ---- Records
//
// Word 0: the commit tag of the record's position (CommitTag), stored last.
// Word 1: the record's length in words, header included (bits 0-15), its RecordType (bits
//         16-23) and its flags (bits 24-31).
// Word 2: the epoch of the writer.
// Then the payload, as the type says. A time is a reading of the machine's monotonic clock in
// nanoseconds (platform/monotonic_clock.h, which both processes share), low word first.
inline constexpr uint32_t RecordHeaderWords = 3;
// No record is longer; SetNextDie with both tables full is 4,114 words.
inline constexpr uint32_t MaxRecordWords = 0xFFFFu;

enum class RecordType : uint8_t {
    Init = 1,     // payload: time. The path server's Init opened the link and attached.
    Close = 2,    // payload: time. Its Close; nothing of this epoch follows.
    Command = 3,  // payload: code, time at Check_Command's return.
    Echo = 4,     // payload: code, time just before Echo_Command stores it and sets the event.
    Call = 5,     // payload: the call's ordinal (CallOrdinal), then its words (below).
    Attach = 6,   // payload: time. The library attached after its Init, at a Check_Command:
                  // what the path server did before is not in the journal.
};

// Flag bits of word 1.
inline constexpr uint32_t FlagLossBefore = 1u << 0;  // records were dropped just before this one

// The call records. The ordinal is the exported function's ordinal in the export table
// (vekpslink.def). The words are those the function loaded (a getter: what it gave the caller)
// or stored (a setter), never read from the block again:
//
//   a getter of plain words (1-3, 5-14): its outputs in the order of its parameters;
//   GetSortStatus (13): SortStatus[0], [4], [5], [6], [7], [12];
//   GetVisionAddressResult (15): the count, VisionAddressInfo[0..3], then for each entry
//     given to the caller (min(count, 512) when the count is above 0) its 4 columns;
//   GetBTVisionAlignResult (4): the count, then for each entry given its 3 columns (zeros for
//     an entry at or above the count word as the block held it);
//   a setter of plain words (16, 17, 19-23, 27-29): its arguments in the order of its
//     parameters; SetNextDie2 (25) its 3 (word 0 stores 0); SetNextBin (24) its 6 (words 6 and 7
//     store 0, then NextBinReady 1);
//   SetNextDie (26): NextDie[0..3], NextDieParam[0..7] by index, the A count, the B count,
//     then min(count, 512) entries of 4 columns for A, then for B (then NextDieReady 1);
//   SetBTVisionAlignRefPos (18) and SetTargetBinFrameList (30): the count, the number of entries
//     stored, then each stored entry as its index and its columns (3 and 2): an entry is stored
//     only while its index is below the count word as the block holds it then.
//
// A record that would not fit is dropped whole, and the next record that fits carries
// FlagLossBefore; a writer that has dropped part of a cycle drops the rest of it up to the echo.
enum class CallOrdinal : uint8_t {
    GetAbortBinID = 1,
    GetBTAlignCalParameters = 2,
    GetBTAlignParameters = 3,
    GetBTVisionAlignResult = 4,
    GetChangeBinData = 5,
    GetClearBinMiniDieCount = 6,
    GetCurrentPreloadBinData = 7,
    GetDebugParameters = 8,
    GetDiePitch = 9,
    GetNextIndexDieResule = 10,
    GetNextPreloadBinData = 11,
    GetPrescanDatas = 12,
    GetSortStatus = 13,
    GetTargetBinData = 14,
    GetVisionAddressResult = 15,
    SetBTAlignCalParameters = 16,
    SetBTAlignParameters = 17,
    SetBTVisionAlignRefPos = 18,
    SetChangeBinData = 19,
    SetCurrentBinFull = 20,
    SetCurrentPreloadBinData = 21,
    SetDebugParameters = 22,
    SetDiePitch = 23,
    SetNextBin = 24,
    SetNextDie2 = 25,
    SetNextDie = 26,
    SetNextIndexDieLoc = 27,
    SetNextPreloadBinData = 28,
    SetPrescanDatas = 29,
    SetTargetBinFrameList = 30,
};

// The commit tag of the record that begins at `position`: never 0, which is what a drained word
// holds, and different for the positions of one ring's laps.
constexpr uint32_t CommitTag(uint64_t position) {
    return 0x80000000u | static_cast<uint32_t>(position & 0x7FFFFFFFu);
}

constexpr uint32_t RecordWord1(uint32_t words, RecordType type, uint32_t flags) {
    return (words & 0xFFFFu) | (static_cast<uint32_t>(type) << 16) | ((flags & 0xFFu) << 24);
}
constexpr uint32_t RecordLength(uint32_t word1) {
    return word1 & 0xFFFFu;
}
constexpr uint32_t RecordTypeOf(uint32_t word1) {
    return (word1 >> 16) & 0xFFu;
}
constexpr uint32_t RecordFlags(uint32_t word1) {
    return word1 >> 24;
}

}  // namespace vekps::journal

#endif  // VEKPSLINK_LINK_JOURNAL_LAYOUT_H
