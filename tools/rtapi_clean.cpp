// rtapi_clean: removes every named object of one namespace of the stand-in real-time extension.
//
// Usage: rtapi_clean [--force] [namespace]
//        rtapi_clean --help | --version
//
// Without a namespace it cleans the one that RTAPI_NAMESPACE selects, which is the one that
// programs started from the same shell use ("default" when the variable is unset or empty).
//
// It refuses to remove objects that a process still has open, unless --force: removing them
// splits a live link, since a side that starts again creates new objects that the other side
// never sees. It exits 0 when every object was removed (or there was none), 1 when objects are
// in use or could not be removed (naming them), 2 for a usage error. Where objects vanish with
// their last handle (Windows), there is nothing to remove, and nobody holding them can be seen.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "link_objects.h"
#include "rtapi_standin.h"
#include "standin_common.h"

#ifndef VEKPSLINK_VERSION
#error "VEKPSLINK_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

constexpr const char* Usage =
    "usage: rtapi_clean [--force] [namespace]\n"
    "       rtapi_clean --help | --version\n"
    "\n"
    "Removes every named object of a namespace of the stand-in real-time extension\n"
    "(/dev/shm/rtapi.<namespace>:*), also what a crashed process left behind.\n"
    "Without a namespace: the one RTAPI_NAMESPACE names, or \"default\".\n"
    "\n"
    "  --force   remove the objects even while processes have them open (this splits a\n"
    "            live link: a side that starts again never meets the other)\n"
    "  --help    show this text\n"
    "  --version show the version\n";

int UsageError(const std::string& why) {
    std::fprintf(stderr, "rtapi_clean: %s\n", why.c_str());
    std::fprintf(stderr, "usage: rtapi_clean [--force] [namespace]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool force = false;
    const char* given = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("rtapi_clean %s\n", VEKPSLINK_VERSION);
            return 0;
        }
        if (arg == "--force") {
            force = true;
        } else if (arg == "--") {
            if (i + 1 < argc && given == nullptr && i + 2 == argc) {
                given = argv[i + 1];
                break;
            }
            return UsageError("one namespace after --");
        } else if (arg.starts_with("-")) {
            return UsageError("unknown option '" + std::string(arg) + "'");
        } else if (given != nullptr) {
            return UsageError("one namespace at most");
        } else {
            given = argv[i];
        }
    }
    std::string ns;
    if (given != nullptr) {
        ns = given;
        if (ns.empty()) {
            return UsageError("the namespace name is empty (leave it out for the default)");
        }
    } else {
        ns = rtapi_standin::NamespaceOfEnvironment();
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
                    (holder.command.empty() ? "" : " (" + holder.command + ")");
        }
        std::fprintf(stderr,
                     "rtapi_clean: namespace '%s': objects are still open in process %s; removing "
                     "them would split a live link: stop those processes first, or use --force\n",
                     ns.c_str(), list.c_str());
        return 1;
    }
    if (!allSeen && holders.empty() && !objects.empty()) {
        std::fprintf(stderr,
                     "rtapi_clean: note: processes of other users could not be looked into\n");
    }

    const int32_t removed = RtStandInRemoveNamespace(ns.c_str());
    if (removed < 0) {
        return UsageError("namespace '" + ns + "': rejected by the stand-in");
    }
    const std::vector<std::string> left = vekps::tools::NamespaceObjects(ns);
    if (!left.empty()) {
        std::string list;
        for (const std::string& path : left) {
            list += (list.empty() ? "" : ", ") + path;
        }
        std::fprintf(stderr, "rtapi_clean: namespace '%s': could not remove %zu object%s: %s\n",
                     ns.c_str(), left.size(), left.size() == 1 ? "" : "s", list.c_str());
        return 1;
    }
    std::printf("removed %d object%s from namespace '%s'\n", static_cast<int>(removed),
                removed == 1 ? "" : "s", ns.c_str());
    return 0;
}
