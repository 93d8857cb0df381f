// The subcommands that only look: layout, dump, get and watch. None of them creates, writes or
// resets anything.
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "controller/controller_link.h"
#include "controller/error.h"
#include "controller/place.h"
#include "controller/stop.h"

namespace vekctl {

using vekps::DataBlockFields;
using vekps::FieldInfo;
using vekps::FieldShape;
using vekps::TableCapacity;
using Json = nlohmann::ordered_json;

namespace {

// Gives the readable shape for the text and Markdown layouts; the JSON layout takes its shape from
// vekps::ShapeName instead. Table is the case that only breaks out of the switch, so the last
// return serves tables alone and may read columns and countField.
std::string ShapeText(const FieldInfo& field) {
    switch (field.shape) {
        case FieldShape::Word:
            return "word";
        case FieldShape::Record:
            return "record of " + std::to_string(field.words);
        case FieldShape::Table:
            break;
    }
    return "table of " + std::to_string(field.columns) + " x 512, count " + field.countField;
}

// The digits argument is a minimum width, filled with zeros: byte offset 28 gives "0x1C" with 2
// digits and "0x001C" with 4. A larger offset is not cut, since eight hex digits, the prefix and
// the terminator still fit in the 16 characters.
std::string Hex(uint32_t byteOffset, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, byteOffset);
    return text;
}

const char* EventName(LinkEvent event) {
    return event == LinkEvent::PsToSys ? vekps::PsToSysEventName : vekps::SysToPsEventName;
}

// Fixes the order in which events are read and printed. Watch also uses it to index its
// two-element signalled array, so the two must keep the same length and order.
constexpr LinkEvent BothEvents[] = {LinkEvent::PsToSys, LinkEvent::SysToPs};

// Reads each word from the link at the moment of the call and joins them with spaces, in the order
// given. An empty list gives an empty string, which is what an unindexed table would produce;
// callers therefore pass tables one entry at a time.
std::string Words(const ControllerLink& link, const std::vector<uint32_t>& words) {
    std::string text;
    for (uint32_t word : words) {
        AppendWord(text, link.DataWord(word));
    }
    return text;
}

// Starts from an explicit array, so that no words give [] where a default Json would print as
// null, and a single word still gives a list of one.
Json WordsJson(const ControllerLink& link, const std::vector<uint32_t>& words) {
    Json values = Json::array();
    for (uint32_t word : words) {
        values.push_back(link.DataWord(word));
    }
    return values;
}

// Without all, the table's count word decides, bounded by EntriesInUse: a count of 600 shows 512
// entries and a count of -1 shows none. With all the count is not consulted, so entries beyond it
// appear as well.
uint32_t EntriesShown(const ControllerLink& link, const FieldInfo& table, bool all) {
    return all ? static_cast<uint32_t>(TableCapacity)
               : EntriesInUse(link.DataWord(table.countWord));
}

// The JSON form depends on the shape: a bare number for a word, an array of numbers for a record,
// and an object with count and entries for a table. Dump and Get both use it, so a change here
// alters the output of both subcommands.
Json FieldJson(const ControllerLink& link, const FieldInfo& field, bool all) {
    if (field.shape == FieldShape::Word) {
        return link.DataWord(field.firstWord);
    }
    if (field.shape == FieldShape::Record) {
        return WordsJson(link, Place{&field, std::nullopt}.Words());
    }
    Json entries = Json::array();
    // The limit n is taken once before the loop, so a count that changes while the entries are
    // being read does not change how many are listed.
    for (uint32_t i = 0, n = EntriesShown(link, field, all); i < n; ++i) {
        entries.push_back(WordsJson(link, Place{&field, i}.Words()));
    }
    // The count is the raw word, not the number of entries listed: a count of 600 is reported as
    // 600 beside 512 entries. The braces make an object because each element is a pair that starts
    // with a string.
    return Json{{"count", link.DataWord(field.countWord)}, {"entries", std::move(entries)}};
}

// The text counterpart of FieldJson. A word or a record fits on one line, while a table gets a
// heading with its raw count and then one indented line per entry.
void PrintField(const ControllerLink& link, const FieldInfo& field, bool all) {
    if (field.shape != FieldShape::Table) {
        std::printf("  %-24s %s\n", field.name,
                    Words(link, Place{&field, std::nullopt}.Words()).c_str());
        return;
    }
    const uint32_t shown = EntriesShown(link, field, all);
    std::printf("  %-24s %u of 512 entries shown (%s = %d)\n", field.name, shown, field.countField,
                link.DataWord(field.countWord));
    for (uint32_t i = 0; i < shown; ++i) {
        std::printf("    [%u] %s\n", i, Words(link, Place{&field, i}.Words()).c_str());
    }
}

}  // namespace

// Works from the field tables alone and opens no link, so it gives the same answer whether or not
// the blocks exist. The three formats are separate branches that each return, so a new column has
// to be added to each of them.
int Layout(LayoutFormat format) {
    if (format == LayoutFormat::Json) {
        // Json is the ordered variant of the library's type, so keys are printed in the order they
        // are inserted here.
        Json control = Json::array();
        for (const auto& word : vekps::ControlBlockWords) {
            control.push_back({{"name", word.name},
                               {"word", word.word},
                               {"byteOffset", 4 * word.word},
                               {"writer", vekps::WriterName(word.writer)}});
        }
        Json fields = Json::array();
        for (const FieldInfo& field : DataBlockFields) {
            Json row = {{"name", field.name},
                        {"word", field.firstWord},
                        {"byteOffset", field.ByteOffset()},
                        {"words", field.words},
                        {"shape", vekps::ShapeName(field.shape)}};
            // These three keys appear only in table rows; a reader of the JSON has to check the
            // shape before using them.
            if (field.IsTable()) {
                row["columns"] = field.columns;
                row["entries"] = field.Entries();
                row["countField"] = field.countField;
            }
            row["writer"] = vekps::WriterName(field.writer);
            row["functions"] = field.functions;
            fields.push_back(std::move(row));
        }
        // The 64-bit digest is written as 16 zero-padded hex digits in a string, because many JSON
        // readers hold numbers as doubles and would lose its low bits.
        char digest[24];
        std::snprintf(digest, sizeof digest, "%016llx",
                      static_cast<unsigned long long>(vekps::LayoutDigest()));
        const Json layout = {
            {"controlBlock",
             {{"name", vekps::ControlMemoryName},
              {"size", vekps::ControlBlockSize},
              {"words", std::move(control)}}},
            {"dataBlock",
             {{"name", vekps::DataMemoryName},
              {"size", vekps::DataBlockSize},
              {"digest", digest},
              {"fields", std::move(fields)}}},
        };
        std::printf("%s\n", layout.dump(2).c_str());
        return ExitOk;
    }
    if (format == LayoutFormat::Markdown) {
        std::printf("Control block `%s`, %u bytes:\n\n", vekps::ControlMemoryName,
                    vekps::ControlBlockSize);
        std::printf("| Word | Byte | Field | Written by |\n|---:|---|---|---|\n");
        for (const auto& word : vekps::ControlBlockWords) {
            std::printf("| %u | %s | `%s` | %s |\n", word.word, Hex(4 * word.word, 2).c_str(),
                        word.name, vekps::WriterName(word.writer));
        }
        std::printf("\nData block `%s`, %u bytes (%u words):\n\n", vekps::DataMemoryName,
                    vekps::DataBlockSize, vekps::DataBlockWords);
        std::printf("| Words | Byte | Field | Shape | Written by | Functions |\n");
        std::printf("|---|---|---|---|---|---|\n");
        for (const FieldInfo& field : DataBlockFields) {
            // Shows an inclusive range: a field that starts at word 10 and has 4 words gives
            // "10-13", because the last word is 10 + 4 - 1. A one-word field shows just its
            // number.
            const std::string words = field.words == 1
                                          ? std::to_string(field.firstWord)
                                          : std::to_string(field.firstWord) + "-" +
                                                std::to_string(field.firstWord + field.words - 1);
            std::printf("| %s | %s | `%s` | %s | %s | %s |\n", words.c_str(),
                        Hex(field.ByteOffset(), 4).c_str(), field.name, ShapeText(field).c_str(),
                        vekps::WriterName(field.writer),
                        *field.functions != '\0' ? field.functions : "none");
        }
        return ExitOk;
    }
    // The heading repeats the widths of the row format below, so the two format strings have to be
    // changed together to keep the columns aligned.
    std::printf("%-22s %5s  %-6s %5s  %-42s %-11s %s\n", "FIELD", "WORD", "BYTE", "WORDS", "SHAPE",
                "WRITER", "FUNCTIONS");
    for (const FieldInfo& field : DataBlockFields) {
        std::printf("%-22s %5u  %-6s %5u  %-42s %-11s %s\n", field.name, field.firstWord,
                    Hex(field.ByteOffset(), 4).c_str(), field.words, ShapeText(field).c_str(),
                    vekps::WriterName(field.writer), field.functions);
    }
    return ExitOk;
}

namespace {

// Prints both blocks, or one field of the data block when fieldName is given. A null only means no
// filter, and it also decides whether the control words and the events are shown.
int Dump(bool json, bool all, const std::optional<std::string>& fieldName) {
    const FieldInfo* only = nullptr;
    if (fieldName) {
        only = ParsePlace(*fieldName).field;
        // ParsePlace accepts an index, so "SortStatus[4]" gets past the line above and has to be
        // refused here; otherwise the index would be dropped silently and the whole record shown.
        if (fieldName->find('[') != std::string::npos) {
            throw UsageError("dump --field takes a field name; `get` reads one entry");
        }
    }
    // Opened only after the field name has been checked, so a mistyped name is reported as a usage
    // error without touching the link.
    const ControllerLink link(OpenMode::Observe);
    if (json) {
        Json dump;
        dump["namespace"] = ControllerLink::NamespaceName();
        if (only == nullptr) {
            Json control;
            for (const auto& word : vekps::ControlBlockWords) {
                control[word.name] = link.ControlWord(word.word);
            }
            for (LinkEvent event : BothEvents) {
                // The event states sit in a nested "events" object beside the control words, keyed
                // by event name.
                control["events"][EventName(event)] = link.Signalled(event) ? "signalled" : "reset";
            }
            dump["control"] = std::move(control);
        }
        // Made an object up front, so that "data" has that type before any field is added to it.
        Json data = Json::object();
        for (const FieldInfo& field : DataBlockFields) {
            // Compares addresses, not names. This relies on ParsePlace pointing into
            // DataBlockFields itself; a pointer to a copy of the entry would match nothing.
            if (only == nullptr || only == &field) {
                data[field.name] = FieldJson(link, field, all);
            }
        }
        dump["data"] = std::move(data);
        std::printf("%s\n", dump.dump(2).c_str());
        return ExitOk;
    }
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

// Parses the place before opening the link, then prints values without field names, so a script
// can use the output directly.
int Get(const std::string& text, bool json) {
    const Place path = ParsePlace(text);
    const ControllerLink link(OpenMode::Observe);
    // A table without an index addresses no words by itself, so it is walked entry by entry up to
    // its count. In text form a count of 0 therefore prints nothing and still exits with success.
    if (path.field->IsTable() && !path.index) {
        if (json) {
            std::printf("%s\n", FieldJson(link, *path.field, false).dump().c_str());
            return ExitOk;
        }
        for (uint32_t i = 0, n = EntriesShown(link, *path.field, false); i < n; ++i) {
            std::printf("[%u] %s\n", i, Words(link, Place{path.field, i}.Words()).c_str());
        }
        return ExitOk;
    }
    const std::vector<uint32_t> words = path.Words();
    if (json) {
        // Tests the shape as well as the length: a one-word field prints as 7, but SortStatus[4]
        // also addresses one word and prints as [7]. Records and table entries thus give an array
        // however many words are addressed.
        const Json value = words.size() == 1 && path.field->shape == FieldShape::Word
                               ? Json(link.DataWord(words[0]))
                               : WordsJson(link, words);
        std::printf("%s\n", value.dump().c_str());
    } else {
        std::printf("%s\n", Words(link, words).c_str());
    }
    return ExitOk;
}

// Polls both blocks, compares each look with the one before it and prints the differences. A value
// that changes and changes back between two looks is not seen, so the interval sets the shortest
// change that is sure to be noticed.
int Watch(uint32_t intervalMs, std::optional<uint32_t> durationMs) {
    const ControllerLink link(OpenMode::Observe);
    const auto start = std::chrono::steady_clock::now();
    // Seconds since the start, by the steady clock, so setting the system time disturbs neither
    // the printed times nor the duration.
    auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Both buffers are indexed by word number, so data[w] is word w of the data block. The
    // comparisons below rely on this when they use word.word and the words of a place as indexes.
    std::vector<int32_t> data(vekps::DataBlockWords);
    std::vector<int32_t> control(vekps::ControlBlockWordCount);
    bool signalled[2] = {};
    // Refills the current buffers word by word. The blocks can change while it runs, so one look
    // may mix values from slightly different moments.
    auto take = [&] {
        for (uint32_t w = 0; w < data.size(); ++w) {
            data[w] = link.DataWord(w);
        }
        for (uint32_t w = 0; w < control.size(); ++w) {
            control[w] = link.ControlWord(w);
        }
        for (int e = 0; e < 2; ++e) {
            signalled[e] = link.Signalled(BothEvents[e]);
        }
    };
    // The first look is the baseline and prints no changes; it is taken before the "watching"
    // line, so whatever changes after that line is compared with it.
    take();
    std::printf("watching namespace '%s' every %u ms; Ctrl-C to stop\n",
                ControllerLink::NamespaceName().c_str(), intervalMs);
    // Output to a pipe or a file is buffered in blocks; without this flush, and the one after each
    // look, a reader would see the lines late.
    std::fflush(stdout);
    InstallStopHandlers();
    std::vector<int32_t> oldData(data.size());
    std::vector<int32_t> oldControl(control.size());
    while (!StopRequested()) {
        // The duration is tested only between looks. With an interval of 100 and a duration of
        // 250, the tests near 0, 100 and 200 ms pass, a third look follows near 300 ms, and the
        // next test ends the loop.
        if (durationMs && elapsed() * 1000.0 >= *durationMs) {
            break;
        }
        // A stop request during the pause ends the loop at once, without a last look.
        if (!SleepUnlessStopped(intervalMs)) {
            break;
        }
        // The old state has to be saved before take() overwrites the buffers; in the other order
        // no difference would ever show.
        oldData = data;
        oldControl = control;
        const bool oldSignalled[2] = {signalled[0], signalled[1]};
        take();
        // Taken once per look, so the lines of one look carry the same time and can be recognised
        // as a group.
        const double t = elapsed();
        for (const auto& word : vekps::ControlBlockWords) {
            if (control[word.word] != oldControl[word.word]) {
                std::printf("%10.3f  %-28s %d -> %d\n", t, word.name, oldControl[word.word],
                            control[word.word]);
            }
        }
        for (int e = 0; e < 2; ++e) {
            if (signalled[e] != oldSignalled[e]) {
                std::printf("%10.3f  %-28s %s -> %s\n", t, EventName(BothEvents[e]),
                            oldSignalled[e] ? "signalled" : "reset",
                            signalled[e] ? "signalled" : "reset");
            }
        }
        // One line per changed word, or per changed table entry with all its columns.
        for (const FieldInfo& field : DataBlockFields) {
            // A table is compared by entry, a record by word. A record of 8 words gives 8 rows of
            // one word each, while a table gives one row per entry, over its full capacity and not
            // just up to its count.
            const uint32_t rows = field.IsTable() ? field.Entries() : field.words;
            for (uint32_t r = 0; r < rows; ++r) {
                const Place path = Place::Entry(field, r);
                const std::vector<uint32_t> words = path.Words();
                bool changed = false;
                // One differing column is enough to print the entry; the unchanged columns are
                // then shown too, on both sides of the arrow.
                for (uint32_t w : words) {
                    changed = changed || data[w] != oldData[w];
                }
                if (!changed) {
                    continue;
                }
                std::string before;
                std::string after;
                for (uint32_t w : words) {
                    AppendWord(before, oldData[w]);
                    AppendWord(after, data[w]);
                }
                std::printf("%10.3f  %-28s %s -> %s\n", t, path.Text().c_str(), before.c_str(),
                            after.c_str());
            }
        }
        std::fflush(stdout);
    }
    return ExitOk;
}

}  // namespace

// Registers the subcommand only; Layout runs later, from inside app.parse. By then this function
// has returned, so the flags live in shared pointers that the callback copies, while status refers
// to the caller's variable and must outlive the parse.
void AddLayoutCommand(CLI::App& app, int& status) {
    auto* layout = app.add_subcommand("layout",
                                      "Every field of both blocks: word, byte, shape, "
                                      "writer and the functions that touch it");
    auto json = std::make_shared<bool>(false);
    auto markdown = std::make_shared<bool>(false);
    layout->add_flag("--json", *json, "As JSON");
    // Looks up --json by name, so that flag has to be added first. Giving both flags is then a
    // parse error, and the order of the choices in the callback below does not matter.
    layout->add_flag("--markdown", *markdown, "As Markdown tables (as in docs/link.md)")
        ->excludes(layout->get_option("--json"));
    layout->callback([&status, json, markdown] {
        status = Layout(*json       ? LayoutFormat::Json
                        : *markdown ? LayoutFormat::Markdown
                                    : LayoutFormat::Text);
    });
}

// The options are shared with the callback, which keeps them alive until the parse. What Dump
// throws passes out through app.parse, where main turns it into a message and an exit status.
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
    dump->add_flag("--all", options->all, "Tables whole, all 512 entries");
    // Bound to an optional, which stays empty unless the option is given; Dump reads that as no
    // filter.
    dump->add_option("--field", options->field, "Only this field of the data block");
    dump->callback(
        [&status, options] { status = Dump(options->json, options->all, options->field); });
}

void AddGetCommand(CLI::App& app, int& status) {
    struct Options {
        std::string path;
        bool json = false;
    };
    auto options = std::make_shared<Options>();
    auto* get = app.add_subcommand(
        "get",
        "Read a field, one word of a record (FIELD[K]) or one table entry (FIELD[I]); a "
        "table without an index shows the entries its count covers. Only looks.");
    // Being required, a missing FIELD is a parse error and Get is not called with an empty path.
    get->add_option("FIELD", options->path, "FIELD or FIELD[INDEX]")->required();
    get->add_flag("--json", options->json, "As JSON");
    get->callback([&status, options] { status = Get(options->path, options->json); });
}

void AddWatchCommand(CLI::App& app, int& status) {
    struct Options {
        uint32_t intervalMs = 100;
        std::optional<uint32_t> durationMs;
    };
    auto options = std::make_shared<Options>();
    auto* watch = app.add_subcommand(
        "watch", "Show what changes in both blocks (field, old, new) until Ctrl-C. Only looks.");
    // The default shown in the help is captured from intervalMs as it stands at this call. The
    // lower bound of 1 keeps the loop in Watch from polling without a pause.
    watch->add_option("--interval", options->intervalMs, "How often to look, in ms")
        ->capture_default_str()
        ->check(InRange(1u, 60000u));
    watch->add_option("--duration", options->durationMs, "Stop after this many ms")
        ->check(InRange(1u, MaxDurationMs));
    watch->callback(
        [&status, options] { status = Watch(options->intervalMs, options->durationMs); });
}

}  // namespace vekctl
