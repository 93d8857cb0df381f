// The field table that the tools and the link document read, checked against the tests' own
// table of words: a row with a wrong word, size, shape or count word would send every tool to
// the wrong place of the block.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "exchange/block_words.h"
#include "exchange/field_table.h"
#include "vekpslink_def.h"

namespace vekps::test {
namespace {

// The field table's writers by the word table's names for them.
FieldWriter WriterOf(words::Writer writer) {
    switch (writer) {
        case words::Writer::PathServer:
            return FieldWriter::PathServer;
        case words::Writer::Controller:
            return FieldWriter::Controller;
        case words::Writer::Both:
            return FieldWriter::Both;
        case words::Writer::Reserved:
            return FieldWriter::Reserved;
    }
    return FieldWriter::Reserved;
}

TEST(FieldTable, RowsMatchTheWordTableInOrder) {
    ASSERT_EQ(std::size(DataBlockFields), std::size(words::Fields));
    for (std::size_t i = 0; i < std::size(words::Fields); ++i) {
        const FieldInfo& row = DataBlockFields[i];
        const words::Field& expected = words::Fields[i];
        SCOPED_TRACE(expected.name);
        EXPECT_STREQ(row.name, expected.name);
        EXPECT_EQ(row.firstWord, static_cast<uint32_t>(expected.first));
        EXPECT_EQ(row.words, static_cast<uint32_t>(expected.count));
        EXPECT_EQ(row.ByteOffset(), 4u * static_cast<uint32_t>(expected.first));
    }
}

TEST(FieldTable, TablesHaveTheirColumnsAndCountWords) {
    ASSERT_EQ(std::size(DataBlockFields), std::size(words::Fields));
    for (std::size_t i = 0; i < std::size(words::Fields); ++i) {
        const FieldInfo& row = DataBlockFields[i];
        const words::Field& expected = words::Fields[i];
        SCOPED_TRACE(expected.name);
        if (expected.columns == 0) {
            EXPECT_NE(row.shape, FieldShape::Table);
            EXPECT_EQ(row.countField, nullptr);
            EXPECT_EQ(row.shape == FieldShape::Word, expected.count == 1);
            continue;
        }
        EXPECT_EQ(row.shape, FieldShape::Table);
        EXPECT_EQ(row.columns, static_cast<uint32_t>(expected.columns));
        EXPECT_EQ(row.Entries(), static_cast<uint32_t>(words::Capacity));
        EXPECT_STREQ(row.countField, expected.countField);
        EXPECT_EQ(row.countWord, static_cast<uint32_t>(expected.countWord));
    }
}

// Who fills each field decides what a controller tool may write without being forced.
TEST(FieldTable, WritersAreTheAgreedOnes) {
    ASSERT_EQ(std::size(DataBlockFields), std::size(words::Fields));
    for (std::size_t i = 0; i < std::size(words::Fields); ++i) {
        const FieldInfo& row = DataBlockFields[i];
        SCOPED_TRACE(words::Fields[i].name);
        EXPECT_EQ(row.writer, WriterOf(words::Fields[i].writer));
        EXPECT_EQ(row.writer == FieldWriter::Reserved, std::string(row.functions).empty());
    }
}

// The exports of link/vekpslink.def, by name.
std::set<std::string> Exports() {
    std::set<std::string> names;
    std::istringstream lines(VekpslinkDefText);
    std::string line;
    bool inExports = false;
    while (std::getline(lines, line)) {
        if (line == "EXPORTS") {
            inExports = true;
        } else if (inExports && line.starts_with("    ")) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            names.insert(name);
        }
    }
    return names;
}

// The functions of the rows are the library's exports that move data, each one named: a name
// misspelt or left over in a row would send the link document's reader to a function that
// does not exist, and an export missing from every row would be a field nobody documents.
TEST(FieldTable, FunctionsAreTheExportsThatMoveData) {
    const std::set<std::string> exports = Exports();
    ASSERT_EQ(exports.size(), 34u);
    std::set<std::string> named;
    for (const FieldInfo& row : DataBlockFields) {
        SCOPED_TRACE(row.name);
        std::istringstream list(row.functions);
        std::string function;
        while (std::getline(list, function, ',')) {
            if (function.starts_with(" ")) {
                function.erase(0, 1);
            }
            EXPECT_TRUE(exports.contains(function)) << "'" << function << "' is no export";
            named.insert(function);
        }
    }
    // The four functions that run the link touch the control block only.
    std::set<std::string> moveData = exports;
    for (const char* linkFunction : {"Init", "Close", "Check_Command", "Echo_Command"}) {
        EXPECT_EQ(moveData.erase(linkFunction), 1u) << linkFunction;
    }
    EXPECT_EQ(named, moveData);
}

// The four objects by name, kind and size, against the agreed format: the control block's
// four words and the data block's words of the tests' own table.
TEST(LinkObjects, NamesKindsAndSizes) {
    struct Expected {
        const char* name;
        LinkObjectKind kind;
        uint32_t size;
    };
    const Expected expected[] = {
        {"VEK_PS_SHM", LinkObjectKind::SharedMemory, 4 * 4},
        {"VEK_DATA_PS_SHM", LinkObjectKind::SharedMemory, 4 * words::BlockWords},
        {"VEK_PS_TO_SYS_EVENT", LinkObjectKind::Event, 0},
        {"VEK_SYS_TO_PS_EVENT", LinkObjectKind::Event, 0},
    };
    ASSERT_EQ(std::size(LinkObjects), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(LinkObjects[i].name, expected[i].name);
        EXPECT_EQ(LinkObjects[i].kind, expected[i].kind);
        EXPECT_EQ(LinkObjects[i].size, expected[i].size);
    }
    EXPECT_STREQ(ControlMemoryName, "VEK_PS_SHM");
    EXPECT_STREQ(DataMemoryName, "VEK_DATA_PS_SHM");
    EXPECT_STREQ(PsToSysEventName, "VEK_PS_TO_SYS_EVENT");
    EXPECT_STREQ(SysToPsEventName, "VEK_SYS_TO_PS_EVENT");
}

TEST(FieldTable, LooksUpByNameAndByWord) {
    ASSERT_NE(FindField("NextDieTableB"), nullptr);
    EXPECT_EQ(FindField("NextDieTableB")->firstWord, static_cast<uint32_t>(words::NextDieTableB));
    EXPECT_EQ(FindField("nextdietableb"), nullptr);
    EXPECT_EQ(FindField("NextDieTable"), nullptr);
    EXPECT_STREQ(FieldAtWord(words::Entry(words::NextDieTableB, 3, 511))->name, "NextDieTableB");
    EXPECT_STREQ(FieldAtWord(words::BlockWords - 1)->name, "Reserved10323");
    EXPECT_EQ(FieldAtWord(words::BlockWords), nullptr);
}

// A place named by field, entry and column, and the word the test's own table has there. Word
// and PlaceOf must agree with it both ways, at the edges of records and of tables' columns.
TEST(FieldTable, PlacesAreTheWordTablesWords) {
    struct Case {
        const char* field;
        uint32_t entry;
        uint32_t column;
        int32_t word;
    };
    const Case cases[] = {
        {"VisionAddressInfo", 0, 0, words::VisionAddressInfo},
        {"VisionAddressInfo", 3, 0, words::VisionAddressInfo + 3},
        {"VisionAddressTable", 0, 0, words::Entry(words::VisionAddressTable, 0, 0)},
        {"VisionAddressTable", 511, 0, words::Entry(words::VisionAddressTable, 0, 511)},
        {"VisionAddressTable", 0, 1, words::Entry(words::VisionAddressTable, 1, 0)},
        {"VisionAddressTable", 511, 3, words::Entry(words::VisionAddressTable, 3, 511)},
        {"VisionAddressCount", 0, 0, words::VisionAddressCount},
        {"NextDieReady", 0, 0, words::NextDieReady},
        {"SortStatus", 13, 0, words::SortStatus + 13},
        {"BTAlignResultTable", 7, 2, words::Entry(words::BTAlignResultTable, 2, 7)},
        {"TargetBinFrameTable", 511, 1, words::Entry(words::TargetBinFrameTable, 1, 511)},
        {"PrescanDatas", 2, 0, words::PrescanDatas + 2},
        {"Reserved10323", 0, 0, words::Reserved10323},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "[" + std::to_string(c.entry) + "].c" +
                     std::to_string(c.column));
        const FieldInfo* field = FindField(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->Word(c.entry, c.column), static_cast<uint32_t>(c.word));
        const WordPlace place = PlaceOf(static_cast<uint32_t>(c.word));
        EXPECT_EQ(place.field, field);
        EXPECT_EQ(place.entry, c.entry);
        EXPECT_EQ(place.column, c.column);
    }
    EXPECT_EQ(PlaceOf(words::BlockWords).field, nullptr);
    EXPECT_EQ(&Field("NextDieTableB"), FindField("NextDieTableB"));
}

// What each side may store, word by word over both blocks: what a controller tool fills, what
// a replay compares after the path server's answer, and the ready words that the controller
// clears. One word of each kind of field.
TEST(FieldTable, RolesOfTheWordsOfBothBlocks) {
    struct Case {
        const char* what;
        bool fills;
        bool writes;
        bool clears;
    };
    const auto data = [](int32_t word) { return PlaceOf(static_cast<uint32_t>(word)).field; };
    const std::pair<const FieldInfo*, Case> cases[] = {
        {data(words::Entry(words::VisionAddressTable, 2, 9)), {"controller's", true, false, false}},
        {data(words::SortStatus + 3), {"controller's", true, false, false}},
        {data(words::DiePitch + 1), {"both sides'", true, true, false}},
        {data(words::NextDie + 2), {"path server's", false, true, false}},
        {data(words::NextDieReady), {"ready", false, true, true}},
        {data(words::NextBinReady), {"ready", false, true, true}},
        {data(words::Reserved6181), {"reserved", false, true, false}},
    };
    for (const auto& [field, expected] : cases) {
        ASSERT_NE(field, nullptr);
        SCOPED_TRACE(std::string(expected.what) + " " + field->name);
        EXPECT_EQ(field->ControllerFills(), expected.fills);
        EXPECT_EQ(field->PathServerWrites(), expected.writes);
        EXPECT_EQ(field->ControllerClears(), expected.clears);
    }
    for (const ControlWordInfo& word : ControlBlockWords) {
        SCOPED_TRACE(word.name);
        const bool echo = std::string(word.name) == "EchoCode";
        EXPECT_EQ(word.ControllerFills(), !echo);
        EXPECT_EQ(word.PathServerWrites(), echo);
    }
}

}  // namespace
}  // namespace vekps::test
