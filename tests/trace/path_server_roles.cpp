// The example path server as peer roles of the test binary: as it is, paced and faulty
// (CMakeLists.txt builds its source three times; path_server_wrappers.cpp has the wrappers).
#include <cstdint>
#include <string>

#include "support/test_support.h"

extern "C" {
int vekps_example_path_server_main(void);
int vekps_paced_path_server_main(void);
int vekps_faulty_path_server_main(void);
void SetFaultyNextBinWord(int32_t word);
void SetPathServerPace(int32_t ms);
}

namespace vekps::test {

VEKPS_PEER_ROLE(example_path_server) {
    return vekps_example_path_server_main();
}

// args: the pause before each command, in ms.
VEKPS_PEER_ROLE(paced_path_server) {
    if (!args.empty()) {
        SetPathServerPace(std::stoi(args[0]));
    }
    return vekps_paced_path_server_main();
}

// args: the third word of the next bin that goes wrong.
VEKPS_PEER_ROLE(faulty_path_server) {
    SetFaultyNextBinWord(args.empty() ? 0 : std::stoi(args[0]));
    return vekps_faulty_path_server_main();
}

}  // namespace vekps::test
