// scenario_language.h: the words of the scenario language (scenario.cpp describes its lines)
// that are written as options are on a command line. A scenario's writer types them in the
// file, and the file means them whichever face plays it: they belong to the file's syntax, as
// `post` and `expect-echo` do, and are no face's wording of an option of the core. They are
// written here once, and tools/check_core_speaks_no_face.sh passes over this file, and this
// file only, for that reason.
#ifndef VEKPSLINK_CONTROLLER_SCENARIO_LANGUAGE_H
#define VEKPSLINK_CONTROLLER_SCENARIO_LANGUAGE_H

#include <string_view>

namespace vekctl::scenario_language {

// `set --force FIELD VALUE...` or `set FIELD VALUE... --force`: writes any field.
inline constexpr std::string_view Force = "--force";
// `post CODE --repost MS [TIMEOUT]`: posts again every MS until the echo comes.
inline constexpr std::string_view Repost = "--repost";

}  // namespace vekctl::scenario_language

#endif  // VEKPSLINK_CONTROLLER_SCENARIO_LANGUAGE_H
