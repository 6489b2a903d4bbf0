#include "pc/escaped_text.h"

namespace pc {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The length of the well-formed UTF-8 sequence of two or more bytes that
// starts text[i], 0 when none does.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (c < 0x80 || c > 0xBF) return 0;
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return n;
}

// Calls `put` with each piece of the escaped text: a byte, a whole UTF-8
// character, or an escape.
template <typename Put>
void escape(std::string_view text, Put put) {
    const auto hex = [&](unsigned char c) {
        const char piece[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
        put(piece, sizeof piece);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (const std::size_t n = utf8_sequence(text, i)) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (c == 0xC2 && second <= 0x9F) {  // C1 as UTF-8 writes it
                hex(c);
                hex(second);
            } else {
                put(&text[i], n);
            }
            i += n;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r') {
            const char named[] = {'\\', c == '\t' ? 't' : c == '\n' ? 'n' : 'r'};
            put(named, sizeof named);
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            // A lone 0x80 to 0x9F is no UTF-8, and C1 to an 8-bit terminal.
            hex(c);
        } else {
            put(&text[i], 1);
        }
        ++i;
    }
}

}  // namespace

std::size_t escape_controls(std::string_view text, char* out, std::size_t size) {
    constexpr std::size_t kCutMark = 3;  // "..."
    std::size_t length = 0;
    escape(text, [&](const char*, std::size_t n) { length += n; });
    if (size <= kCutMark) {
        if (size > 0) out[0] = '\0';
        return length;
    }
    // Cut, the room for "..." kept; whole pieces only, and none after the
    // cut: a cut escape would read as another character.
    const std::size_t limit = length < size ? size - 1 : size - 1 - kCutMark;
    std::size_t written = 0;
    bool room = true;
    escape(text, [&](const char* piece, std::size_t n) {
        room = room && written + n <= limit;
        if (!room) return;
        for (std::size_t k = 0; k < n; ++k) out[written + k] = piece[k];
        written += n;
    });
    if (length >= size) {
        for (std::size_t k = 0; k < kCutMark; ++k) out[written++] = '.';
    }
    out[written] = '\0';
    return length;
}

std::string escape_controls(std::string_view text) {
    std::string out;
    escape(text, [&](const char* piece, std::size_t n) { out.append(piece, n); });
    return out;
}

}  // namespace pc
