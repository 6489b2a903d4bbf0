// The orderly exit and the port switch.
#include <cstdio>

#include "global/serial.h"
#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader_direct.h"
#include "loader/hvloader_errmsg.h"
#include "loader/hvloader_globals.h"
#include "loader/ld_codes.h"
#include "loader/timer.h"
#include "pc/dos.h"

int ExitStatus = EXIT_FAILED;

void CleanExit(int mode) {
    if (fp != nullptr) {
        pc::release_file();
        DataFile = {nullptr, 0, 0};
        fp = nullptr;
    }
    // Both refuse harmlessly when nothing is open or hooked.
    restore_serial(static_cast<std::int16_t>(portID));
    RecoverSystemTime();

    pc::textbackground(0);
    pc::textattr(7);
    pc::window(1, 1, 80, 25);
    pc::clrscr();
    pc::clreol();
    pc::set_cursor_shape(pc::CursorShape::normal);

    // Without a user nobody hears the closing tone: the run ends without it.
    if (DirectLoad == 0) {
        pc::sound(800);
        pc::delay(300);
        pc::nosound();
    }

    if (mode != 0) {
        // The fatal end leaves the screen cleared, but not the receiver's
        // state unsaid.
        _flash_state_msg(1);
        pc::exit_program(ExitStatus);
    }
}

int change_com_port(int OldCommPort, int NewCommPort, std::uint32_t BaudRate) {
    restore_serial(static_cast<std::int16_t>(OldCommPort));
    return do_serial_hw_initialization(static_cast<std::int16_t>(NewCommPort), BaudRate, 8, 1, 0,
                                       SerialInBuf, kSerialInBufSize, SerialOutBuf,
                                       kSerialOutBufSize);
}

void reset_hvld_men_state() {
    ExitStatus = EXIT_FAILED;
    reset_disp_state();
}
