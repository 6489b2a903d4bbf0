#pragma once
// Code page 437, the character set of the PC's text screen, as Unicode: the
// glyphs the screen shows, including the pictures of the control range
// (1-31 and 127), which the text screen draws like any other character.
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The glyph that the PC's screen shows for `code`. Code 0 shows as a blank.
char32_t cp437_to_unicode(std::uint8_t code);

// Appends `c` to `out` in UTF-8.
void append_utf8(std::string& out, char32_t c);

// Screen bytes as UTF-8 text, every byte by its glyph.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace host
