// error.h: how the controller's core, and each subcommand of vek-controller over it, gives up.
//
// A usage error (exit status 2) is input that the tool refuses before it touches anything; a
// failure (exit status 1) is a check or an operation that did not succeed, and a replay that
// judged too little is one of its own (exit status 3); an internal error (exit status 70,
// EX_SOFTWARE of sysexits.h) is a broken invariant of the core itself, which no input should
// be able to cause. The core's messages carry only the why, and name an option of their caller
// only through a mark (wording.h); the core prints nothing. Each face words and shows them:
// vek-controller's main prints each as one line on standard error, "vek-controller:
// <subcommand>: <why>", the C API returns a status for each kind and its message, and Python
// raises its own exceptions.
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

// A replay that judged fewer cycles of its selection than its caller requires (all of them,
// unless the caller accepts fewer): however well the cycles that it judged matched, it has not
// shown that the path server answers as recorded. A failure of its own kind, with exit status
// 3, so that a script tells it from a divergence.
struct NotJudgedError : Failure {
    explicit NotJudgedError(const std::string& message) : Failure(message) {}
};

struct InternalError : std::logic_error {
    explicit InternalError(const std::string& message) : std::logic_error(message) {}
};

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitNotJudged = 3;
inline constexpr int ExitInternal = 70;

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_ERROR_H
