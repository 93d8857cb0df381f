// wording.h: how the core names, inside a message, an option or argument that its caller gave.
//
// The core speaks in values and each face in its own words: a refusal that concerns the option
// `force` says so with Option("force"), and the face that shows the message words the mark as
// its users know it, the tool as "--force", Python as "force=True", C as "force". The name in the
// mark is the core's own, the member of its options struct in snake_case ("from_start",
// "min_judged"). The mark is two unit separators (0x1F) around the name: a byte that Printable
// writes as \x1f, so that no text from outside that a message quotes can carry a mark.
#ifndef VEKPSLINK_CONTROLLER_WORDING_H
#define VEKPSLINK_CONTROLLER_WORDING_H

#include <string>
#include <string_view>

namespace vekctl {

inline constexpr char OptionMark = '\x1f';

// The mark of the option `name` in a message.
inline std::string Option(std::string_view name) {
    std::string mark(1, OptionMark);
    mark += name;
    mark += OptionMark;
    return mark;
}

// The message with every mark replaced by word(name), the face's own word for the option. A mark
// that is not closed is left out, so that a message never shows the byte.
template <typename Word>
std::string Worded(std::string_view message, Word word) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t at = 0; at < message.size();) {
        const std::size_t open = message.find(OptionMark, at);
        if (open == std::string_view::npos) {
            out += message.substr(at);
            break;
        }
        out += message.substr(at, open - at);
        const std::size_t close = message.find(OptionMark, open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        out += word(message.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return out;
}

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_WORDING_H
