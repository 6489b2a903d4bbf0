#pragma once
// Whether the terminal of standard output can show the program's screen,
// asked before anything else happens: with an unknown terminal type the
// terminal library would draw nothing and read no key, and the program
// could only be ended by a signal.
#include <string>

namespace host {

// "" when the screen can be drawn; else why not, e.g. "cannot use terminal
// type 'nosuchterm': not in the terminal database". Draws nothing and
// leaves the terminal's settings alone.
std::string unusable_terminal_reason();

}  // namespace host
