// vek-controller: the system controller's side of the link, for a path-server developer's
// desk. It inspects the two blocks, feeds a path server by hand, posts commands, plays
// scenarios and the demo run, all through the nine operations of the real-time extension, so
// the same program also runs against the real platform.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "commands.h"
#include "controller/error.h"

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
    "Exit status: 0 success, 1 a failed check or operation, 2 a usage error.";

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
        std::fprintf(stderr, "vek-controller: %s (see --help)\n", e.what());
        return ExitUsage;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vek-controller: %s\n", e.what());
        return ExitUsage;
    } catch (const Failure& e) {
        std::fprintf(stderr, "vek-controller: %s\n", e.what());
        return ExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vek-controller: %s\n", e.what());
        return ExitFailure;
    }
    return status;
}
