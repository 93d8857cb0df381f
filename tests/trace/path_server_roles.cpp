// The example path server as peer roles of the test binary (CMakeLists.txt builds its source
// three times), with the wrappers that the paced and the faulty variant call instead of the
// library.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "vekpslink.h"

extern "C" {
int vekps_example_path_server_main(void);
int vekps_paced_path_server_main(void);
int vekps_faulty_path_server_main(void);
int32_t VEKPSLINK_CALL PacedCheckCommand(void);
int32_t VEKPSLINK_CALL FaultySetNextBin(int32_t nextBinWord0, int32_t nextBinWord1,
                                        int32_t nextBinWord2, int32_t nextBinWord3,
                                        int32_t nextBinWord4, int32_t nextBinWord5);
}

namespace {

// The third word of the next bin that is published one too high; the demo makes it from the
// cycle number, so it names one cycle of the demo.
int32_t faultyWord = 0;

}  // namespace

// Sleeps before it waits, so a command is posted while the path server is not yet looking.
int32_t VEKPSLINK_CALL PacedCheckCommand(void) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return Check_Command();
}

int32_t VEKPSLINK_CALL FaultySetNextBin(int32_t nextBinWord0, int32_t nextBinWord1,
                                        int32_t nextBinWord2, int32_t nextBinWord3,
                                        int32_t nextBinWord4, int32_t nextBinWord5) {
    const bool wrong = nextBinWord2 == faultyWord;
    return SetNextBin(nextBinWord0, nextBinWord1, wrong ? nextBinWord2 + 1 : nextBinWord2,
                      nextBinWord3, nextBinWord4, nextBinWord5);
}

namespace vekps::test {

VEKPS_PEER_ROLE(example_path_server) {
    return vekps_example_path_server_main();
}

VEKPS_PEER_ROLE(paced_path_server) {
    return vekps_paced_path_server_main();
}

// args: the third word of the next bin that goes wrong.
VEKPS_PEER_ROLE(faulty_path_server) {
    faultyWord = args.empty() ? 0 : std::stoi(args[0]);
    return vekps_faulty_path_server_main();
}

}  // namespace vekps::test
