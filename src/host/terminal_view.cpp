// What the terminal views of both platforms share.
#include "host/terminal_view.h"

#include "host/cp437.h"

namespace host {

namespace {

// Code 0 and 255 are blanks on the PC's screen like the space.
bool is_blank(std::uint8_t ch) {
    return ch == ' ' || ch == 0 || ch == 0xFF;
}

}  // namespace

std::string screen_text(const pc::TextScreen& screen) {
    std::string out;
    std::size_t kept = 0;  // length of out up to the last row with text
    for (int row = 1; row <= pc::TextScreen::kRows; ++row) {
        const std::string bytes = screen.row_bytes(row);
        std::size_t end = bytes.size();
        while (end > 0 && is_blank(static_cast<std::uint8_t>(bytes[end - 1]))) --end;
        for (std::size_t i = 0; i < end; ++i) {
            const auto ch = static_cast<std::uint8_t>(bytes[i]);
            append_utf8(out, is_blank(ch) ? U' ' : cp437_to_unicode(ch));
        }
        out += '\n';
        if (end > 0) kept = out.size();
    }
    out.resize(kept);
    return out;
}

}  // namespace host
