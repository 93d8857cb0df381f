// The four exported functions that run the link.
#include "link/server_link.h"
#include "vekpslink.h"

using vekps::serverLink;

extern "C" {

VEKPSLINK_API int32_t VEKPSLINK_CALL Init(void) {
    // The caller is never told whether the link opened; it shows in what follows.
    serverLink.Init();
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL Close(void) {
    serverLink.Close();
    return 0;
}

VEKPSLINK_API int32_t VEKPSLINK_CALL Check_Command(void) {
    return serverLink.CheckCommand();
}

VEKPSLINK_API int32_t VEKPSLINK_CALL Echo_Command(int32_t code) {
    return serverLink.EchoCommand(code);
}

}  // extern "C"
