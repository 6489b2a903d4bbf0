// The message window and the load progress on the loader screen.
#include "loader/disp.h"

#include <cstdio>
#include <cstring>

#include "loader/hvld_men.h"
#include "loader/hvloader_globals.h"
#include "pc/dos.h"

int current_pos = 0;

namespace {

constexpr int kMsgLeft = 2, kMsgTop = 21, kMsgRight = 78, kMsgBottom = 24;
constexpr int kMsgAttr = 0x31;
// A sentence name or reply line (101 bytes) with the loader's own text around it.
constexpr int kMsgBuffer = 256;

constexpr int kTapeCells = 20;
constexpr std::uint8_t kTapeChar = 0xB0;
constexpr int kTapeAttr = 0x4F;
constexpr int kPercentAttr = 0x17;
constexpr int kTapeRow = 9;
// Window columns in the output window the messages leave: tape cell n at
// screen column 25 + n, the percentage from screen column 49.
constexpr int kTapeCol0 = 24;
constexpr int kPercentCol = 48;

// What the progress shows, so that it is drawn again only when that
// changes: the tape filled up to drawn_cells (-1: nothing drawn since the
// load screen came up) and the percentage text.
int drawn_cells = -1;
char drawn_percent[16] = "";

// "%5.1f%%" of done * 100 / total as the C library prints the double: the
// tenths rounded to nearest. In integers, which give the same tenths except
// where the quotient lies exactly half-way between two of them; there the
// double's own rounding decides, so the C library prints it.
void format_percent(long done, long total, char* out, std::size_t size) {
    const long long scaled = static_cast<long long>(done) * 1000;
    long long tenths = scaled / total;
    const long long rest = scaled % total;
    if (2 * rest == total) {
        std::snprintf(out, size, "%5.1f%%",
                      static_cast<double>(done) * 100.0 / static_cast<double>(total));
        return;
    }
    if (2 * rest > total) ++tenths;
    char digits[24];
    int n = 0;
    digits[n++] = static_cast<char>('0' + tenths % 10);
    digits[n++] = '.';
    long long whole = tenths / 10;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    std::size_t at = 0;
    for (int pad = 5 - n; pad > 0 && at + 1 < size; --pad) out[at++] = ' ';
    while (n > 0 && at + 1 < size) out[at++] = digits[--n];
    if (at + 1 < size) out[at++] = '%';
    out[at] = '\0';
}

// Window and attribute for writing a message on the bottom row, cursor at
// window column 2 (screen column 3).
void open_msg_window() {
    pc::window(kMsgLeft, kMsgTop, kMsgRight, kMsgBottom);
    pc::textattr(kMsgAttr);
    pc::gotoxy(2, kMsgBottom - kMsgTop + 1);
}

}  // namespace

void _msg_output_window() {
    pc::window(kMsgLeft, 1, kMsgRight, 25);
}

void _msg_window(const char* s) {
    open_msg_window();
    pc::cputs("\r\n ");
    pc::cputs(s);
    _msg_output_window();
}

void _msg_window_s(const char* format, const char* p) {
    open_msg_window();
    if (dsp_format_arg(format) == DSP_FMT_TEXT) {
        char buffer[kMsgBuffer];
        if (std::snprintf(buffer, sizeof buffer, format, p != nullptr ? p : "") >= 0)
            pc::cputs(buffer);
    }
    _msg_output_window();
}

void _forget_tape() {
    drawn_cells = -1;
    drawn_percent[0] = '\0';
}

void _load_status_show() {
    _forget_tape();
    _msg_output_window();
    dsp_line("LOADING MEMORY:", 8, 25, 0x4E);
    dsp_char(' ', 6, 23, 0x9F);
    dsp_char(0xAF, 8, 23, 0x9F);
}

void _update_tape(std::int32_t count) {
    const long total = TotalLines;
    if (total <= 0) return;
    // count + 1 lets the last data record before a termination line reach
    // 100%; a file ending in a data record would go past it, so clamp.
    long done = static_cast<long>(count) + 1;
    if (done > total) done = total;
    if (done < 0) done = 0;
    const int n = static_cast<int>(done * kTapeCells / total);
    current_pos = n;

    _msg_output_window();
    // Every cell up to n: a step of more than one cell leaves no gap.
    if (n != drawn_cells) {
        for (int cell = 1; cell <= n; ++cell)
            dsp_char(kTapeChar, kTapeRow, static_cast<std::uint16_t>(kTapeCol0 + cell), kTapeAttr);
        drawn_cells = n;
    }

    char percent[16];
    format_percent(done, total, percent, sizeof percent);
    pc::textattr(kPercentAttr);
    if (std::strcmp(percent, drawn_percent) != 0) {
        pc::gotoxy(kPercentCol, kTapeRow);
        pc::cputs(percent);
        std::strcpy(drawn_percent, percent);
    } else {
        // Nothing new to show; the cursor ends where writing it would leave it.
        pc::gotoxy(kPercentCol + static_cast<int>(std::strlen(percent)), kTapeRow);
    }
}

void reset_disp_state() {
    current_pos = 0;
    _forget_tape();
}
