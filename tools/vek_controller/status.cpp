// status: what the operating system can tell about the link's four objects (exists, owner,
// mode, size against what the link needs, which processes hold them) and a one-line verdict.
// A block's size is judged by the rule that Init and every subcommand that opens the link
// apply (link_objects.h, RefusedView). Only looks: nothing is created, opened for writing or
// changed. Every name that comes from outside (the namespace, a process's command, an owner's
// name, a path, the namespaces under /dev/shm) is printed through Printable (printable.h), as
// every subcommand prints such text, so that none can send a terminal escape sequences.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

// Four octal digits with leading zeros, as chmod takes them: 0600 stays "0600" and does not become
// "384" or "600". Both the JSON and the text output use it.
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

// What status learns of the link: its four objects, and around them the processes and the
// namespaces.
struct LinkSurvey {
    std::string ns;
    std::vector<vekps::tools::LinkObject> objects;
    bool healthy = true;      // every object could open as it stands
    bool anyMissing = false;  // an object does not exist
    bool anyHolder = false;   // some process holds an object
    // The holders besides vek-controller, where the system shows holders at all.
    std::optional<std::vector<vekps::tools::Holder>> besidesTools;
    std::vector<vekps::tools::RemovedHolder> removed;
    std::vector<std::string> namespaces;
};

LinkSurvey SurveyLink() {
    LinkSurvey survey;
    survey.ns = ControllerLink::NamespaceName();
    survey.objects = vekps::tools::InspectLink(survey.ns);
    for (const auto& object : survey.objects) {
        survey.healthy = survey.healthy && object.healthy;
        survey.anyMissing = survey.anyMissing || !object.exists;
        survey.anyHolder = survey.anyHolder || !object.holders.empty();
    }
    survey.besidesTools = vekps::tools::HoldersBesides(survey.ns, "vek-controller");
    survey.removed = vekps::tools::RemovedObjectHolders(survey.ns);
    survey.namespaces = vekps::tools::NamespacesInUse();
    return survey;
}

// The one-line verdict on the link as a whole.
std::string Verdict(const LinkSurvey& survey) {
    // Another user's process cannot hold our objects, so on a system that shows holders at all
    // none seen is nobody.
    const bool holdersShown = survey.besidesTools.has_value();
    std::string verdict =
        !survey.healthy ? "the link cannot open as it stands: see the objects marked above"
        : survey.anyMissing
            ? "no link yet: the path server's Init (or a controller) creates what is missing"
        : holdersShown && !survey.anyHolder
            ? "nobody holds the link: its objects are usable, and a path server's Init will "
              "zero them"
        : holdersShown && survey.besidesTools->empty()
            ? "no path server holds the link, only vek-controller: a path server's Init will "
              "zero it"
            : "the link's objects are in order";
    if (!survey.removed.empty()) {
        verdict +=
            "; processes still map removed objects of this namespace, a link split "
            "from these objects: restart them";
    }
    return verdict;
}

nlohmann::ordered_json ObjectJson(const vekps::tools::LinkObject& object) {
    nlohmann::ordered_json row = {{"name", object.name},       {"path", object.path},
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
    return row;
}

void PrintJson(const LinkSurvey& survey, const std::string& verdict) {
    nlohmann::ordered_json report;
    report["namespace"] = survey.ns;
    report["layoutDigest"] = trace::LayoutDigestText();
    for (const auto& object : survey.objects) {
        report["objects"].push_back(ObjectJson(object));
    }
    report["removedObjectsHeld"] = nlohmann::ordered_json::array();
    for (const auto& holder : survey.removed) {
        report["removedObjectsHeld"].push_back(
            {{"pid", holder.pid}, {"command", holder.command}, {"objects", holder.objects}});
    }
    report["namespacesInUse"] = survey.namespaces;
    report["healthy"] = survey.healthy;
    report["verdict"] = verdict;
    // JSON escapes every control character; a name that is not UTF-8 (a process's command
    // may be anything) is shown with U+FFFD where JSON cannot hold it.
    std::printf(
        "%s\n",
        report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

// What the system tells of an object that exists: "owner (uid), mode, size, holders".
std::string ObjectFacts(const vekps::tools::LinkObject& object) {
    if (!object.exists) {
        return "";
    }
    std::string facts;
    if (object.ownerUid) {
        facts += "owner " + (object.ownerName.empty() ? "" : Printable(object.ownerName) + " ") +
                 "(" + std::to_string(*object.ownerUid) + "), ";
    }
    if (object.mode) {
        facts += "mode " + ModeText(*object.mode) + ", ";
    }
    if (object.size) {
        facts += std::to_string(*object.size) + " bytes of " + std::to_string(object.neededSize) +
                 " needed, ";
    }
    return facts + HoldersText(object);
}

void PrintText(const LinkSurvey& survey, const std::string& verdict) {
    std::printf("namespace '%s', layout %s\n", Printable(survey.ns).c_str(),
                trace::LayoutDigestText().c_str());
    for (const auto& object : survey.objects) {
        const std::string facts = ObjectFacts(object);
        std::printf("  %-20s %s%s%s\n", object.name.c_str(), Printable(object.verdict).c_str(),
                    facts.empty() ? "" : ": ", facts.c_str());
    }
    for (const auto& holder : survey.removed) {
        std::printf("  removed objects:     process %s of namespace '%s'\n",
                    RemovedText(holder).c_str(), Printable(survey.ns).c_str());
    }
    if (!survey.namespaces.empty()) {
        std::string list;
        for (const std::string& name : survey.namespaces) {
            list += (list.empty() ? "" : ", ") + Printable(name) +
                    (name == survey.ns ? " (this one)" : "");
        }
        std::printf("namespaces with objects: %s\n", list.c_str());
    }
    std::printf("%s\n", verdict.c_str());
}

int Status(bool json) {
    const LinkSurvey survey = SurveyLink();
    const std::string verdict = Verdict(survey);
    if (json) {
        PrintJson(survey, verdict);
    } else {
        PrintText(survey, verdict);
    }
    return survey.healthy ? ExitOk : ExitFailure;
}

}  // namespace

// The status reference is kept in the callback and written during parsing, so the caller's
// variable must live until then.
void AddStatusCommand(CLI::App& app, int& status) {
    // Shared because the flag is bound to this bool and read after this function has returned; the
    // callback's copy of the pointer keeps it alive.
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
