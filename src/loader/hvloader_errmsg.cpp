#include "loader/hvloader_errmsg.h"

#include "loader/hvloader.h"
#include "pc/dos.h"

namespace {
constexpr char kFlashIncomplete[] =
    "The receiver's flash holds an incomplete program; a new load is needed.";
}  // namespace

const char* FlashStateMsg() {
    return FlashIncomplete() ? kFlashIncomplete : nullptr;
}

void _flash_state_msg(int row) {
    const char* text = FlashStateMsg();
    if (text == nullptr) return;
    pc::textattr(0x4F);
    pc::gotoxy(1, row);
    pc::cputs(text);
}

void _error_msg(const char* s) {
    pc::textattr(0x07);
    pc::clrscr();
    pc::textattr(0x4F);
    pc::cputs(s);  // plain text: the message may hold "%"
    _flash_state_msg(2);
    pc::gotoxy(2, 10);
}
