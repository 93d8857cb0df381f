// event_counts.h: the set counts of the link's two events, read without touching the events.
//
// The POSIX stand-in keeps each event in a file of two words (RtStandInEventWords of
// platform/rtapi_standin.h): word 0 holds the state in bit 0 and the number of sets so far in
// bits 1 to 31, and a set adds one to the count even when the other side resets the event at
// once. An observer that maps the file
// read-only can therefore count every set and never write a word of it: it never joins the
// sleepers (word 1), so a set makes no wake for it and a killed observer leaves nothing behind.
// On Windows the events keep no count that an observer could read, so a tool there blocks in
// waits instead, and Available() is false.
//
// Interface
//   EventCounts counts(ns)    maps the two event files of namespace ns ("" is the default
//                             namespace) read-only. Available() says whether that worked, and
//                             Why() why not: a missing or refused file (not a regular file of
//                             this user, shorter than an event's words) or Windows.
//   counts.PsToSys(), counts.SysToPs()  word 0 of that event now: one acquire load from the
//                             mapping.
//   counts.AwaitChange(psToSys, seen, us)  blocks until word 0 of that event is no longer
//                             `seen`, at most `us` microseconds, without joining the sleepers:
//                             a futex wait (Linux) on the read-only mapping, which reads the word
//                             and writes none. The stand-in wakes a futex at a set only when a
//                             sleeper is counted, so the wait ends at a set while the peer sleeps
//                             in its own wait for it, and otherwise when the time is up. False
//                             where it cannot wait so (not Available(), or not Linux).
//   Signalled(word), Sets(word), SetsBetween(a, b)  the state and the count in a word, and the
//                             sets between two loads, with the 31-bit count's wrap.
//   counts.Identities()       the device and inode of the two mapped files, in the order of
//                             LinkObjects, to compare with entries 2 and 3 of LinkIdentity
//                             (link_objects.h) and so with what the link opened.
#ifndef VEKPSLINK_TOOLS_EVENT_COUNTS_H
#define VEKPSLINK_TOOLS_EVENT_COUNTS_H

#include <atomic>
#include <cstdint>
#include <string>

#include "link_objects.h"
#include "rtapi_standin.h"

namespace vekps::tools {

class EventCounts {
  public:
    explicit EventCounts(const std::string& ns);
    ~EventCounts();
    EventCounts(const EventCounts&) = delete;
    EventCounts& operator=(const EventCounts&) = delete;

    bool Available() const { return words_[0] != nullptr && words_[1] != nullptr; }
    const std::string& Why() const { return why_; }

    // Word 0 of each event; Available() only.
    uint32_t PsToSys() const { return Load(words_[0]); }
    uint32_t SysToPs() const { return Load(words_[1]); }
    bool AwaitChange(bool psToSys, uint32_t seen, int64_t us) const;
    // VEK_PS_TO_SYS_EVENT's file, then VEK_SYS_TO_PS_EVENT's.
    const ObjectIdentity* Identities() const { return identity_; }

    static bool Signalled(uint32_t word) { return (word & RTAPI_STANDIN_EVENT_SIGNALLED) != 0; }
    static uint32_t Sets(uint32_t word) { return word / RTAPI_STANDIN_EVENT_ONE_SET; }
    // The sets from one load to a later one: the count has 31 bits and wraps.
    static uint32_t SetsBetween(uint32_t before, uint32_t after) {
        return (Sets(after) - Sets(before)) & 0x7FFFFFFFu;
    }

  private:
    static uint32_t Load(const uint32_t* word) {
        // The mapping is read-only: an atomic load of a const object never writes.
        return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word))
            .load(std::memory_order_acquire);
    }
    void Unmap();

    const uint32_t* words_[2] = {nullptr, nullptr};  // PsToSys, SysToPs
    ObjectIdentity identity_[2];
    std::string why_;
};

}  // namespace vekps::tools

#endif  // VEKPSLINK_TOOLS_EVENT_COUNTS_H
