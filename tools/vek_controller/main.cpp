// vek-controller: the system controller's side of the link, for a path-server developer's
// desk. It inspects the two blocks, feeds a path server by hand, posts commands, plays
// scenarios and the demo run, all through the nine operations of the real-time extension, so
// the same program also runs against the real platform.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "controller/error.h"
#include "controller/input_file.h"

#ifndef VEKPSLINK_VERSION
#error "VEKPSLINK_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

constexpr const char* Overview =
    "vek-controller: the system controller's side of the vekpslink link.\n"
    "\n"
    "The objects are found in the namespace that RTAPI_NAMESPACE names (the stand-in\n"
    "platform's setting; unset means 'default'). layout, status, dump, get and watch only\n"
    "look: they never create or write anything and are safe beside a live machine. set, post,\n"
    "hold, run and demo open or create the objects as the controller does, and never zero-fill\n"
    "them.\n"
    "\n"
    "On Windows named objects vanish with their last handle, so a one-shot `set` or `post`\n"
    "needs something that holds the link: a running path server, `vek-controller hold` or\n"
    "`vek-controller watch`.\n"
    "\n"
    "Exit status: 0 success, 1 a failed check or operation, 2 a usage error, 3 a replay that\n"
    "judged fewer cycles than it must, 70 an internal error.";

// The subcommand that the parse reached, "trace info" for a nested one; "" before any.
std::string SubcommandPath(const CLI::App& app) {
    std::string path;
    const CLI::App* at = &app;
    for (;;) {
        const auto parsed = at->get_subcommands();
        if (parsed.empty()) {
            return path;
        }
        at = parsed.front();
        path += (path.empty() ? "" : " ") + at->get_name();
    }
}

// The first word that is no option: the subcommand the user meant, known or not.
std::string FirstWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            return argv[i];
        }
    }
    return {};
}

// CLI11's own messages in the tool's words: lower case, and the argument quoted.
std::string ParseWhy(const CLI::ParseError& error) {
    std::string why = error.what();
    auto rewrite = [&why](const std::string& from, const std::string& to) {
        if (why.rfind(from, 0) == 0) {
            why = to + why.substr(from.size());
            return true;
        }
        return false;
    };
    if (rewrite("The following argument was not expected: ", "unexpected argument ") ||
        rewrite("The following arguments were not expected: ", "unexpected arguments ")) {
        const std::size_t at = why.find(' ', why.find(' ') + 1) + 1;
        return why.substr(0, at) + "'" + vekctl::Excerpt(why.substr(at)) + "'";
    }
    // "Could not convert: --timeout = x"
    if (rewrite("Could not convert: ", "")) {
        if (const std::size_t equals = why.find(" = "); equals != std::string::npos) {
            why = why.substr(0, equals) + ": '" + vekctl::Excerpt(why.substr(equals + 3)) +
                  "' is no value of it";
        }
        return why;
    }
    if (rewrite("A subcommand is required", "a subcommand is required")) {
        return why;
    }
    if (const std::size_t at = why.find(" is required");
        at != std::string::npos && at + 12 == why.size() && why.find(' ') == at) {
        return why.substr(0, at) + " is missing";
    }
    return why;
}

// "vek-controller: <subcommand>: <why>", one line. A why that already begins with the
// subcommand's name is printed as it is, once.
int Say(const std::string& subcommand, const std::string& message, int status) {
    std::string why = vekctl::ToolWords(message);
    for (char& c : why) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    const std::string own = subcommand + ": ";
    if (subcommand.empty() || why.rfind(own, 0) == 0) {
        std::fprintf(stderr, "vek-controller: %s\n", why.c_str());
    } else {
        std::fprintf(stderr, "vek-controller: %s%s\n", own.c_str(), why.c_str());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vekctl;
    CLI::App app{Overview, "vek-controller"};
    app.set_version_flag("--version", "vek-controller " VEKPSLINK_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);
    // "/path/to/file" is a path, never an option, on every system.
    app.allow_windows_style_options(false);

    int status = ExitOk;
    AddLayoutCommand(app, status);
    AddDumpCommand(app, status);
    AddStatusCommand(app, status);
    AddGetCommand(app, status);
    AddSetCommand(app, status);
    AddPostCommand(app, status);
    AddWatchCommand(app, status);
    AddHoldCommand(app, status);
    AddRunCommand(app, status);
    AddDemoCommand(app, status);
    AddRecordCommand(app, status);
    AddReplayCommand(app, status);
    AddTraceCommand(app, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string subcommand = SubcommandPath(app);
        if (subcommand.empty()) {
            const std::string word = FirstWord(argc, argv);
            bool known = false;
            for (const CLI::App* command : app.get_subcommands({})) {
                known = known || command->get_name() == word;
            }
            if (known) {
                return Say(word, Printable(ParseWhy(e)) + " (see --help)", ExitUsage);
            }
            if (!word.empty()) {
                return Say(Excerpt(word), "no such subcommand (see vek-controller --help)",
                           ExitUsage);
            }
        }
        return Say(subcommand, Printable(ParseWhy(e)) + " (see --help)", ExitUsage);
    } catch (const UsageError& e) {
        return Say(SubcommandPath(app), e.what(), ExitUsage);
    } catch (const NotJudgedError& e) {
        return Say(SubcommandPath(app), e.what(), ExitNotJudged);
    } catch (const Failure& e) {
        return Say(SubcommandPath(app), e.what(), ExitFailure);
    } catch (const InternalError& e) {
        return Say(SubcommandPath(app), std::string("internal error: ") + e.what(), ExitInternal);
    } catch (const std::logic_error& e) {
        return Say(SubcommandPath(app), std::string("internal error: ") + e.what(), ExitInternal);
    } catch (const std::exception& e) {
        return Say(SubcommandPath(app), e.what(), ExitFailure);
    }
    return status;
}
