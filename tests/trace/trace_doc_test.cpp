// The example traces of docs/trace.md, an observer's and a journal's, are traces of this build:
// the trace reader reads each of them whole (the vocabularies, the field names and entries, the
// calls that touch each field, old words that follow from the lines before, cycles in order,
// an end line that counts them, and this build's block layout in the header), and every line
// is the very text that the recorder's writer makes of what the line holds. So the format's
// one description is the code, and the document cannot drift from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/error.h"
#include "controller/trace/format.h"

#ifndef VEKPS_TRACE_DOC
#error "VEKPS_TRACE_DOC names docs/trace.md"
#endif

namespace vekps::test {
namespace {

using namespace vekctl::trace;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The lines of the jsonl block that follows the marker, each with its newline.
std::vector<std::string> ExampleAfter(const std::string& marker) {
    std::ifstream doc(VEKPS_TRACE_DOC);
    std::stringstream text;
    text << doc.rdbuf();
    const std::string all = text.str();
    const std::string open = marker + "\n\n```jsonl\n";
    const std::size_t begin = all.find(open);
    if (begin == std::string::npos) {
        ADD_FAILURE() << VEKPS_TRACE_DOC << ": no example after '" << marker << "'";
        return {};
    }
    const std::size_t from = begin + open.size();
    const std::size_t end = all.find("\n```\n", from);
    if (end == std::string::npos) {
        ADD_FAILURE() << VEKPS_TRACE_DOC << ": the example after '" << marker << "' is not closed";
        return {};
    }
    std::vector<std::string> lines;
    std::istringstream block(all.substr(from, end + 1 - from));
    for (std::string line; std::getline(block, line);) {
        lines.push_back(line + "\n");
    }
    return lines;
}

vekctl::Place ItemOf(const Json& line) {
    const vekps::FieldInfo* field = vekps::FindField(line.at("field").get<std::string>());
    if (field == nullptr) {
        throw std::invalid_argument("no such field");
    }
    return vekctl::Place::Entry(*field, line.value("entry", 0u));
}

// The line that the writer makes of what `line` holds.
std::string Rewritten(const Json& line) {
    const std::string type = line.at("type");
    const auto why = [&line]() -> std::string { return line.value("why", ""); };
    const auto t = [&line] { return line.at("t_us").get<int64_t>(); };
    const auto cycle = [&line] { return line.at("cycle").get<uint64_t>(); };
    if (type == "header") {
        HeaderInfo header{line.at("interval_us"), line.at("piece"), line.at("first_cycle"),
                          line.at("started_utc"), line.value("answer_after_us", 0u)};
        header.source =
            line.at("source") == "journal" ? TraceSource::Journal : TraceSource::Observer;
        return HeaderLine(header);
    }
    if (type == "state") {
        return StateLine(ItemOf(line), line.at("words"));
    }
    if (type == "change") {
        const Change change{ItemOf(line), line.at("old"), line.at("new"), t()};
        return ChangeLine(change, cycle(),
                          line.at("phase") == "setup" ? Phase::Setup : Phase::Answer);
    }
    if (type == "command" || type == "echo") {
        const std::string seen = line.at("seen");
        const std::string reason = why();
        const bool whole = line.at("whole");
        return type == "command"
                   ? CommandLine(t(), cycle(), line.at("code"), seen.c_str(), whole, reason.c_str())
                   : EchoLine(t(), cycle(), line.at("code"), seen.c_str(), whole, reason.c_str(),
                              line.value("late", false));
    }
    if (type == "read" || type == "write") {
        JournalItem item;
        item.access = type == "read" ? JournalAccess::Read : JournalAccess::Write;
        item.call = line.at("call");
        item.item = ItemOf(line);
        item.words = line.at("words").get<std::vector<int32_t>>();
        item.outside = line.value("outside", false);
        return JournalItemLine(t(), cycle(), item);
    }
    if (type == "fresh" || type == "joined") {
        return type == "fresh" ? FreshLine(t(), cycle()) : JoinedLine(t(), cycle());
    }
    if (type == "close") {
        return CloseLine(t());
    }
    if (type == "end") {
        return EndLine(t(), line.at("cycles"), line.at("reason").get<std::string>().c_str());
    }
    return "";
}

// The same from the line's text; "" for a line that it would not write so (a type that it does
// not write, a member missing, a word outside its vocabulary).
std::string Written(const std::string& text) {
    try {
        return Rewritten(Json::parse(text));
    } catch (const std::exception&) {
        return "";
    }
}

struct Example {
    const char* marker;
    TraceSource source;
    // The line types that the example must show: every one that such a trace has.
    std::set<std::string> types;
};

TEST(TraceDoc, EachExampleTraceIsOneThatThisBuildWritesAndReads) {
    const Example examples[] = {
        {"<!-- example trace: read by tests/trace/trace_doc_test.cpp -->",
         TraceSource::Observer,
         {"header", "state", "change", "fresh", "command", "echo", "end"}},
        {"<!-- example journal trace: read by tests/trace/trace_doc_test.cpp -->",
         TraceSource::Journal,
         {"header", "fresh", "read", "write", "command", "echo", "close", "end"}},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.marker);
        const std::vector<std::string> lines = ExampleAfter(example.marker);
        std::set<std::string> types;
        std::string text;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(Written(lines[k]), lines[k]) << "line " << k + 1 << " of the example";
            types.insert(Json::parse(lines[k]).value("type", ""));
            text += lines[k];
        }
        EXPECT_EQ(types, example.types);
        const fs::path path =
            fs::temp_directory_path() /
            ("vekps_trace_doc_" + std::to_string(std::random_device()()) + ".jsonl");
        std::ofstream(path, std::ios::binary) << text;
        try {
            const Trace trace = ReadTrace(path.string());
            EXPECT_EQ(trace.version, FormatVersion);
            EXPECT_EQ(trace.source, example.source);
            EXPECT_TRUE(trace.endReason.has_value());
            EXPECT_FALSE(trace.cycles.empty());
        } catch (const vekctl::Failure& e) {
            ADD_FAILURE() << "the example does not read: " << e.what()
                          << " (after a change of the field table, the header takes the digest "
                             "that `vek-controller layout --json` prints)";
        }
        fs::remove(path);
    }
}

}  // namespace
}  // namespace vekps::test
