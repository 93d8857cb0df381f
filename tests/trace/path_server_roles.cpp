// The example path server as peer roles of the test binary: as it is, paced and faulty
// (CMakeLists.txt builds its source three times; path_server_wrappers.cpp has the wrappers).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

extern "C" {
int vekps_example_path_server_main(void);
int vekps_paced_path_server_main(void);
int vekps_faulty_path_server_main(void);
void SetFaultyNextBinWord(int32_t word);
void SetPathServerPace(int32_t ms);
int vekps_stateful_path_server_main(void);
int vekps_fast_controller_main(uint64_t cycles);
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

// args: NAME=VALUE settings of its environment (stateful_path_server.cpp).
VEKPS_PEER_ROLE(stateful_path_server) {
    for (const std::string& setting : args) {
        const std::size_t at = setting.find('=');
        const std::string name = setting.substr(0, at);
        const std::string value = setting.substr(at + 1);
#ifdef _WIN32
        _putenv_s(name.c_str(), value.c_str());
#else
        setenv(name.c_str(), value.c_str(), 1);
#endif
    }
    return vekps_stateful_path_server_main();
}

// args: the cycles before the stop code.
VEKPS_PEER_ROLE(fast_controller) {
    return vekps_fast_controller_main(std::stoull(args.at(0)));
}

}  // namespace vekps::test
