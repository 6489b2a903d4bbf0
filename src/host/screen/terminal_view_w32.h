#pragma once
// The Windows console view's mapping of keys and attributes.
#include <cstdint>
#include <optional>

#include "host/screen/terminal_view.h"
#include "pc/keyboard.h"

namespace host {

// The PC key for a key-down event of the console (its virtual key code,
// character and control key state); none for keys that are no key of the
// PC (Shift alone, a character beyond ASCII). ESC and Enter go by their
// virtual key codes: Wine's console gives ESC no character.
std::optional<pc::Key> key_from_console(unsigned virtual_key, wchar_t character);

// The console attribute of a PC attribute byte: the same layout for the
// colours (foreground in bits 0-3, background in bits 4-6); bit 7 is the
// PC's blink, not the console's light background, so it is left out and
// the view blinks the cell itself. A blank cell's foreground is never seen:
// it takes the background's colour (black on light grey), never light grey.
// Wine, drawing a console in a terminal, makes a change to a light grey
// foreground with a full reset of the colours and then leaves the
// background out when it did not change, so the blue between the boxes came
// out black.
std::uint16_t console_attribute(std::uint8_t attribute, bool blank);

// The view blinks the PC's blinking cells, on and off this long each, as
// the VGA does (16 frames at 70 Hz).
constexpr int kBlinkHalfPeriodMs = 229;

}  // namespace host
