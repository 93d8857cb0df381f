// layout: every field of both blocks, in the format asked for. It only reads the field table;
// the two formats that are checked in (Markdown, the C header) are written by
// exchange/layout_documents.h.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "controller/error.h"
#include "controller/trace/format.h"
#include "exchange/field_table.h"
#include "exchange/layout_documents.h"

namespace vekctl {

using vekps::DataBlockFields;
using vekps::FieldInfo;
using Json = nlohmann::ordered_json;

namespace {

// Prints where each word of the two blocks lies and who writes it, in one of four formats.
// Everything comes from the constant tables and the document writers, so no link is opened and no
// path server is needed. The flags of the subcommand are reduced to one of these values, and
// Layout picks the printer by it. JSON and text are put together here from the same tables, so a
// new property of a field has to be added to both.
enum class LayoutFormat { Text, Json, Markdown, CHeader };

// One object per control word, in table order. Offsets count from the start of the control block,
// with four bytes a word: word 3 is at byte 12.
Json ControlWordsJson() {
    Json control = Json::array();
    for (const auto& word : vekps::ControlBlockWords) {
        control.push_back({{"name", word.name},
                           {"word", word.word},
                           {"byteOffset", 4 * word.word},
                           {"writer", vekps::WriterName(word.writer)}});
    }
    return control;
}

Json DataFieldsJson() {
    Json fields = Json::array();
    for (const FieldInfo& field : DataBlockFields) {
        Json row = {{"name", field.name},
                    {"word", field.firstWord},
                    {"byteOffset", field.ByteOffset()},
                    {"words", field.words},
                    {"shape", vekps::ShapeName(field.shape)}};
        // Only tables get these three keys; for other shapes they are left out, not null. The JSON
        // type keeps the order of insertion, so they stand between "shape" and "writer".
        if (field.IsTable()) {
            row["columns"] = field.columns;
            row["entries"] = field.Entries();
            row["countField"] = field.countField;
        }
        row["writer"] = vekps::WriterName(field.writer);
        row["functions"] = field.functions;
        fields.push_back(std::move(row));
    }
    return fields;
}

void PrintJson() {
    // Nested braces of name and value pairs become JSON objects. The digest stands with the data
    // block alone.
    const Json layout = {
        {"controlBlock",
         {{"name", vekps::ControlMemoryName},
          {"size", vekps::ControlBlockSize},
          {"words", ControlWordsJson()}}},
        {"dataBlock",
         {{"name", vekps::DataMemoryName},
          {"size", vekps::DataBlockSize},
          {"digest", trace::LayoutDigestText()},
          {"fields", DataFieldsJson()}}},
    };
    std::printf("%s\n", layout.dump(2).c_str());
}

// One row a word of the control block and a field of the data block, for people.
void PrintText() {
    // The column widths are repeated in the two row formats below, so a change to one has to be
    // made in all three or the columns no longer line up.
    std::printf("%-22s %5s  %-6s %5s  %-42s %-11s %s\n", "FIELD", "WORD", "BYTE", "WORDS", "SHAPE",
                "WRITER", "FUNCTIONS");
    std::printf("control block %s, %u bytes\n", vekps::ControlMemoryName, vekps::ControlBlockSize);
    for (const auto& word : vekps::ControlBlockWords) {
        // A control word is always one word long, hence the fixed 1 and "word". These rows end
        // with the writer, as the control table's functions column stays blank.
        std::printf("%-22s %5u  %-6s %5u  %-42s %s\n", word.name, word.word,
                    vekps::ByteOffsetText(4 * word.word, 4).c_str(), 1u, "word",
                    vekps::WriterName(word.writer));
    }
    std::printf("data block %s, %u bytes\n", vekps::DataMemoryName, vekps::DataBlockSize);
    for (const FieldInfo& field : DataBlockFields) {
        std::printf("%-22s %5u  %-6s %5u  %-42s %-11s %s\n", field.name, field.firstWord,
                    vekps::ByteOffsetText(field.ByteOffset(), 4).c_str(), field.words,
                    vekps::ShapeText(field).c_str(), vekps::WriterName(field.writer),
                    field.functions);
    }
}

int Layout(LayoutFormat format) {
    switch (format) {
        case LayoutFormat::Json:
            PrintJson();
            break;
        case LayoutFormat::Markdown:
            // The document is written with fputs because it is data, not a format: a percent sign
            // in it stays as it is, and no newline is added at the end.
            std::fputs(vekps::LayoutMarkdown().c_str(), stdout);
            break;
        case LayoutFormat::CHeader:
            std::fputs(vekps::LayoutCHeader().c_str(), stdout);
            break;
        case LayoutFormat::Text:
            PrintText();
            break;
    }
    return ExitOk;
}

}  // namespace

void AddLayoutCommand(CLI::App& app, int& status) {
    auto* layout = app.add_subcommand("layout",
                                      "Every field of both blocks: word, byte, shape, "
                                      "writer and the functions that touch it");
    auto json = std::make_shared<bool>(false);
    auto markdown = std::make_shared<bool>(false);
    layout->add_flag("--json", *json, "As JSON");
    // get_option looks up an option that is already registered and throws if there is none, so
    // --json has to be added before this line, and both before --c-header.
    layout->add_flag("--markdown", *markdown, "As Markdown tables (as in docs/link.md)")
        ->excludes(layout->get_option("--json"));
    auto cHeader = std::make_shared<bool>(false);
    layout->add_flag("--c-header", *cHeader, "As the C header include/vekpslink/link_layout.h")
        ->excludes(layout->get_option("--json"), layout->get_option("--markdown"));
    layout->callback([&status, json, markdown, cHeader] {
        // The exclusions leave at most one flag set, so the order of these tests decides nothing;
        // with no flag the result is text. The flags are read here, not at registration, when they
        // are all still false.
        status = Layout(*json       ? LayoutFormat::Json
                        : *markdown ? LayoutFormat::Markdown
                        : *cHeader  ? LayoutFormat::CHeader
                                    : LayoutFormat::Text);
    });
}

}  // namespace vekctl
