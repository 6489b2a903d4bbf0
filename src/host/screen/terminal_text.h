#pragma once
// Text from outside the program (a device's name, what sysfs says about a
// USB device, a user or group name) on its way to the user's terminal: no
// byte of it may act as a control. A hostile USB device chooses its own
// product and serial strings, and a terminal takes ESC, the other C0
// controls, DEL and the C1 controls (U+0080-U+009F, also as the single
// bytes 0x80-0x9F of 8-bit terminals) as commands.
#include <string>
#include <string_view>

namespace host {

// `text` with every control, and every byte that is not part of a valid
// UTF-8 character, written as \xHH (each byte of a C1 control's UTF-8 form
// too); printable ASCII and other UTF-8 characters stay as they are.
std::string terminal_text(std::string_view text);

}  // namespace host
