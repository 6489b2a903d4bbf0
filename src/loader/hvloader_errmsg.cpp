#include "loader/hvloader_errmsg.h"

#include <cstdio>

#include "pc/dos.h"

char ClosingMsg[kClosingMsgSize] = "";

namespace {

constexpr int kClosingAttr = 0x4F;
int closing_rows = 0;

void ShowLine(const char* s, int row) {
    pc::textattr(kClosingAttr);
    pc::gotoxy(1, row);
    pc::cputs(s);  // plain text: the message may hold "%"
    pc::gotoxy(2, 10);
    std::snprintf(ClosingMsg, sizeof ClosingMsg, "%s", s);
    closing_rows = row;
}

}  // namespace

void _error_msg(const char* s) {
    pc::textattr(0x07);
    pc::clrscr();
    ShowLine(s, 1);
}

void _error_msg_line(const char* s) {
    ShowLine(s, closing_rows + 1);
}

void reset_hvloader_errmsg_state() {
    ClosingMsg[0] = '\0';
    closing_rows = 0;
}
