// commands.h: the subcommands of vek-controller. Each file registers its own subcommand with
// its options; a subcommand parses its arguments, calls the controller's core and prints, and
// stores its exit status in `status` or throws UsageError, Failure or InternalError
// (controller/error.h) with only the why. main lists the subcommands, names the one that gave
// up in front of its why, and words the options that the why marks (ToolWords).
#ifndef VEKPSLINK_TOOLS_VEK_CONTROLLER_COMMANDS_H
#define VEKPSLINK_TOOLS_VEK_CONTROLLER_COMMANDS_H

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "controller/input_file.h"
#include "controller/option_limits.h"
#include "controller/wording.h"

namespace vekctl {

// One file a subcommand, each named after it: the subcommands that only look (layout, dump,
// get, watch, status), those that act as the system controller (set, post, hold, run, demo)
// and those of a trace (record, replay, and trace with its own info, show, compare and
// export).
void AddLayoutCommand(CLI::App& app, int& status);
void AddDumpCommand(CLI::App& app, int& status);
void AddGetCommand(CLI::App& app, int& status);
void AddWatchCommand(CLI::App& app, int& status);
void AddStatusCommand(CLI::App& app, int& status);
void AddSetCommand(CLI::App& app, int& status);
void AddPostCommand(CLI::App& app, int& status);
void AddHoldCommand(CLI::App& app, int& status);
void AddRunCommand(CLI::App& app, int& status);
void AddDemoCommand(CLI::App& app, int& status);
void AddRecordCommand(CLI::App& app, int& status);
void AddReplayCommand(CLI::App& app, int& status);
void AddTraceCommand(CLI::App& app, int& status);
void AddTraceInfoCommand(CLI::App& trace, int& status);
void AddTraceShowCommand(CLI::App& trace, int& status);
void AddTraceCompareCommand(CLI::App& trace, int& status);
void AddTraceExportCommand(CLI::App& trace, int& status);

// Said on standard error by set and post, once the link is open, when nothing but this tool
// holds it.
inline constexpr const char* BeforeInit = "no path server holds the link: its Init will zero this";

// A message of the core in the tool's words: each option that it marks (controller/wording.h)
// named as the tool's long option, "from_start" as "--from-start".
inline std::string ToolWords(const std::string& message) {
    return Worded(message, [](std::string_view name) {
        std::string word = "--";
        for (const char c : name) {
            word += c == '_' ? '-' : c;
        }
        return word;
    });
}

// A warning, one line on standard error: "vek-controller: <subcommand>: <why>".
inline void Warn(const char* subcommand, const std::string& why) {
    std::fprintf(stderr, "vek-controller: %s: %s\n", subcommand, ToolWords(why).c_str());
}

// A number option's range, shown in --help; the bounds are the core's (controller/option_limits.h).
// The text is checked as it was typed, digits only: CLI11 would read "-1" into an unsigned option
// as its two's complement.
template <typename T>
CLI::Validator InRange(T min, T max) {
    const std::string range = "from " + std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](std::string& input) -> std::string {
            uint64_t value = 0;
            const char* end = input.data() + input.size();
            const auto [stop, error] = std::from_chars(input.data(), end, value);
            if (input.empty() || error != std::errc() || stop != end || value < min ||
                value > max) {
                return "'" + Excerpt(input) + "' is not a whole number " + range;
            }
            return std::string();
        },
        range);
}

}  // namespace vekctl

#endif  // VEKPSLINK_TOOLS_VEK_CONTROLLER_COMMANDS_H
