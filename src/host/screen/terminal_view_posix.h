#pragma once
// The POSIX terminal view's mapping to the terminal library, for its tests.
#include <cstdint>
#include <optional>

#include "host/screen/terminal_view.h"
#include "pc/keyboard.h"

namespace host {

// How an attribute byte is drawn: colours as the terminal library numbers
// them (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan,
// 7 white), the foreground's light variant as `bright`.
struct CellStyle {
    int fg;
    int bg;
    bool bright;
    bool blink;
    bool operator==(const CellStyle&) const = default;
};
CellStyle cell_style(std::uint8_t attribute);

// The PC key for a key code of the terminal library (wgetch with keypad on);
// none for codes that are no key of the PC (resize, mouse, unknown).
std::optional<pc::Key> key_from_curses(int code);

}  // namespace host
