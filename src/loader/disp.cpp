// The message window and the load progress on the loader screen.
#include "loader/disp.h"

#include <cstdio>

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

void _load_status_show() {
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
    for (int cell = 1; cell <= n; ++cell)
        dsp_char(kTapeChar, kTapeRow, static_cast<std::uint16_t>(kTapeCol0 + cell), kTapeAttr);

    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%",
                  static_cast<double>(done) * 100.0 / static_cast<double>(total));
    pc::textattr(kPercentAttr);
    pc::gotoxy(kPercentCol, kTapeRow);
    pc::cputs(percent);
}

void reset_disp_state() {
    current_pos = 0;
}
