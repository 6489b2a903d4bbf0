#pragma once
// Names (of files, directories, devices) and other text from the command
// line or the system, as the program shows them on a line: every control
// character as an escape, so that a name holding a newline cannot split a
// line (of the screen, of batch output, of the report's message) and none
// can reach a terminal as a control. The controls: C0 (0x00 to 0x1F), DEL,
// C1 as UTF-8 writes it (C2 80 to C2 9F) and a byte 0x80 to 0x9F that is
// no part of a UTF-8 character (C1 to an 8-bit terminal); \t, \n and \r
// by name, the others as \xHH. Every other byte is kept as it is, a
// backslash too (Windows paths stay as typed).
#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

// Writes the escaped `text` into `out` (`size` bytes, at least 4), NUL-
// terminated: as many whole characters and escapes as fit, then "..." when
// not all of it did. Returns the length of the whole escaped text, as
// snprintf does: `size` or more when it was cut.
std::size_t escape_controls(std::string_view text, char* out, std::size_t size);

std::string escape_controls(std::string_view text);

// Room for a name as the loader's lines show it: any name a line can hold
// whole (132 characters, and a path of 255 without controls), a name of
// many controls cut, so that the line's own words always fit.
constexpr std::size_t kShownNameSize = 260;

}  // namespace pc
