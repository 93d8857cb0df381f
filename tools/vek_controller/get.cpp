// get: one field, record word, table entry or control-block word. It only looks.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "controller/error.h"
#include "controller/place.h"
#include "show_field.h"

namespace vekctl {

using vekps::FieldShape;
using Json = nlohmann::ordered_json;

namespace {

// Reads one place of the link and prints its value alone, without the field's name, so that a
// script can take it as it is. Three cases are told apart in turn: a control word, a table without
// an index, and everything else, which comes down to a list of words. The link is only observed.
int Get(const std::string& text, bool json) {
    if (const vekps::ControlWordInfo* word = FindControlWord(text)) {
        const ControllerLink link(OpenMode::Observe);
        // A bare decimal number is also valid JSON, so `json` needs no branch of its own here.
        std::printf("%d\n", link.ControlWord(word->word));
        return ExitOk;
    }
    const Place path = ParsePlace(text);
    const ControllerLink link(OpenMode::Observe);
    // A whole table has to be caught before the call of Words() below, which addresses nothing for
    // a table without an index.
    if (path.field->IsTable() && !path.index) {
        if (json) {
            std::printf("%s\n", FieldJson(link, *path.field, false).dump().c_str());
            return ExitOk;
        }
        // The number of entries is taken once, before the loop, so a count that changes meanwhile
        // does not move the end. With 3 entries the lines are [0] to [2]; with none, nothing is
        // printed.
        for (uint32_t i = 0, n = EntriesShown(link, *path.field, false); i < n; ++i) {
            std::printf("[%u] %s\n", i, Words(link, Place{path.field, i}.Words()).c_str());
        }
        return ExitOk;
    }
    const std::vector<uint32_t> words = path.Words();
    if (json) {
        // Both conditions count: SortStatus[4] is also a single word, but of a record, so it goes
        // through WordsJson; only a field of shape Word is made a plain number here.
        const Json value = words.size() == 1 && path.field->shape == FieldShape::Word
                               ? Json(link.DataWord(words[0]))
                               : WordsJson(link, words);
        std::printf("%s\n", value.dump().c_str());
    } else {
        std::printf("%s\n", Words(link, words).c_str());
    }
    return ExitOk;
}

}  // namespace

void AddGetCommand(CLI::App& app, int& status) {
    struct Options {
        std::string path;
        bool json = false;
    };
    auto options = std::make_shared<Options>();
    auto* get = app.add_subcommand(
        "get",
        "Read a field, one word of a record (FIELD[K]) or one table entry (FIELD[I]), or a "
        "word of the control block (CommandCode, EchoCode, ControllerWord0, ControllerWord1); "
        "a table without an index shows the entries its count covers. Only looks.");
    get->add_option("FIELD", options->path, "FIELD or FIELD[INDEX]")->required();
    get->add_flag("--json", options->json, "As JSON");
    get->callback([&status, options] { status = Get(options->path, options->json); });
}

}  // namespace vekctl
