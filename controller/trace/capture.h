// trace/capture.h: what the recorder's capture thread (capturer.h) hands its writer
// (cycle_writer.h): one copy of the link, or one handshake that it knows of without a copy, in
// the slots of a ring (spsc_ring.h).
#ifndef VEKPSLINK_CONTROLLER_TRACE_CAPTURE_H
#define VEKPSLINK_CONTROLLER_TRACE_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "controller/trace/format.h"
#include "controller/trace/spsc_ring.h"
#include "exchange/field_table.h"

namespace vekctl::trace {

// A look between handshakes; a command or an echo copied at its set; a command or an echo that
// went by between two looks.
enum class CaptureKind : uint8_t { Poll, Command, Echo, MissedCommand, MissedEcho };

struct Capture {
    CaptureKind kind = CaptureKind::Poll;
    int64_t tUs = 0;     // since the recording began
    uint64_t cycle = 0;  // of a handshake
    int32_t command = 0;
    int32_t echo = 0;
    bool whole = false;
    NotWhole why = NotWhole::Invalid;
    bool late = false;  // an echo whose rewritten words were read after the controller took it
    bool controlZero = false;  // a poll: the control block was all zero
    // A handshake's code was read before a proof that the other side had not yet moved on, so
    // it is this handshake's own; otherwise it may be a later one's.
    bool codeKnown = false;
    // The data block, every word, where the kind copies it: a poll all of them, a command the
    // words of WordLists::AtCommand, an echo those of AtEcho.
    std::vector<int32_t> words;
};

// Copies in the ring, each with room for the data block: 1,024 of 41,296 bytes, the recorder's
// largest allocation. A full ring holds the capture thread until the writer has taken a copy;
// the handshakes that go by meanwhile are marked by the events' set counts, one slot each (a
// slot without words to diff), so that the capture thread keeps no list of them.
inline constexpr std::size_t RingSlots = 1024;
using CaptureRing = SpscRing<Capture, RingSlots>;

// A ring whose every slot has room for the data block, allocated and filled now, before the
// recording begins.
inline std::unique_ptr<CaptureRing> MakeCaptureRing() {
    return std::make_unique<CaptureRing>(
        [](Capture& slot) { slot.words.assign(vekps::DataBlockWords, 0); });
}

}  // namespace vekctl::trace

#endif  // VEKPSLINK_CONTROLLER_TRACE_CAPTURE_H
