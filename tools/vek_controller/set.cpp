// set: writes a field that the controller fills, as the system controller does.
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "controller/controller_link.h"
#include "controller/demo.h"
#include "controller/error.h"
#include "controller/place.h"
#include "controller/scenario.h"
#include "controller/stop.h"

namespace vekctl {

namespace {

// Checks the field and the values in full before it opens the link, so a typing error ends in a
// throw with no word written.
int Set(const std::string& text, const std::vector<std::string>& values, bool force) {
    const Place path = ParsePlace(text);
    // A table's name alone does not say which entry to write. The message gives the highest index
    // as TableCapacity - 1, since entries count from 0.
    if (path.field->IsTable() && !path.index) {
        throw UsageError(std::string(path.field->name) + " is a table: set one entry, " +
                         path.field->name + "[0.." + std::to_string(vekps::TableCapacity - 1) +
                         "], and its count " + path.field->countField);
    }
    // The last argument is true without --force and turns on the restriction that the flag lifts.
    const Assignment assignment = ParseAssignment(path, values, !force);
    ControllerLink link(OpenMode::Control);
    // Only a warning: the words are stored all the same.
    if (ControllerLink::NoPathServerHolds()) {
        Warn("set", BeforeInit);
    }
    // values[k] belongs to words[k]. The words go out one by one in this order, so a reader of the
    // link may see some of them new and others still old.
    for (std::size_t k = 0; k < assignment.words.size(); ++k) {
        link.StoreDataWord(assignment.words[k], assignment.values[k]);
    }
    return ExitOk;
}

}  // namespace

void AddSetCommand(CLI::App& app, int& status) {
    struct Options {
        std::string path;
        std::vector<std::string> values;
        bool force = false;
    };
    // The parser fills these options after this function has returned, so the callback holds a
    // shared pointer to keep them alive.
    auto options = std::make_shared<Options>();
    auto* set = app.add_subcommand(
        "set",
        "Write a field that the controller fills (vision results, sort status, abort bin, "
        "index die result, alignment results, change, preload and target bin data, "
        "clear-bin count, a table's count or entry), so a path server can be fed by hand, "
        "or clear a ready word (0). Values are 32-bit integers, 0x hex accepted. On Linux "
        "it warns when no path server holds the link, whose Init would zero the value. "
        "Example: set VisionAddressTable[0] 1 2 3 4");
    set->add_option("FIELD", options->path, "FIELD or FIELD[INDEX]")->required();
    set->add_option("VALUE", options->values, "One value per word (a table entry: one per column)")
        ->required();
    set->add_flag("--force", options->force,
                  "Also write a field that only the path server writes (before the field or "
                  "after the values); a ready word takes 0 without it");
    set->callback(
        [&status, options] { status = Set(options->path, options->values, options->force); });
}

}  // namespace vekctl
