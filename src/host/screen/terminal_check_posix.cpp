/*
 * Loads the terminfo entry that TERM names just to learn whether it exists and can address the
 * cursor, then frees it; each failure gives its own reason, success the empty string.
 */
#include <unistd.h>

#include <cstdlib>

#include "host/screen/terminal_check.h"

// Last: its macros (lines, columns, bell, ...) must not reach the headers above.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace host {

std::string unusable_terminal_reason() {
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0') return "cannot use the terminal: TERM is not set";
    const std::string type = std::string("cannot use terminal type '") + name + "': ";
    int error = 0;
    // Given an error pointer, setupterm reports failure through it instead of printing a message
    // and ending the process.
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
        return type + (error == -1 ? "the terminal database cannot be found"
                                   : "not in the terminal database");
    }
    const char* move = tigetstr("cup");
    const bool can_move = move != nullptr && move != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    if (!can_move) return type + "it cannot place the cursor";
    return "";
}

}  // namespace host
