// The four exported functions that run the link.
#include "link/journal.h"
#include "link/server_link.h"
#include "vekpslink.h"

using vekps::journalOn;
using vekps::serverLink;
namespace journal = vekps::journal;

extern "C" {

VEKPSLINK_API int32_t VEKPSLINK_CALL Init(void) {
    // The caller is never told whether the link opened; it shows in what follows. A journal is
    // looked for only once the link is open, and only opened, never created.
    journal::Detach(false);
    if (serverLink.Init() != 0) {
        journal::AttachAtInit();
    }
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL Close(void) {
    journal::Detach(true);
    serverLink.Close();
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL Check_Command(void) {
    // One decrement and a branch: the cold path records the command while a journal is
    // attached, and otherwise now and then looks for one (journal::commandCountdown).
    if (journal::CountDownCommand()) [[unlikely]] {
        return journal::CheckCommandJournaled();
    }
    return serverLink.CheckCommand();
}

VEKPSLINK_API int32_t VEKPSLINK_CALL Echo_Command(int32_t code) {
    // Recorded before the echo is posted, so that whoever takes the echo finds the whole cycle
    // in the journal.
    if (journalOn.load(std::memory_order_acquire) != 0) [[unlikely]] {
        journal::RecordEcho(code);
    }
    return serverLink.EchoCommand(code);
}

}  // extern "C"
