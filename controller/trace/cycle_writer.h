// trace/cycle_writer.h: the recorder's writer, which reads the copies of the capture thread
// (capture.h), in the order in which they were taken, into the trace's cycles and changes, and
// makes their lines (format.h). It knows nothing of the link, nor of the files: each call
// gives the lines of what it took, for the output (output.h).
#ifndef VEKPSLINK_CONTROLLER_TRACE_CYCLE_WRITER_H
#define VEKPSLINK_CONTROLLER_TRACE_CYCLE_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/trace/capture.h"
#include "controller/trace/format.h"
#include "controller/trace/record.h"

namespace vekctl::trace {

// The reasons of NotWhole that the writer counts: InitUnseen and Lost are the last of them.
inline constexpr std::size_t WhyCount = static_cast<std::size_t>(NotWhole::Lost) + 1;

class CycleWriter {
  public:
    // untilEcho: the echo code that ends the recording (UntilEchoSeen), if any.
    explicit CycleWriter(std::optional<int32_t> untilEcho);

    // The block as the recording begins; an all-zero link is fresh from the start. The lines
    // that follow the header and the state lines.
    const std::string& Start(const Capture& first);

    // The lines of one copy. A copy whose time is before one already written (a handshake that
    // a look found missed is stamped with that look's time, which may be before the last
    // copy's) is written at the time written last: the trace's time never goes backwards, as
    // its reader requires.
    const std::string& Take(Capture& capture);

    // The lines still owed when the recording ends (an inferred command's), and the last cycle
    // counted.
    const std::string& Finish();

    // The bytes of lines that Take gave so far.
    uint64_t Appended() const { return appended_; }
    // The block as the trace has it.
    const std::vector<int32_t>& Block() const { return last_; }
    uint64_t Cycles() const { return cycle_; }
    uint64_t Answered() const { return answered_; }
    // Whether a cycle is open, waiting for its echo: a piece is split only between cycles.
    bool Open() const { return open_; }
    bool UntilEchoSeen() const { return untilEchoSeen_; }

    // "N cycles (A answered, W whole)", what the recording saw, for its summary line.
    std::string Summary() const;
    // The cycles, and the closing warning's counts: the cycles that are not whole, by reason.
    void Tell(RecordSummary& summary) const;
    // "N of M cycles are not whole (...)"; empty when all are whole.
    std::string NotWholeText() const;

  private:
    enum class Writes { Anyone, Controller, PathServer };
    // The items of each field, which AllItems() lists one field after another.
    struct FieldItems {
        const vekps::FieldInfo* info;
        std::size_t firstItem;
        std::size_t endItem;
    };
    // The words of every item of AllItems(), one after another: item k's are from first[k] to
    // first[k + 1].
    struct WordsOfItems {
        std::vector<uint32_t> words;
        std::vector<uint32_t> first;
    };
    struct InferredCommand {
        int64_t tUs;
        uint64_t cycle;
        int32_t command;
        NotWhole why;
    };
    static constexpr uint32_t NoItem = UINT32_MAX;

    void Lines(const Capture& capture);
    void Inferred(const Capture* next);
    void Opened(const Capture& capture, const char* seen);
    void Closed(const Capture& capture, const char* seen);
    void CountCycle();
    void Fresh(const Capture& capture);
    void Diff(const Capture& capture, Writes writes, Phase phase, uint64_t cycle);
    void Write(std::size_t k, const int32_t* now, Phase phase, uint64_t cycle, int64_t tUs);
    static std::array<std::vector<FieldItems>, 3> ItemsByField();
    static std::vector<uint32_t> ItemOfWord();
    static WordsOfItems AllItemWords();

    const std::optional<int32_t> untilEcho_;
    const WordsOfItems itemWords_ = AllItemWords();
    const std::array<std::vector<FieldItems>, 3> fieldsOf_ = ItemsByField();
    const std::vector<uint32_t> itemOfWord_ = ItemOfWord();
    std::vector<uint32_t> changed_;  // the items of a field that changed, reused
    std::vector<int32_t> last_;      // the block as the trace has it
    std::string lines_;              // the lines of the copy being taken
    uint64_t appended_ = 0;
    int64_t lastUs_ = 0;                       // the time of the last copy written
    std::optional<InferredCommand> inferred_;  // a command line waiting for its code
    bool zero_ = false;                        // both blocks were all zero at the last look
    uint64_t cycle_ = 0;                       // the last cycle opened
    bool open_ = false;                        // waiting for its echo
    bool untilEchoSeen_ = false;
    uint64_t answered_ = 0;
    // The last cycle's command and echo, counted when the next one opens.
    bool commandWhole_ = false;
    NotWhole commandWhy_ = NotWhole::Invalid;
    bool answeredOpen_ = false;
    bool echoWhole_ = false;
    NotWhole echoWhy_ = NotWhole::Invalid;
    uint64_t whole_ = 0;
    uint64_t notWhole_ = 0;
    // The cycles that are not whole, by the reason of their command and of their echo, and
    // those that went unanswered: counters, since at a fast link nearly every cycle is one.
    std::array<uint64_t, WhyCount> commandReasons_{};
    std::array<uint64_t, WhyCount> echoReasons_{};
    uint64_t unanswered_ = 0;
};

}  // namespace vekctl::trace

#endif  // VEKPSLINK_CONTROLLER_TRACE_CYCLE_WRITER_H
