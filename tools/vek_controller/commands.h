// commands.h: the subcommands of vek-controller, one function each. Each returns the exit
// status or throws UsageError or Failure (cli_error.h).
#ifndef VEKPSLINK_TOOLS_VEK_CONTROLLER_COMMANDS_H
#define VEKPSLINK_TOOLS_VEK_CONTROLLER_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vekctl {

enum class LayoutFormat { Text, Json, Markdown };

int Layout(LayoutFormat format);
int Dump(bool json, bool all, const std::optional<std::string>& field);
int Get(const std::string& path, bool json);
int Watch(uint32_t intervalMs, std::optional<uint32_t> durationMs);
int Status(bool json);

int Set(const std::string& path, const std::vector<std::string>& values, bool force);
int Post(const std::string& code, bool waitEcho, uint32_t timeoutMs);
int Hold(std::optional<uint32_t> durationMs);

int RunScenario(const std::string& file);

struct DemoOptions {
    uint32_t cycles = 1000;
    uint32_t timeoutMs = 5000;        // for each echo
    uint32_t startTimeoutMs = 20000;  // for the path server to answer the first time
    bool progress = true;             // a progress line, when standard error is a terminal
};
int Demo(const DemoOptions& options);

// Ctrl-C (and SIGTERM where there is one) ends watch, hold and the like cleanly.
void InstallStopHandlers();
bool StopRequested();
// Sleeps up to ms, returning early when a stop is requested. False when it was.
bool SleepUnlessStopped(uint32_t ms);

}  // namespace vekctl

#endif  // VEKPSLINK_TOOLS_VEK_CONTROLLER_COMMANDS_H
