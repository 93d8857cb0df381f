// status: what the operating system can tell about the link's four objects (exists, owner,
// mode, size against what the link needs, which processes hold them) and a one-line verdict.
// A block's size is judged by the rule that Init and every subcommand that opens the link
// apply (link_objects.h, RefusedView). Only looks: nothing is created, opened for writing or
// changed. Every name that comes from outside (the namespace, a process's command, an owner's
// name, a path, the namespaces under /dev/shm) is printed through Printable (printable.h), as
// every subcommand prints such text, so that none can send a terminal escape sequences.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/printable.h"
#include "controller/trace/format.h"
#include "link_objects.h"

namespace vekctl {

namespace {

std::string HoldersText(const vekps::tools::LinkObject& object) {
    if (!object.holdersKnown && object.holders.empty()) {
        return "holders unknown";
    }
    std::string text;
    for (const auto& holder : object.holders) {
        text += (text.empty() ? "held by " : ", ") + std::to_string(holder.pid) +
                (holder.command.empty() ? "" : " (" + Printable(holder.command) + ")");
    }
    if (text.empty()) {
        text = "held by nobody";
    }
    return object.holdersKnown ? text : text + " (and maybe others)";
}

std::string ModeText(uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

std::string RemovedText(const vekps::tools::RemovedHolder& holder) {
    return std::to_string(holder.pid) +
           (holder.command.empty() ? "" : " (" + Printable(holder.command) + ")") + " maps " +
           std::to_string(holder.objects) + " removed object" + (holder.objects == 1 ? "" : "s");
}

int Status(bool json) {
    const std::string ns = ControllerLink::NamespaceName();
    const auto objects = vekps::tools::InspectLink(ns);
    bool healthy = true;
    bool anyMissing = false;
    bool anyHolder = false;
    for (const auto& object : objects) {
        healthy = healthy && object.healthy;
        anyMissing = anyMissing || !object.exists;
        anyHolder = anyHolder || !object.holders.empty();
    }
    // Another user's process cannot hold our objects, so on a system that shows holders at all
    // none seen is nobody.
    const auto besidesTools = vekps::tools::HoldersBesides(ns, "vek-controller");
    const bool holdersShown = besidesTools.has_value();
    const auto removed = vekps::tools::RemovedObjectHolders(ns);
    const auto namespaces = vekps::tools::NamespacesInUse();
    std::string verdict =
        !healthy ? "the link cannot open as it stands: see the objects marked above"
        : anyMissing
            ? "no link yet: the path server's Init (or a controller) creates what is missing"
        : holdersShown && !anyHolder
            ? "nobody holds the link: its objects are usable, and a path server's Init will "
              "zero them"
        : holdersShown && besidesTools->empty()
            ? "no path server holds the link, only vek-controller: a path server's Init will "
              "zero it"
            : "the link's objects are in order";
    if (!removed.empty()) {
        verdict +=
            "; processes still map removed objects of this namespace, a link split "
            "from these objects: restart them";
    }
    if (json) {
        nlohmann::ordered_json report;
        report["namespace"] = ns;
        report["layoutDigest"] = trace::LayoutDigestText();
        for (const auto& object : objects) {
            nlohmann::ordered_json row = {
                {"name", object.name},       {"path", object.path},
                {"exists", object.exists},   {"neededSize", object.neededSize},
                {"healthy", object.healthy}, {"verdict", object.verdict}};
            if (object.ownerUid) {
                row["ownerUid"] = *object.ownerUid;
            }
            if (object.mode) {
                row["mode"] = ModeText(*object.mode);
            }
            if (object.size) {
                row["size"] = *object.size;
            }
            if (object.viewSize) {
                row["viewSize"] = *object.viewSize;
            }
            if (object.holdersKnown || !object.holders.empty()) {
                row["holders"] = nlohmann::ordered_json::array();
                for (const auto& holder : object.holders) {
                    row["holders"].push_back({{"pid", holder.pid}, {"command", holder.command}});
                }
            }
            report["objects"].push_back(std::move(row));
        }
        report["removedObjectsHeld"] = nlohmann::ordered_json::array();
        for (const auto& holder : removed) {
            report["removedObjectsHeld"].push_back(
                {{"pid", holder.pid}, {"command", holder.command}, {"objects", holder.objects}});
        }
        report["namespacesInUse"] = namespaces;
        report["healthy"] = healthy;
        report["verdict"] = verdict;
        // JSON escapes every control character; a name that is not UTF-8 (a process's command
        // may be anything) is shown with U+FFFD where JSON cannot hold it.
        std::printf(
            "%s\n",
            report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        return healthy ? ExitOk : ExitFailure;
    }
    std::printf("namespace '%s', layout %s\n", Printable(ns).c_str(),
                trace::LayoutDigestText().c_str());
    for (const auto& object : objects) {
        std::string facts;
        if (object.exists) {
            if (object.ownerUid) {
                facts += "owner " +
                         (object.ownerName.empty() ? "" : Printable(object.ownerName) + " ") + "(" +
                         std::to_string(*object.ownerUid) + "), ";
            }
            if (object.mode) {
                facts += "mode " + ModeText(*object.mode) + ", ";
            }
            if (object.size) {
                facts += std::to_string(*object.size) + " bytes of " +
                         std::to_string(object.neededSize) + " needed, ";
            }
            facts += HoldersText(object);
        }
        std::printf("  %-20s %s%s%s\n", object.name.c_str(), Printable(object.verdict).c_str(),
                    facts.empty() ? "" : ": ", facts.c_str());
    }
    for (const auto& holder : removed) {
        std::printf("  removed objects:     process %s of namespace '%s'\n",
                    RemovedText(holder).c_str(), Printable(ns).c_str());
    }
    if (!namespaces.empty()) {
        std::string list;
        for (const std::string& name : namespaces) {
            list +=
                (list.empty() ? "" : ", ") + Printable(name) + (name == ns ? " (this one)" : "");
        }
        std::printf("namespaces with objects: %s\n", list.c_str());
    }
    std::printf("%s\n", verdict.c_str());
    return healthy ? ExitOk : ExitFailure;
}

}  // namespace

void AddStatusCommand(CLI::App& app, int& status) {
    auto json = std::make_shared<bool>(false);
    auto* command = app.add_subcommand(
        "status",
        "Whether each of the four objects exists, its owner, mode and size against what "
        "the link needs, which processes hold it, and a verdict; on Linux also the processes "
        "that still map removed objects of this namespace, and the namespaces that have "
        "objects. Only looks; exit 1 when the link could not open as it stands.");
    command->add_flag("--json", *json, "As JSON");
    command->callback([&status, json] { status = Status(*json); });
}

}  // namespace vekctl
