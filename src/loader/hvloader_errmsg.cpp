#include "loader/hvloader_errmsg.h"

#include "pc/dos.h"

void _error_msg(const char* s) {
    pc::textattr(0x07);
    pc::clrscr();
    pc::textattr(0x4F);
    pc::cputs(s);  // plain text: the message may hold "%"
    pc::gotoxy(2, 10);
}
