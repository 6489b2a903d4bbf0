/*
 * Each line written to the closing screen is also copied by row, so the text can be read back
 * without the screen. _error_msg starts both afresh, and later lines go below the last row
 * written.
 */
#include "loader/hvloader_errmsg.h"

#include <cstdio>

#include "loader/hvloader.h"
#include "pc/dos.h"

char ClosingMsg[kClosingMsgSize] = "";

namespace {

constexpr int kClosingAttr = 0x4F;
constexpr char kFlashIncomplete[] =
    "The receiver's flash holds an incomplete program; a new load is needed.";
// The last row written, not a count of lines: after a message and its flash line it is 2, so
// _error_msg_line writes on row 3.
int closing_rows = 0;
// What the closing screen's rows hold (the first few; the loader writes at
// most three).
constexpr int kClosingRows = 4;
char closing_lines[kClosingRows][kClosingMsgSize] = {};

void WriteLine(const char* s, int row) {
    pc::textattr(kClosingAttr);
    pc::gotoxy(1, row);
    pc::cputs(s);  // plain text: the message may hold "%"
    pc::gotoxy(2, 10);
    closing_rows = row;
    // Rows outside the table are still shown and still move closing_rows, but are not kept.
    if (row >= 1 && row <= kClosingRows)
        std::snprintf(closing_lines[row - 1], kClosingMsgSize, "%s", s);
}

void ForgetClosingLines() {
    for (auto& line : closing_lines) line[0] = '\0';
    closing_rows = 0;
}

void ShowLine(const char* s, int row) {
    WriteLine(s, row);
    std::snprintf(ClosingMsg, sizeof ClosingMsg, "%s", s);
}

}  // namespace

const char* FlashStateMsg() {
    return FlashIncomplete() ? kFlashIncomplete : nullptr;
}

// Not the closing message itself: ClosingMsg keeps the program's message.
void _flash_state_msg(int row) {
    if (const char* text = FlashStateMsg()) WriteLine(text, row);
}

int ClosingLineCount() {
    // closing_rows can pass the table: at row 6 this gives 4.
    return closing_rows < kClosingRows ? closing_rows : kClosingRows;
}

const char* ClosingLine(int i) {
    return i >= 0 && i < ClosingLineCount() ? closing_lines[i] : "";
}

void _error_msg(const char* s) {
    pc::textattr(0x07);
    pc::clrscr();
    ForgetClosingLines();
    ShowLine(s, 1);
    _flash_state_msg(2);
}

void _error_msg_line(const char* s) {
    ShowLine(s, closing_rows + 1);
}

void reset_hvloader_errmsg_state() {
    ClosingMsg[0] = '\0';
    ForgetClosingLines();
}
