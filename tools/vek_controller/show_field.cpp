// show_field.cpp: a field of the block as dump, get and watch show it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "controller/place.h"
#include "show_field.h"

namespace vekctl {

using vekps::FieldInfo;
using vekps::FieldShape;
using vekps::TableCapacity;
using Json = nlohmann::ordered_json;

const char* EventName(LinkEvent event) {
    return event == LinkEvent::PsToSys ? vekps::PsToSysEventName : vekps::SysToPsEventName;
}

std::string Words(const ControllerLink& link, const std::vector<uint32_t>& words) {
    std::string text;
    for (uint32_t word : words) {
        AppendWord(text, link.DataWord(word));
    }
    return text;
}

Json WordsJson(const ControllerLink& link, const std::vector<uint32_t>& words) {
    Json values = Json::array();
    for (uint32_t word : words) {
        values.push_back(link.DataWord(word));
    }
    return values;
}

// Without all, the count word in the block decides, passed through EntriesInUse, so the result
// follows what the link holds at the moment of the call.
uint32_t EntriesShown(const ControllerLink& link, const FieldInfo& table, bool all) {
    return all ? static_cast<uint32_t>(TableCapacity)
               : EntriesInUse(link.DataWord(table.countWord));
}

// The JSON's form follows the field's shape: a bare number for a word, an array for a record, and
// for a table an object with its count and an array of entries, each itself an array.
Json FieldJson(const ControllerLink& link, const FieldInfo& field, bool all) {
    if (field.shape == FieldShape::Word) {
        return link.DataWord(field.firstWord);
    }
    if (field.shape == FieldShape::Record) {
        return WordsJson(link, Place{&field, std::nullopt}.Words());
    }
    // Made an array at once, so that a table with no entries in use gives [] and not null.
    Json entries = Json::array();
    for (uint32_t i = 0, n = EntriesShown(link, field, all); i < n; ++i) {
        entries.push_back(WordsJson(link, Place{&field, i}.Words()));
    }
    // The count is the word as stored, not the length of entries: with all set, a count of 2 still
    // stands beside TableCapacity entries.
    return Json{{"count", link.DataWord(field.countWord)}, {"entries", std::move(entries)}};
}

void PrintField(const ControllerLink& link, const FieldInfo& field, bool all) {
    // A word and a record have no index, so both fit on one line through a Place without one.
    if (field.shape != FieldShape::Table) {
        std::printf("  %-24s %s\n", field.name,
                    Words(link, Place{&field, std::nullopt}.Words()).c_str());
        return;
    }
    const uint32_t shown = EntriesShown(link, field, all);
    std::printf("  %-24s %u of %u entries shown (%s = %d)\n", field.name, shown, field.Entries(),
                field.countField, link.DataWord(field.countWord));
    for (uint32_t i = 0; i < shown; ++i) {
        std::printf("    [%u] %s\n", i, Words(link, Place{&field, i}.Words()).c_str());
    }
}

}  // namespace vekctl
