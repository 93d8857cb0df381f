// The stateful path server and the controller that posts at once as peer roles of the test
// binaries that record and replay them (stateful_path_server.cpp, fast_controller.cpp).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

extern "C" {
int vekps_stateful_path_server_main(void);
int vekps_fast_controller_main(uint64_t cycles);
}

namespace vekps::test {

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
