// field_table.h: every field of the data block and of the control block, described once, for
// whatever needs the shape of the blocks at run time (the controller-side tools, the link
// document, a trace's layout digest).
//
// Each row is made from the structures themselves: the word and the size come from offsetof
// and sizeof, the shape from the member's array type. What the structures cannot say (who
// writes a field, which exported functions touch it, which word counts a table's entries) is
// given here, next to the member it belongs to, and checked against the structure where it
// names one. The rows tile the block in order without gap or overlap, which a static check
// below proves, so a field added to DataBlock without a row here does not compile.
#ifndef VEKPSLINK_EXCHANGE_FIELD_TABLE_H
#define VEKPSLINK_EXCHANGE_FIELD_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "link/control_block.h"
#include "link/data_block.h"

namespace vekps {

enum class FieldShape : uint8_t {
    Word,    // one word
    Record,  // a fixed group of words, word k at firstWord + k
    Table,   // columns of TableCapacity entries each, column c at firstWord + TableCapacity * c
};

enum class FieldWriter : uint8_t {
    PathServer,  // stored through this library; the controller only reads it
    Controller,  // filled by the system controller; the library only reads it
    Both,        // stored and read back through this library, and open to the controller
    Reserved,    // keeps its place in the format; nobody reads or writes it
};

// The controller stores the word: its own fields and the ones that both sides store.
constexpr bool ControllerFills(FieldWriter writer) {
    return writer == FieldWriter::Controller || writer == FieldWriter::Both;
}
// The path server may store the word: every word but the controller's own. A reserved word
// counts, since nobody should change it and whoever looks for the path server's stores must
// look there too.
constexpr bool PathServerWrites(FieldWriter writer) {
    return writer != FieldWriter::Controller;
}

struct FieldInfo {
    const char* name;        // the member of DataBlock
    uint32_t firstWord;      // word index in the block; its byte offset is 4 * firstWord
    uint32_t words;          // words the field occupies
    FieldShape shape;        // Word, Record or Table
    uint32_t columns;        // a table's columns; 0 for a word or a record
    const char* countField;  // the word that counts a table's entries; nullptr otherwise
    uint32_t countWord;      // that word's index; 0 for a word or a record
    FieldWriter writer;      // who stores it
    const char* functions;   // the exported functions that touch it, ", " between; "" for none

    constexpr uint32_t ByteOffset() const { return 4 * firstWord; }
    // Entries of a table, words of a record, 1 for a word.
    constexpr uint32_t Entries() const {
        return shape == FieldShape::Table ? words / columns : words;
    }
    constexpr bool IsTable() const { return shape == FieldShape::Table; }
    constexpr bool Contains(uint32_t word) const {
        return word >= firstWord && word < firstWord + words;
    }

    // The word of an entry's column: a word field is its one word, entry k of a record is its
    // word k, and a table keeps each column whole, TableCapacity entries one after another.
    constexpr uint32_t Word(uint32_t entry, uint32_t column = 0) const {
        switch (shape) {
            case FieldShape::Word:
                return firstWord;
            case FieldShape::Record:
                return firstWord + entry;
            case FieldShape::Table:
                break;
        }
        return firstWord + static_cast<uint32_t>(TableCapacity) * column + entry;
    }

    constexpr bool ControllerFills() const { return vekps::ControllerFills(writer); }
    constexpr bool PathServerWrites() const { return vekps::PathServerWrites(writer); }
    // One of the two ready words, which the path server sets to 1 once its record is
    // published and the controller clears to 0 once it has taken the record: the only words
    // of the path server that the controller stores into.
    constexpr bool ControllerClears() const {
        const std::string_view own(name);
        return own == "NextDieReady" || own == "NextBinReady";
    }
};

namespace field_detail {

template <typename Member>
constexpr FieldShape ShapeOf() {
    static_assert(std::rank_v<Member> <= 2, "a field is a word, a record or a table");
    static_assert(std::is_same_v<std::remove_all_extents_t<Member>, int32_t>,
                  "every word of the block is a 32-bit signed integer");
    if constexpr (std::rank_v<Member> == 2) {
        static_assert(std::extent_v<Member, 1> == TableCapacity,
                      "a table holds TableCapacity entries");
        return FieldShape::Table;
    } else if constexpr (std::rank_v<Member> == 1) {
        return FieldShape::Record;
    } else {
        return FieldShape::Word;
    }
}

template <typename Member>
constexpr uint32_t ColumnsOf() {
    return std::rank_v<Member> == 2 ? static_cast<uint32_t>(std::extent_v<Member, 0>) : 0;
}

}  // namespace field_detail

#define VEKPS_FIELD_ROW(field, writer, countName, countIndex, functions)                    \
    FieldInfo {                                                                             \
#field, offsetof(DataBlock, field) / 4, sizeof(DataBlock::field) / 4,               \
            field_detail::ShapeOf < decltype(DataBlock::field)>(),                          \
            field_detail::ColumnsOf < decltype(DataBlock::field)>(), countName, countIndex, \
            FieldWriter::writer, functions                                                  \
    }
// A word or a record.
#define VEKPS_FIELD(field, writer, functions) VEKPS_FIELD_ROW(field, writer, nullptr, 0, functions)
// A table, with the word that counts its entries.
#define VEKPS_TABLE(field, writer, count, functions) \
    VEKPS_FIELD_ROW(field, writer, #count, offsetof(DataBlock, count) / 4, functions)

// The data block, field by field, in block order.
inline constexpr FieldInfo DataBlockFields[] = {
    VEKPS_FIELD(VisionAddressInfo, Controller, "GetVisionAddressResult"),
    VEKPS_TABLE(VisionAddressTable, Controller, VisionAddressCount, "GetVisionAddressResult"),
    VEKPS_FIELD(VisionAddressCount, Controller, "GetVisionAddressResult"),
    VEKPS_FIELD(Reserved2053, Reserved, ""),
    VEKPS_FIELD(NextDie, PathServer, "SetNextDie"),
    VEKPS_FIELD(NextDieReady, PathServer, "SetNextDie"),
    VEKPS_FIELD(NextDieParam, PathServer, "SetNextDie"),
    VEKPS_FIELD(CurrentBinFull, PathServer, "SetCurrentBinFull"),
    VEKPS_FIELD(NextDie2, PathServer, "SetNextDie2"),
    VEKPS_TABLE(NextDieTableA, PathServer, NextDieTableACount, "SetNextDie"),
    VEKPS_FIELD(NextDieTableACount, PathServer, "SetNextDie"),
    VEKPS_FIELD(Reserved4121, Reserved, ""),
    VEKPS_TABLE(NextDieTableB, PathServer, NextDieTableBCount, "SetNextDie"),
    VEKPS_FIELD(NextDieTableBCount, PathServer, "SetNextDie"),
    VEKPS_FIELD(Reserved6171, Reserved, ""),
    VEKPS_FIELD(NextBin, PathServer, "SetNextBin"),
    VEKPS_FIELD(NextBinReady, PathServer, "SetNextBin"),
    VEKPS_FIELD(Reserved6181, Reserved, ""),
    VEKPS_FIELD(SortStatus, Controller, "GetSortStatus"),
    VEKPS_FIELD(AbortBinID, Controller, "GetAbortBinID"),
    VEKPS_FIELD(NextIndexDieLoc, PathServer, "SetNextIndexDieLoc"),
    VEKPS_FIELD(NextIndexDieResult, Controller, "GetNextIndexDieResule"),
    VEKPS_FIELD(BTRefPosCount, PathServer, "SetBTVisionAlignRefPos"),
    VEKPS_FIELD(BTAlignResultCount, Controller, "GetBTVisionAlignResult"),
    VEKPS_FIELD(BTAlignCalParameters, Both, "SetBTAlignCalParameters, GetBTAlignCalParameters"),
    VEKPS_FIELD(BTAlignParameters, Both, "SetBTAlignParameters, GetBTAlignParameters"),
    VEKPS_TABLE(BTRefPosTable, PathServer, BTRefPosCount, "SetBTVisionAlignRefPos"),
    VEKPS_TABLE(BTAlignResultTable, Controller, BTAlignResultCount, "GetBTVisionAlignResult"),
    VEKPS_FIELD(ChangeBinData, Both, "SetChangeBinData, GetChangeBinData"),
    VEKPS_FIELD(CurrentPreloadBinData, Both, "SetCurrentPreloadBinData, GetCurrentPreloadBinData"),
    VEKPS_FIELD(NextPreloadBinData, Both, "SetNextPreloadBinData, GetNextPreloadBinData"),
    VEKPS_FIELD(TargetBinData, Controller, "GetTargetBinData"),
    VEKPS_TABLE(TargetBinFrameTable, PathServer, TargetBinFrameCount, "SetTargetBinFrameList"),
    VEKPS_FIELD(TargetBinFrameCount, PathServer, "SetTargetBinFrameList"),
    VEKPS_FIELD(DiePitch, Both, "SetDiePitch, GetDiePitch"),
    VEKPS_FIELD(ClearBinMiniDieCount, Controller, "GetClearBinMiniDieCount"),
    VEKPS_FIELD(DebugParameters, Both, "SetDebugParameters, GetDebugParameters"),
    VEKPS_FIELD(PrescanDatas, Both, "SetPrescanDatas, GetPrescanDatas"),
    VEKPS_FIELD(Reserved10323, Reserved, ""),
};

#undef VEKPS_TABLE
#undef VEKPS_FIELD
#undef VEKPS_FIELD_ROW

// The control block, word by word. ControllerWord0 and ControllerWord1 belong to the system
// controller alone.
struct ControlWordInfo {
    const char* name;    // the member of ControlBlock
    uint32_t word;       // word index in the control block
    FieldWriter writer;  // who stores it

    constexpr bool ControllerFills() const { return vekps::ControllerFills(writer); }
    constexpr bool PathServerWrites() const { return vekps::PathServerWrites(writer); }
};

inline constexpr ControlWordInfo ControlBlockWords[] = {
    {"ControllerWord0", offsetof(ControlBlock, ControllerWord0) / 4, FieldWriter::Controller},
    {"ControllerWord1", offsetof(ControlBlock, ControllerWord1) / 4, FieldWriter::Controller},
    {"CommandCode", offsetof(ControlBlock, CommandCode) / 4, FieldWriter::Controller},
    {"EchoCode", offsetof(ControlBlock, EchoCode) / 4, FieldWriter::PathServer},
};

inline constexpr uint32_t DataBlockWords = DataBlockSize / 4;
inline constexpr uint32_t ControlBlockWordCount = ControlBlockSize / 4;

// The row of a control word that the code names in its source, at compile time like Field: a
// name that the table does not have is a compile error.
consteval const ControlWordInfo& ControlWord(std::string_view name) {
    for (const ControlWordInfo& word : ControlBlockWords) {
        if (name == word.name) {
            return word;
        }
    }
    throw "no word of the control block has this name";
}

// The two words of the handshake: the controller stores the command code, the path server
// answers with the echo code. Every side of the link that posts, answers, records or watches
// takes their indices from here.
inline constexpr uint32_t CommandCodeWord = ControlWord("CommandCode").word;
inline constexpr uint32_t EchoCodeWord = ControlWord("EchoCode").word;

namespace field_detail {

constexpr bool RowsTileTheBlock() {
    uint32_t next = 0;
    for (const FieldInfo& field : DataBlockFields) {
        if (field.firstWord != next || field.words == 0) {
            return false;
        }
        next += field.words;
    }
    return next == DataBlockWords;
}

constexpr bool TablesCountedOutsideThemselves() {
    for (const FieldInfo& field : DataBlockFields) {
        if (field.IsTable() && (field.countField == nullptr || field.Contains(field.countWord))) {
            return false;
        }
    }
    return true;
}

}  // namespace field_detail

static_assert(field_detail::RowsTileTheBlock(), "every word of DataBlock belongs to one row");
static_assert(field_detail::TablesCountedOutsideThemselves());

// The row of a field by its exact name, or nullptr.
constexpr const FieldInfo* FindField(std::string_view name) {
    for (const FieldInfo& field : DataBlockFields) {
        if (name == field.name) {
            return &field;
        }
    }
    return nullptr;
}

// The row that holds a word of the data block, or nullptr past its end.
constexpr const FieldInfo* FieldAtWord(uint32_t word) {
    for (const FieldInfo& field : DataBlockFields) {
        if (field.Contains(word)) {
            return &field;
        }
    }
    return nullptr;
}

// The row of a field that the code names in its source. Evaluated at compile time, so that a
// name that the table does not have is a compile error rather than a null row at run time.
consteval const FieldInfo& Field(std::string_view name) {
    // A loop of its own rather than FindField: GCC's sanitizers keep the address of a row from
    // comparing with nullptr at compile time.
    for (const FieldInfo& field : DataBlockFields) {
        if (name == field.name) {
            return field;
        }
    }
    throw "no field of the data block has this name";
}

// Where a word of the data block lies: its field, its entry (a record's word or a table's
// entry; 0 for a word field) and its column (a table's; 0 otherwise). Word(entry, column) of
// the field gives the word back.
struct WordPlace {
    const FieldInfo* field = nullptr;  // nullptr for a word past the block's end
    uint32_t entry = 0;
    uint32_t column = 0;
};

constexpr WordPlace PlaceOf(uint32_t word) {
    // A loop of its own rather than FieldAtWord, for Field's reason.
    for (const FieldInfo& field : DataBlockFields) {
        if (!field.Contains(word)) {
            continue;
        }
        const uint32_t offset = word - field.firstWord;
        switch (field.shape) {
            case FieldShape::Word:
                return WordPlace{&field, 0, 0};
            case FieldShape::Record:
                return WordPlace{&field, offset, 0};
            case FieldShape::Table:
                break;
        }
        return WordPlace{&field, offset % static_cast<uint32_t>(TableCapacity),
                         offset / static_cast<uint32_t>(TableCapacity)};
    }
    return WordPlace{};
}

namespace field_detail {

// At the corners of every field (its first and last entry in its first and last column),
// Word and PlaceOf undo each other; in between both are linear in the entry and the column.
constexpr bool CornersHaveTheirPlaces() {
    for (const FieldInfo& field : DataBlockFields) {
        const uint32_t lastEntry = field.shape == FieldShape::Word ? 0 : field.Entries() - 1;
        const uint32_t lastColumn = field.IsTable() ? field.columns - 1 : 0;
        for (const uint32_t entry : {0u, lastEntry}) {
            for (const uint32_t column : {0u, lastColumn}) {
                const uint32_t word = field.Word(entry, column);
                const WordPlace place = PlaceOf(word);
                if (!field.Contains(word) || place.field != &field || place.entry != entry ||
                    place.column != column) {
                    return false;
                }
            }
        }
    }
    return PlaceOf(DataBlockWords).field == nullptr;
}

constexpr bool ReadyWordsArePathServers() {
    uint32_t ready = 0;
    for (const FieldInfo& field : DataBlockFields) {
        if (field.ControllerClears()) {
            if (field.writer != FieldWriter::PathServer || field.shape != FieldShape::Word) {
                return false;
            }
            ++ready;
        }
    }
    return ready == 2;
}

}  // namespace field_detail

static_assert(field_detail::CornersHaveTheirPlaces(), "PlaceOf and Word undo each other");
static_assert(field_detail::ReadyWordsArePathServers(),
              "the ready words are two one-word fields of the path server");

constexpr const char* WriterName(FieldWriter writer) {
    switch (writer) {
        case FieldWriter::PathServer:
            return "path server";
        case FieldWriter::Controller:
            return "controller";
        case FieldWriter::Both:
            return "both";
        case FieldWriter::Reserved:
            return "reserved";
    }
    return "?";
}

constexpr const char* ShapeName(FieldShape shape) {
    switch (shape) {
        case FieldShape::Word:
            return "word";
        case FieldShape::Record:
            return "record";
        case FieldShape::Table:
            return "table";
    }
    return "?";
}

// A 64-bit FNV-1a digest of the block's layout (every row's name, first word, size and
// columns, and the block size). Two programs that agree on it agree on where every field is.
constexpr uint64_t LayoutDigest() {
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](uint32_t value) {
        for (int byte = 0; byte < 4; ++byte) {
            hash = (hash ^ ((value >> (8 * byte)) & 0xffu)) * 0x100000001b3ull;
        }
    };
    mix(DataBlockSize);
    for (const FieldInfo& field : DataBlockFields) {
        for (const char* c = field.name; *c != '\0'; ++c) {
            hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001b3ull;
        }
        mix(field.firstWord);
        mix(field.words);
        mix(field.columns);
    }
    return hash;
}

}  // namespace vekps

#endif  // VEKPSLINK_EXCHANGE_FIELD_TABLE_H
