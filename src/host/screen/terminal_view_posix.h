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

// How an attribute byte is drawn on a terminal without colours. A light
// background (one with green in it: green, cyan, brown, light grey; green
// carries most of a colour's brightness) is drawn reversed, a dark one
// (black, blue, red, magenta) as it is, so that colours the screen tells
// apart by their brightness stay apart: a menu's items on cyan are
// reversed, its selected item on blue is not. A light foreground is bold.
struct MonoStyle {
    bool reverse;
    bool bold;
    bool blink;
    bool operator==(const MonoStyle&) const = default;
};
MonoStyle mono_style(std::uint8_t attribute);

// The PC key for a key code of the terminal library (wgetch with keypad on);
// none for codes that are no key of the PC (resize, mouse, unknown).
std::optional<pc::Key> key_from_curses(int code);

}  // namespace host
