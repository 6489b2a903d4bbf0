// The loader status screen: the load's steps with their marker, the progress
// tape, the port settings and receiver facts, and the message window region.
#include <cstdint>

#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader_globals.h"
#include "pc/dos.h"

namespace {

constexpr std::uint8_t kMarker = 175;
constexpr std::uint16_t kCurrentStep = 0x4E;
constexpr std::uint16_t kStepAhead = 0x1E;
constexpr std::uint16_t kMarkerAttr = 0x9F;
constexpr std::uint16_t kLabel = 0x1F;
constexpr std::uint16_t kBottomLine = 0x17;

const char kTape[] =
    "\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0";
static_assert(sizeof kTape == 21);

std::uint32_t rcvr_port_letter(const CONFIG_PARAMS* Config) {
    return static_cast<std::uint32_t>('A' + Config->RcvrPort);
}

}  // namespace

void InitLoaderMenu(CONFIG_PARAMS* Config) {
    PrepareMenuBox();
    dsp_line("SETTING UP INTERFACE", 4, 26, kCurrentStep);
    dsp_line("PREPARING TO SEND PROGRAM", 6, 26, kStepAhead);
    dsp_line("LOADING MEMORY:", 8, 26, kStepAhead);
    dsp_line(kTape, 9, 26, kBottomLine);
    _forget_tape();
    dsp_line("CLEANING UP", 11, 26, kStepAhead);
    dsp_line("PC COM port:", 13, 26, kLabel);
    dsp_line("Baud rate:", 14, 26, kLabel);
    dsp_line("Receiver port:", 15, 26, kLabel);
    dsp_line("Receiver Serial ID #: ", 17, 26, kLabel);
    dsp_line("Current Firmware Version in Receiver: ", 18, 26, kLabel);
    dsp_line("Current Application Checksum:", 20, 26, kLabel);

    dsp_data(static_cast<std::uint32_t>(TotalLines), 8, 43, kLabel, " %6ld lines");
    dsp_data(rcvr_port_letter(Config), 15, 41, kLabel, "%c");
    dsp_data(0u, 20, 56, kLabel, "%4x");

    pc::textattr(kBottomLine);
    pc::gotoxy(1, 25);
    pc::clreol();
    pc::gotoxy(63, 25);
    pc::cputs("Press ESC to exit");
}

void InitMsgWindow() {
    pc::window(1, 21, 80, 24);
    pc::textattr(0x31);
    pc::clrscr();
    pc::window(1, 1, 80, 25);
}

// The step updates are drawn in the window the messages leave, so the
// columns passed are one less than the screen columns they land on.
void DispSendInfo() {
    _msg_output_window();
    dsp_char(' ', 4, 23, kMarkerAttr);
    dsp_line("PREPARING TO SEND PROGRAM", 6, 25, kCurrentStep);
    dsp_char(kMarker, 6, 23, kMarkerAttr);
}

void DispCleanupInfo() {
    _msg_output_window();
    dsp_char(' ', 8, 23, kMarkerAttr);
    dsp_char(kMarker, 11, 23, kMarkerAttr);
    dsp_line("CLEANING UP", 11, 25, kCurrentStep);
}

void UpdateLoaderMenu(CONFIG_PARAMS* Config) {
    _msg_output_window();
    dsp_line("  ", 15, 40, kLabel);
    dsp_data(rcvr_port_letter(Config), 15, 40, kLabel, "%c");
}
