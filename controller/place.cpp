/*
 * Turns text that a user or a scenario gives, a field, FIELD[INDEX] or a value, into places and
 * 32-bit words of the data block, and turns places and words back into text for messages.
 * ParsePlace finds the field and checks the index, Place::Words lists the block words that the
 * place covers, and ParseAssignment requires one value for each of them before it applies the rule
 * of who may write the field. Bad input ends in a UsageError whose quoted text has gone through
 * Excerpt. The field and control word tables are read here and never changed.
 */
#include "controller/place.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "controller/error.h"
#include "controller/input_file.h"
#include "controller/wording.h"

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
    // For an unsigned value from_chars takes no sign, space or 0x prefix, and reports a number
    // beyond 64 bits as an error. It stops at the first character that is no digit, so comparing
    // end with the text's end is what refuses "12a".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The edit distance of two names without regard to case: insertions, deletions,
// substitutions and swaps of two neighbours, one each.
std::size_t Distance(std::string_view a, std::string_view b) {
    auto same = [&](std::size_t i, std::size_t j) {
        return std::tolower(static_cast<unsigned char>(a[i])) ==
               std::tolower(static_cast<unsigned char>(b[j]));
    };
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. The first
    // column and row are pure deletions and insertions, and the last cell is the answer.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(i - 1, j - 1) ? 0 : 1)});
            // Two neighbours in swapped order cost one edit from the state before both, so "ab"
            // and "ba" are 1 apart; substitutions alone would make that 2.
            if (i > 1 && j > 1 && same(i - 1, j - 2) && same(i - 2, j - 1)) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The names of both blocks closest to a name, at most three, or none when nothing is close:
// a third of the name's length may differ, and at least two characters.
std::vector<std::string> ClosestNames(std::string_view name) {
    std::vector<std::pair<std::size_t, std::string>> near;
    // No field name is longer than this; a longer text is no slip of the finger.
    constexpr std::size_t LongestGuessed = 64;
    if (name.size() > LongestGuessed) {
        return {};
    }
    // A name of 5 characters may differ by 2, one of 12 by 4.
    const std::size_t allowed = std::max<std::size_t>(2, name.size() / 3);
    auto consider = [&](const char* candidate) {
        if (const std::size_t d = Distance(name, candidate); d <= allowed) {
            near.emplace_back(d, candidate);
        }
    };
    for (const FieldInfo& field : vekps::DataBlockFields) {
        consider(field.name);
    }
    for (const auto& word : vekps::ControlBlockWords) {
        consider(word.name);
    }
    // Equal distances keep their order in the tables, data block fields before control words, so
    // the same typing error gives the same suggestions each time.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (const auto& [distance, candidate] : near) {
        // Names tied at the smallest distance are kept, up to three: distances 1, 1, 2 give two
        // names. The one at 2 is dropped although it was within the allowed distance.
        if (names.size() == 3 || distance > near.front().first) {
            break;
        }
        names.push_back(candidate);
    }
    return names;
}

}  // namespace

// The match is exact, case included. The result points into the table itself and is null when no
// word has the name.
const vekps::ControlWordInfo* FindControlWord(std::string_view name) {
    for (const auto& word : vekps::ControlBlockWords) {
        if (name == word.name) {
            return &word;
        }
    }
    return nullptr;
}

// Control words are tested first because ClosestNames searches them too and would suggest the very
// name that was typed. Three suggestions read "A, B or C".
std::string UnknownFieldWhy(std::string_view name) {
    if (FindControlWord(name) != nullptr) {
        return std::string(name) +
               " is a word of the control block: get, expect and dump read it, post writes "
               "CommandCode, and nothing else here takes it";
    }
    const std::vector<std::string> names = ClosestNames(name);
    std::string why = "unknown field '" + Excerpt(name) + "'";
    if (names.empty()) {
        return why + " (`vek-controller layout` lists them)";
    }
    why += " (did you mean ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        why += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
    }
    return why + "?)";
}

int32_t ParseWord(std::string_view text) {
    // A value may come from a scenario file: what a message quotes of it is escaped and short.
    const std::string shown = Excerpt(text);
    // A bare "0x" is too short for this branch and fails below as a decimal. A sign before the
    // prefix, as in "-0x10", fails there too.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const auto value = Digits(text.substr(2), 16);
        if (!value || *value > 0xFFFFFFFFull) {
            throw UsageError("'" + shown + "': not a 32-bit word (hex 0x0 to 0xFFFFFFFF)");
        }
        // Hex gives the bit pattern, not a magnitude: 0xFFFFFFFF becomes -1 and 0x80000000 becomes
        // -2147483648.
        return static_cast<int32_t>(static_cast<uint32_t>(*value));
    }
    const bool negative = !text.empty() && text[0] == '-';
    const auto magnitude = Digits(negative ? text.substr(1) : text, 10);
    if (!magnitude || *magnitude > (negative ? 2147483648ull : 2147483647ull)) {
        throw UsageError("'" + shown +
                         "': not a 32-bit integer (-2147483648 to 2147483647, or 0x hex)");
    }
    // The magnitude is widened to 64 bits before it is negated, since 2147483648 does not fit in
    // an int32_t while -2147483648 does.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(*magnitude))
                    : static_cast<int32_t>(*magnitude);
}

void RequireValueCount(const Place& place, std::size_t count) {
    const std::size_t want = place.Words().size();
    if (count != want) {
        throw UsageError(place.Text() + " takes " + std::to_string(want) + " value" +
                         (want == 1 ? "" : "s") + ", not " + std::to_string(count));
    }
}

// Each value is parsed before the writer rule is looked at, so a malformed number is reported
// ahead of a refusal. With refuseWriters false no field is refused.
Assignment ParseAssignment(const Place& place, const std::vector<std::string>& values,
                           bool refuseWriters) {
    RequireValueCount(place, values.size());
    Assignment assignment{place, place.Words(), {}};
    bool allZero = true;
    for (const std::string& value : values) {
        assignment.values.push_back(ParseWord(value));
        allZero = allZero && assignment.values.back() == 0;
    }
    // This case comes before WriteRefusal so that clearing passes: a field of this kind takes
    // zeros for all its words, and a single nonzero value refuses the whole assignment.
    if (refuseWriters && place.field->ControllerClears()) {
        if (!allZero) {
            throw UsageError(std::string(place.field->name) +
                             " is set by the path server; the controller only clears it to 0 (" +
                             Option("force") + " writes it anyway)");
        }
    } else if (const std::string refusal = WriteRefusal(*place.field);
               refuseWriters && !refusal.empty()) {
        throw UsageError(refusal);
    }
    return assignment;
}

// Since max is itself 32 bits wide, a value that passes the check fits the cast. 0 is accepted.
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
        throw UsageError(UnknownFieldWhy(name));
    }
    if (open == std::string_view::npos) {
        return path;
    }
    // At least one character must stand between the brackets: "F[]" has size 3, below open + 3 =
    // 4. An empty text cannot reach back(), as it has no bracket.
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

// A one-word field drops the entry, so that its text has no index, the form that ParsePlace
// accepts.
Place Place::Entry(const FieldInfo& field, uint32_t entry) {
    return Place{&field,
                 field.shape == FieldShape::Word ? std::nullopt : std::optional<uint32_t>(entry)};
}

// The word must belong to a field, because the place found is dereferenced; WordName handles a
// word without one.
Place Place::OfWord(uint32_t word) {
    const vekps::WordPlace place = vekps::PlaceOf(word);
    return Entry(*place.field, place.entry);
}

// The order of the words is the order in which ParseAssignment takes values. A table gives the
// columns of the indexed row, and no words without an index; another field gives its one indexed
// word, or all its words when no index is set.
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

// The space depends on text already holding something, so a list must start from an empty string.
void AppendWord(std::string& text, int32_t value) {
    if (!text.empty()) {
        text += ' ';
    }
    text += std::to_string(value);
}

// A table's word also names its column, as in "FIELD[3].c2".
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

// Clamps a count to 0..TableCapacity, so a negative or oversized one cannot lead a loop over the
// entries past the table.
uint32_t EntriesInUse(int32_t count) {
    if (count <= 0) {
        return 0;
    }
    return count < vekps::TableCapacity ? static_cast<uint32_t>(count)
                                        : static_cast<uint32_t>(vekps::TableCapacity);
}

// An empty string means that the controller may write the field.
std::string WriteRefusal(const FieldInfo& field) {
    if (field.ControllerFills()) {
        return "";
    }
    if (field.writer == vekps::FieldWriter::Reserved) {
        return std::string(field.name) + " is reserved (" + Option("force") + " writes it anyway)";
    }
    return std::string(field.name) + " is written by the path server (" + Option("force") +
           " writes it anyway)";
}

}  // namespace vekctl
