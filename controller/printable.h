// printable.h: text from outside (a file, an argument, the environment, a process's name, a name
// under /dev/shm) as the tools print it, so that nothing that they print can send a terminal
// escape sequences nor fill the screen with one token. Every face of the controller prints
// such text only through these.
#ifndef VEKPSLINK_CONTROLLER_PRINTABLE_H
#define VEKPSLINK_CONTROLLER_PRINTABLE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace vekctl {

// The most of a text from outside that one message quotes.
inline constexpr std::size_t ExcerptBytes = 40;

// The text with every byte that a terminal could take for a control (C0 and C1 controls, DEL)
// and every byte that is not part of well-formed UTF-8 written as \xNN.
std::string Printable(std::string_view text);
// Printable text of at most about max bytes of the original, cut with "..." when longer.
std::string Excerpt(std::string_view text, std::size_t max = ExcerptBytes);

// The most of a path that one message shows: a path is the caller's own words and may be long,
// but no longer than one name of a file may be (NAME_MAX), so that a message stays one line
// that a reader can take in.
inline constexpr std::size_t PathExcerptBytes = 255;
// A path as a message shows it: an Excerpt of at most PathExcerptBytes.
std::string ShownPath(std::string_view path);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_PRINTABLE_H
