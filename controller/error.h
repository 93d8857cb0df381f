// error.h: how the controller's core, and each subcommand of vek-controller over it, gives up.
//
// A usage error (exit status 2) is input that the tool refuses before it touches anything; a
// failure (exit status 1) is a check or an operation that did not succeed. vek-controller's
// main prints either as one line on standard error: "vek-controller: <what>: <why>".
#ifndef VEKPSLINK_CONTROLLER_ERROR_H
#define VEKPSLINK_CONTROLLER_ERROR_H

#include <stdexcept>
#include <string>

namespace vekctl {

struct UsageError : std::runtime_error {
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct Failure : std::runtime_error {
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_ERROR_H
