#include "controller/place.h"

#include <charconv>

#include "controller/error.h"
#include "controller/input_file.h"

namespace vekctl {

using vekps::FieldInfo;
using vekps::FieldShape;

namespace {

// Digits only, the whole text, in the given base; empty for anything else.
std::optional<uint64_t> Digits(std::string_view text, int base) {
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

int32_t ParseWord(std::string_view text) {
    // A value may come from a scenario file: what a message quotes of it is escaped and short.
    const std::string shown = Excerpt(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const auto value = Digits(text.substr(2), 16);
        if (!value || *value > 0xFFFFFFFFull) {
            throw UsageError("'" + shown + "': not a 32-bit word (hex 0x0 to 0xFFFFFFFF)");
        }
        return static_cast<int32_t>(static_cast<uint32_t>(*value));
    }
    const bool negative = !text.empty() && text[0] == '-';
    const auto magnitude = Digits(negative ? text.substr(1) : text, 10);
    if (!magnitude || *magnitude > (negative ? 2147483648ull : 2147483647ull)) {
        throw UsageError("'" + shown +
                         "': not a 32-bit integer (-2147483648 to 2147483647, or 0x hex)");
    }
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(*magnitude))
                    : static_cast<int32_t>(*magnitude);
}

Assignment ParseAssignment(const Place& place, const std::vector<std::string>& values,
                           bool refuseWriters) {
    Assignment assignment{place, place.Words(), {}};
    const std::size_t want = assignment.words.size();
    if (values.size() != want) {
        throw UsageError(place.Text() + " takes " + std::to_string(want) + " value" +
                         (want == 1 ? "" : "s") + ", not " + std::to_string(values.size()));
    }
    for (const std::string& value : values) {
        assignment.values.push_back(ParseWord(value));
    }
    if (const std::string refusal = WriteRefusal(*place.field); refuseWriters && !refusal.empty()) {
        throw UsageError(refusal);
    }
    return assignment;
}

uint32_t ParseCount(std::string_view text, std::string_view what, uint32_t max) {
    const auto value = Digits(text, 10);
    if (!value || *value > max) {
        throw UsageError(std::string(what) + " '" + Excerpt(text) + "': not a number from 0 to " +
                         std::to_string(max));
    }
    return static_cast<uint32_t>(*value);
}

Place ParsePlace(std::string_view text) {
    Place path;
    const std::size_t open = text.find('[');
    const std::string_view name = text.substr(0, open);
    path.field = vekps::FindField(name);
    if (path.field == nullptr) {
        throw UsageError("unknown field '" + Excerpt(name) +
                         "' (`vek-controller layout` lists them)");
    }
    if (open == std::string_view::npos) {
        return path;
    }
    if (text.back() != ']' || text.size() < open + 3) {
        throw UsageError("'" + Excerpt(text) + "': write an index as FIELD[INDEX]");
    }
    const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    const FieldInfo& field = *path.field;
    if (field.shape == FieldShape::Word) {
        throw UsageError(std::string(field.name) + " is one word and takes no index");
    }
    const uint32_t last = field.Entries() - 1;
    const auto index = Digits(digits, 10);
    if (!index || *index > last) {
        throw UsageError(std::string(field.name) + ": index '" + Excerpt(digits) + "' outside 0.." +
                         std::to_string(last));
    }
    path.index = static_cast<uint32_t>(*index);
    return path;
}

Place Place::Entry(const FieldInfo& field, uint32_t entry) {
    return Place{&field,
                 field.shape == FieldShape::Word ? std::nullopt : std::optional<uint32_t>(entry)};
}

Place Place::OfWord(uint32_t word) {
    const vekps::WordPlace place = vekps::PlaceOf(word);
    return Entry(*place.field, place.entry);
}

std::vector<uint32_t> Place::Words() const {
    std::vector<uint32_t> words;
    if (field->shape == FieldShape::Table) {
        for (uint32_t c = 0; index && c < field->columns; ++c) {
            words.push_back(field->Word(*index, c));
        }
    } else if (index || field->shape == FieldShape::Word) {
        words.push_back(field->Word(index.value_or(0)));
    } else {
        for (uint32_t k = 0; k < field->words; ++k) {
            words.push_back(field->Word(k));
        }
    }
    return words;
}

std::string Place::Text() const {
    std::string text = field->name;
    if (index) {
        text += '[';
        text += std::to_string(*index);
        text += ']';
    }
    return text;
}

std::string WordsText(const std::vector<int32_t>& words) {
    if (words.size() == 1) {
        return std::to_string(words[0]);
    }
    std::string text;
    for (int32_t word : words) {
        AppendWord(text, word);
    }
    return '[' + text + ']';
}

void AppendWord(std::string& text, int32_t value) {
    if (!text.empty()) {
        text += ' ';
    }
    text += std::to_string(value);
}

std::string WordName(uint32_t word) {
    const vekps::WordPlace place = vekps::PlaceOf(word);
    if (place.field == nullptr) {
        return "word " + std::to_string(word);
    }
    std::string name = Place::Entry(*place.field, place.entry).Text();
    if (place.field->IsTable()) {
        name += ".c" + std::to_string(place.column);
    }
    return name;
}

uint32_t EntriesInUse(int32_t count) {
    if (count <= 0) {
        return 0;
    }
    return count < vekps::TableCapacity ? static_cast<uint32_t>(count)
                                        : static_cast<uint32_t>(vekps::TableCapacity);
}

std::string WriteRefusal(const FieldInfo& field) {
    if (field.ControllerFills()) {
        return "";
    }
    if (field.writer == vekps::FieldWriter::Reserved) {
        return std::string(field.name) + " is reserved (--force writes it anyway)";
    }
    return std::string(field.name) + " is written by the path server (--force writes it anyway)";
}

}  // namespace vekctl
