// dump: the blocks' contents, field by field. It only looks.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands.h"
#include "controller/error.h"
#include "controller/place.h"
#include "show_field.h"

namespace vekctl {

using vekps::DataBlockFields;
using vekps::FieldInfo;
using vekps::TableCapacity;
using Json = nlohmann::ordered_json;

namespace {

// Prints the contents of the link's blocks, or with a field name just that field or control word,
// as text or as JSON. The name is settled first, and the link is opened, for observing only, once
// the arguments are known to be good. A name is tried as a control word before it is parsed as a
// place in the data block. From there `only` steers both output formats: null means everything,
// otherwise one entry of DataBlockFields.
int Dump(bool json, bool all, const std::optional<std::string>& fieldName) {
    const FieldInfo* only = nullptr;
    if (fieldName) {
        // A control word is answered here in full, because `only` can point at nothing but a data
        // block field. `all` has no effect on this path.
        if (const vekps::ControlWordInfo* word = FindControlWord(*fieldName)) {
            const ControllerLink link(OpenMode::Observe);
            if (json) {
                Json dump;
                dump["namespace"] = ControllerLink::NamespaceName();
                dump["control"][word->name] = link.ControlWord(word->word);
                std::printf("%s\n", dump.dump(2).c_str());
            } else {
                std::printf("  %-24s %d\n", word->name, link.ControlWord(word->word));
            }
            return ExitOk;
        }
        only = ParsePlace(*fieldName).field;
        // The place is parsed before this test, so a name that the parser refuses gets the
        // parser's own message. "NextDieTableA" passes, "NextDieTableA[3]" ends here, since the
        // loops below select whole fields and would silently drop the index.
        if (fieldName->find('[') != std::string::npos) {
            throw UsageError("dump --field takes a field name; `get` reads one entry");
        }
    }
    const ControllerLink link(OpenMode::Observe);
    if (json) {
        Json dump;
        dump["namespace"] = ControllerLink::NamespaceName();
        // With a single data field asked for, the "control" key is absent from the JSON, not
        // present and empty.
        if (only == nullptr) {
            Json control;
            for (const auto& word : vekps::ControlBlockWords) {
                control[word.name] = link.ControlWord(word.word);
            }
            for (LinkEvent event : BothEvents) {
                control["events"][EventName(event)] = link.Signalled(event) ? "signalled" : "reset";
            }
            dump["control"] = std::move(control);
        }
        Json data = Json::object();
        for (const FieldInfo& field : DataBlockFields) {
            // Fields are compared by address, so the loop variable has to stay a reference into
            // DataBlockFields: a copy would have another address and would never match.
            if (only == nullptr || only == &field) {
                data[field.name] = FieldJson(link, field, all);
            }
        }
        dump["data"] = std::move(data);
        std::printf("%s\n", dump.dump(2).c_str());
        return ExitOk;
    }
    // The headings, the control words and the events belong to the full dump; a single field is
    // printed without them.
    if (only == nullptr) {
        std::printf("control block %s (namespace '%s')\n", vekps::ControlMemoryName,
                    ControllerLink::NamespaceName().c_str());
        for (const auto& word : vekps::ControlBlockWords) {
            std::printf("  %-24s %d\n", word.name, link.ControlWord(word.word));
        }
        for (LinkEvent event : BothEvents) {
            std::printf("  %-24s %s\n", EventName(event),
                        link.Signalled(event) ? "signalled" : "reset");
        }
        std::printf("data block %s\n", vekps::DataMemoryName);
    }
    for (const FieldInfo& field : DataBlockFields) {
        if (only == nullptr || only == &field) {
            PrintField(link, field, all);
        }
    }
    return ExitOk;
}

}  // namespace

void AddDumpCommand(CLI::App& app, int& status) {
    struct Options {
        bool json = false;
        bool all = false;
        std::optional<std::string> field;
    };
    auto options = std::make_shared<Options>();
    auto* dump = app.add_subcommand(
        "dump",
        "The blocks' contents, field by field, with the command and echo codes and both "
        "events' states; tables up to their count. Only looks.");
    dump->add_flag("--json", options->json, "As JSON");
    dump->add_flag("--all", options->all,
                   "Tables whole, all " + std::to_string(vekps::TableCapacity) + " entries");
    dump->add_option("--field", options->field,
                     "Only this field of the data block, or this word of the control block");
    // The callback runs during parsing, after this function has returned. It therefore shares
    // ownership of the options, while `status` is held by reference and must outlive the app's
    // parse.
    dump->callback(
        [&status, options] { status = Dump(options->json, options->all, options->field); });
}

}  // namespace vekctl
