// controller_link.h: the link as the system controller holds it, through the nine platform
// operations only.
//
// Two ways to open it. An observer (dump, get, watch, record) only opens objects that exist and
// never writes, creates or resets anything, so it is safe beside a live machine. A controller
// (set, post, hold, run, demo) opens or creates the four objects the way the system controller
// does, and never zero-fills them: the path server's Init does that.
#ifndef VEKPSLINK_CONTROLLER_CONTROLLER_LINK_H
#define VEKPSLINK_CONTROLLER_CONTROLLER_LINK_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "exchange/field_table.h"
#include "rtapi.h"

namespace vekctl {

enum class OpenMode { Observe, Control };

enum class LinkEvent { PsToSys, SysToPs };

class ControllerLink {
  public:
    // Opens the four objects; throws Failure, naming the missing object and how to start a
    // link, the object that exists but is refused and why (status's verdict on it), or the
    // block that is too small for the link and why, when that is not possible. Throws
    // UsageError for an invalid namespace name. Whatever was opened is released again.
    explicit ControllerLink(OpenMode mode);
    ~ControllerLink();
    ControllerLink(const ControllerLink&) = delete;
    ControllerLink& operator=(const ControllerLink&) = delete;

    // One aligned 32-bit access per word, as the library makes them.
    int32_t DataWord(uint32_t word) const { return Load(data_[word]); }
    void StoreDataWord(uint32_t word, int32_t value);
    int32_t ControlWord(uint32_t word) const { return Load(control_[word]); }

    // Whether the event is signalled, told by a wait of 0 ms, which changes nothing on a
    // manual-reset event.
    bool Signalled(LinkEvent event) const;

    // The controller's half of the handshake. Post resets the echo event (so that an old echo
    // is not taken for the answer), stores the command code and then signals the path server.
    void Post(int32_t code);
    // Waits up to timeoutMs for the echo event, then reads the echo code and resets the event.
    // Empty on a time-out.
    std::optional<int32_t> WaitEcho(uint32_t timeoutMs);
    // Waits for an event without touching it: RT_WAIT_OBJECT_0 or RT_WAIT_TIMEOUT.
    uint32_t Wait(LinkEvent event, uint32_t timeoutMs) const;

    // The namespace that the stand-in platform puts the objects in, for messages.
    static std::string NamespaceName();
    // The namespace that this link's objects were opened in.
    const std::string& Namespace() const { return namespace_; }
    // " (is a path server running with the same RTAPI_NAMESPACE? this is 'mine')": the end of
    // a message about a time-out, since a path server in another namespace never answers.
    std::string NamespaceHint() const;
    // "no echo of 5 within 100 ms" (without a code: "no echo within 100 ms") and the hint: what
    // every face says when an echo did not come.
    std::string NoEcho(std::optional<int32_t> code, uint32_t timeoutMs) const;
    // Whether the system shows that nobody but this process and other vek-controller
    // processes holds the link, so that no path server has run its Init over it yet: a value
    // stored now is zeroed by that Init, and a command posted now is lost. False where the
    // system cannot tell (Windows).
    static bool NoPathServerHolds();

  private:
    static int32_t Load(int32_t& word) {
        return std::atomic_ref<int32_t>(word).load(std::memory_order_acquire);
    }
    static void Store(int32_t& word, int32_t value) {
        std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
    }
    void Release();
    // Takes a block's mapping as the link's, once Init's size rule accepts it; otherwise
    // releases everything and throws Failure.
    void Adopt(const char* name, uint32_t size, void* location, int32_t** words);
    void RequireController() const;
    RtHandle EventHandle(LinkEvent event) const {
        return event == LinkEvent::PsToSys ? psToSysEvent_ : sysToPsEvent_;
    }

    OpenMode mode_;
    std::string namespace_ = NamespaceName();
    RtHandle controlMemory_ = nullptr;
    RtHandle dataMemory_ = nullptr;
    RtHandle psToSysEvent_ = nullptr;
    RtHandle sysToPsEvent_ = nullptr;
    int32_t* control_ = nullptr;  // the four words of the control block
    int32_t* data_ = nullptr;     // the 10,324 words of the data block
};

// How PostUntilAnswered waits.
struct AnswerWait {
    uint32_t timeoutMs = 5000;  // for the answer, from the first post
    // Post again after this long without an answer, since a code posted before the path
    // server's Init is wiped by its zero fill and its reset of the events; 0 posts once.
    uint32_t repostMs = 0;
    // Pass over an echo of another code (a late answer to an earlier post of another code).
    bool sameCode = false;
    // End the wait when a stop is requested (stop.h). It then waits in slices of 50 ms;
    // otherwise in one wait until the answer, the next post or the time-out, which keeps the
    // controller's own waits few beside an observer that follows the handshake.
    bool stoppable = false;
};

// Posts a command code and waits for its echo, posting it again as `wait` says. Empty when no
// answer came within the time-out, or when a stop was requested.
std::optional<int32_t> PostUntilAnswered(ControllerLink& link, int32_t code,
                                         const AnswerWait& wait);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_CONTROLLER_LINK_H
