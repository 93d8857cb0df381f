// demo.h: the controller's side of the demo run against examples/path_server.c, which checks
// every word that the path server publishes.
#ifndef VEKPSLINK_CONTROLLER_DEMO_H
#define VEKPSLINK_CONTROLLER_DEMO_H

#include <cstdint>

namespace vekctl {

struct DemoOptions {
    uint32_t cycles = 1000;
    uint32_t timeoutMs = 5000;        // for each echo
    uint32_t startTimeoutMs = 20000;  // for the path server to answer the first time
    bool progress = true;             // a progress line, when standard error is a terminal
};
// Plays the run; the exit status, or Failure (error.h).
int Demo(const DemoOptions& options);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_DEMO_H
