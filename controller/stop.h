// stop.h: Ctrl-C, and SIGTERM where there is one, asks whatever waits on the link (watch, hold,
// record, replay) to end cleanly rather than to die with the objects half written.
#ifndef VEKPSLINK_CONTROLLER_STOP_H
#define VEKPSLINK_CONTROLLER_STOP_H

#include <chrono>
#include <cstdint>

namespace vekctl {

// From here on a Ctrl-C or a SIGTERM only notes the request, which StopRequested tells.
void InstallStopHandlers();
bool StopRequested();
// Sleeps up to ms, returning early when a stop is requested. False when it was.
bool SleepUnlessStopped(uint32_t ms);
// Sleeps until a moment, returning early when a stop is requested. False when it was.
bool SleepUntilUnlessStopped(std::chrono::steady_clock::time_point until);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_STOP_H
