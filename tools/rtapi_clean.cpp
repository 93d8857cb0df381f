// rtapi_clean: removes every named object of one namespace of the stand-in real-time extension.
//
// Usage: rtapi_clean [--force] [namespace]
//        rtapi_clean --help | --version
// Errors are one line on standard error, "rtapi_clean: <why>".
//
// Without a namespace it cleans the one that RTAPI_NAMESPACE selects, which is the one that
// programs started from the same shell use ("default" when the variable is unset). An empty
// variable is refused, as an empty argument is: it names no namespace.
//
// It refuses to remove objects that a process still has open, unless --force: removing them
// splits a live link, since a side that starts again creates new objects that the other side
// never sees. It exits 0 when every object was removed (or there was none), 1 when objects are
// in use or could not be removed (naming them), 2 for a usage error. Where objects vanish with
// their last handle (Windows), there is nothing to remove, and nobody holding them can be seen.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "controller/printable.h"
#include "link_objects.h"
#include "rtapi_standin.h"

#ifndef VEKPSLINK_VERSION
#error "VEKPSLINK_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

constexpr const char* Description =
    "Removes every named object of a namespace of the stand-in real-time extension\n"
    "(/dev/shm/rtapi.<namespace>:*), also what a crashed process left behind.\n"
    "Without a namespace: the one RTAPI_NAMESPACE names, or \"default\".\n"
    "Exit status: 0 removed (or nothing to remove), 1 objects in use or left behind, 2 a usage\n"
    "error.";

// One line on standard error, in the tool's own voice; exit status 2. What it quotes of the
// arguments or the environment is escaped, as everything of outside that the tool prints is
// (printable.h), so that no argument can send the terminal escape sequences.
int UsageError(std::string why) {
    for (char& c : why) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::fprintf(stderr, "rtapi_clean: %s\n", vekctl::Printable(why).c_str());
    return 2;
}

// CLI11's own messages, lower case and with the argument quoted.
std::string ParseWhy(const CLI::ParseError& error) {
    std::string why = error.what();
    for (const char* extras : {"The following argument was not expected: ",
                               "The following arguments were not expected: "}) {
        const std::string prefix = extras;
        if (why.rfind(prefix, 0) == 0) {
            const std::string rest = why.substr(prefix.size());
            return rest.rfind("-", 0) == 0 ? "unknown option '" + rest + "'"
                                           : "one namespace at most, not also '" + rest + "'";
        }
    }
    return why;
}

// Removes the objects of a namespace and checks that none is left; the exit status.
int Remove(const std::string& ns) {
    // Found at run time, as every tool finds the stand-in's own functions (rtapi_standin.h).
    const RtStandInFunctions* standIn = RtStandInFind();
    if (standIn == nullptr) {
        std::fprintf(
            stderr,
            "rtapi_clean: the platform is no stand-in: it has no RtStandInRemoveNamespace\n");
        return 1;
    }
    const int32_t removed = standIn->removeNamespace(ns.c_str());
    if (removed < 0) {
        return UsageError("namespace '" + ns + "': rejected by the stand-in");
    }
    const std::vector<std::string> left = vekps::tools::NamespaceObjects(ns);
    if (!left.empty()) {
        std::string list;
        for (const std::string& path : left) {
            list += (list.empty() ? "" : ", ") + vekctl::Printable(path);
        }
        std::fprintf(stderr, "rtapi_clean: namespace '%s': could not remove %zu object%s: %s\n",
                     vekctl::Printable(ns).c_str(), left.size(), left.size() == 1 ? "" : "s",
                     list.c_str());
        return 1;
    }
    std::printf("removed %d object%s from namespace '%s'\n", static_cast<int>(removed),
                removed == 1 ? "" : "s", vekctl::Printable(ns).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{Description, "rtapi_clean"};
    app.set_version_flag("--version", "rtapi_clean " VEKPSLINK_VERSION);
    app.allow_windows_style_options(false);
    bool force = false;
    std::optional<std::string> given;
    app.add_flag("--force", force,
                 "Remove the objects even while processes have them open (this splits a live "
                 "link: a side that starts again never meets the other)");
    app.add_option("namespace", given, "The namespace; RTAPI_NAMESPACE's, or \"default\"");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return UsageError(ParseWhy(e) + " (see --help)");
    }
    std::string ns;
    if (given) {
        ns = *given;
        if (ns.empty()) {
            return UsageError("the namespace name is empty (leave it out for the default)");
        }
    } else if (const char* variable = std::getenv(RTAPI_NAMESPACE_VARIABLE);
               variable != nullptr && *variable == '\0') {
        // The stand-in takes an empty variable for the default namespace, but a caller who set
        // it empty never named that namespace, and removing its objects would surprise them.
        return UsageError(std::string(RTAPI_NAMESPACE_VARIABLE) +
                          " is empty (unset it for the default)");
    } else {
        ns = vekps::tools::NamespaceOfEnvironment();
    }
    std::string why;
    if (!vekps::tools::ValidNamespaceName(ns, &why)) {
        return UsageError("namespace '" + ns + "': " + why);
    }

    const std::vector<std::string> objects = vekps::tools::NamespaceObjects(ns);
    bool allSeen = true;
    const std::vector<vekps::tools::Holder> holders = vekps::tools::HoldersOf(objects, &allSeen);
    if (!holders.empty() && !force) {
        std::string list;
        for (const vekps::tools::Holder& holder : holders) {
            list += (list.empty() ? "" : ", ") + std::to_string(holder.pid) +
                    (holder.command.empty() ? "" : " (" + vekctl::Printable(holder.command) + ")");
        }
        std::fprintf(stderr,
                     "rtapi_clean: namespace '%s': objects are still open in process %s; removing "
                     "them would split a live link: stop those processes first, or use --force\n",
                     vekctl::Printable(ns).c_str(), list.c_str());
        return 1;
    }
    if (!allSeen && holders.empty() && !objects.empty()) {
        std::fprintf(stderr,
                     "rtapi_clean: note: processes of other users could not be looked into\n");
    }

    return Remove(ns);
}
