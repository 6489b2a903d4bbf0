/*
 * Turns text into a form a terminal prints without obeying it. Printable ASCII is copied at once;
 * a byte from 0x80 up is tried as the start of one UTF-8 character, and whatever fails that, or is
 * a control, comes out as \xHH. The scan always moves on by at least one byte, so a broken
 * sequence is picked up again right after its first byte.
 */
#include "host/screen/terminal_text.h"

#include <cstdint>

namespace host {

namespace {

// The length of the valid UTF-8 character at the start of `rest` (shortest
// form, no surrogates, at most U+10FFFF), 0 when there is none.
std::size_t utf8_length(std::string_view rest) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    char32_t c = 0;
    // C0 and C1 could only begin overlong forms of ASCII, and F5 upwards would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (rest.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // E0 9F BF, for example, decodes to 0x7FF, which fits in two bytes, so it is refused.
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    return length;
}

bool is_c1_control(std::string_view character) {
    return character.size() == 2 && static_cast<std::uint8_t>(character[0]) == 0xC2 &&
           static_cast<std::uint8_t>(character[1]) < 0xA0;
}

void append_escaped(std::string& out, std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
}

}  // namespace

std::string terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const std::size_t length = b >= 0x80 ? utf8_length(text.substr(i)) : 0;
        if (length != 0 && !is_c1_control(text.substr(i, length))) {
            out += text.substr(i, length);
            i += length;
            continue;
        }
        // Length 0 escapes a single byte, so ESC becomes \x1B; a C1 control is escaped whole, C2
        // 9B as \xC2\x9B.
        const std::size_t end = i + (length == 0 ? 1 : length);
        for (; i < end; ++i) append_escaped(out, static_cast<std::uint8_t>(text[i]));
    }
    return out;
}

}  // namespace host
