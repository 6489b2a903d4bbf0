#include "pc/escaped_text.h"

namespace pc {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Calls `put` with each piece of the escaped text: a byte, or an escape.
template <typename Put>
void escape(std::string_view text, Put put) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            const auto next = static_cast<unsigned char>(text[++i]);
            const char both[] = {'\\', 'x', 'C', '2', '\\', 'x', kHex[next >> 4], kHex[next & 0xF]};
            put(both, sizeof both);
        } else if (c == '\t' || c == '\n' || c == '\r') {
            const char named[] = {'\\', c == '\t' ? 't' : c == '\n' ? 'n' : 'r'};
            put(named, sizeof named);
        } else if (c < 0x20 || c == 0x7F) {
            const char hex[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
            put(hex, sizeof hex);
        } else {
            put(&text[i], 1);
        }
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
