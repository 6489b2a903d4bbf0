// Start-up, hand-over and closing of the program, after its configuration
// phase. From the tick hook on, every end goes through CleanExit.
#include "loader/hvloader_startup.h"

#include "global/serial.h"
#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvld_men_menus.h"
#include "loader/hvloader.h"
#include "loader/hvloader_check.h"
#include "loader/hvloader_direct.h"
#include "loader/hvloader_errmsg.h"
#include "loader/hvloader_globals.h"
#include "loader/hvloader_help.h"
#include "loader/hvloader_records.h"
#include "loader/hvloader_verify.h"
#include "loader/ld_codes.h"
#include "loader/parser.h"
#include "loader/timer.h"
#include "pc/dos.h"
#include "pc/escaped_text.h"

namespace {

constexpr int kEsc = 27;

// A fatal end before the menu screen exists: plain console lines on a
// cleared screen, a key, the orderly exit.
[[noreturn]] void FatalConsoleEnd(const char* const* lines, int count) {
    pc::clrscr();
    for (int i = 0; i < count; ++i) pc::dos_printf("%s", lines[i]);
    pc::getch();
    ExitStatus = EXIT_FAILED;
    CleanExit(1);
    pc::exit_program(ExitStatus);  // CleanExit(1) does not return
}

template <int N>
[[noreturn]] void FatalConsoleEnd(const char* const (&lines)[N]) {
    FatalConsoleEnd(lines, N);
}

// Waits for the answer to the not-connected warning: ESC ends the program,
// any other key goes on (an extended key is read whole).
void AskGoOnUnconnected() {
    static const char* const kLines[] = {
        "Warning : PC is not connected to Receiver\n", "Select correct PC Serial Port\n",
        "Press any key to continue or ESC to abort this program.\n"};
    pc::clrscr();
    for (const char* line : kLines) pc::dos_printf("%s", line);
    const int key = pc::getch();
    if (key == kEsc) EscAbort();
    if (key == 0) pc::getch();
}

// Refuses, before the receiver is changed, a data file that would not load
// as it stands: otherwise the fault would be met only after START_LOAD had
// erased the receiver's flash.
[[noreturn]] void RefuseDataFile(const char* FileName, const FILE_FAULT& fault) {
    char Shown[pc::kShownNameSize];
    pc::escape_controls(FileName, Shown, sizeof Shown);
    pc::clrscr();
    // The reason last, so that it is what the run ends on.
    pc::dos_printf("%s", "The file cannot be loaded; the receiver has not been changed.\n");
    if (fault.Line > 0)
        pc::dos_printf("%s line %ld: %s\n", Shown, fault.Line, fault.Reason);
    else
        pc::dos_printf("%s: %s\n", Shown, fault.Reason);
    pc::dos_printf("%s", "Type any key to exit!\n");
    pc::getch();
    ExitStatus = EXIT_FAILED;
    CleanExit(1);
    pc::exit_program(ExitStatus);  // CleanExit(1) does not return
}

// The file named on the command line, read whole and checked; the program
// ends here when it cannot be loaded. Done before the port is opened: a file
// that cannot be loaded costs no search and sends nothing (opening a port
// alone raises its modem lines, which an IR adapter takes as a signal).
void TakeDataFile(const char* FileName) {
    FILE_FAULT fault{};
    const int read = ReadDataFile(FileName, &fault);
    if (read == DATA_FILE_CANT_OPEN) {
        char Shown[pc::kShownNameSize];
        pc::escape_controls(FileName, Shown, sizeof Shown);
        pc::clrscr();
        pc::textattr(0x4F);
        // The system's reason first: the line the run ends on stays its own.
        pc::dos_printf("%s: %s\n", Shown, fault.Reason);
        pc::dos_printf("Can't open %s\n", Shown);
        pc::gotoxy(1, 10);
        DispCmdLineHelp();
        pc::getch();
        ExitStatus = EXIT_FAILED;
        CleanExit(1);
    }
    if (read != DATA_FILE_READ || CheckDataFile(fp, &fault) == 0) RefuseDataFile(FileName, fault);
}

}  // namespace

int LoaderStartUp(CONFIG_PARAMS* Config, int CommPortMenuFlag, int BaudRateFlag) {
    const int State = LDS_IDLE;

    InitializeCommTimeout();

    // The query needs no data file.
    if (ChkSumQueryOnly == 0) {
        TakeDataFile(Config->DataFileName);
        _get_total_lines();
    }

    portID = do_serial_hw_initialization(Config->CommPort, Config->BaudRate, 8, 1, 0, SerialInBuf,
                                         kSerialInBufSize, SerialOutBuf, kSerialOutBufSize);
    if (portID < 0) {
        static const char* const kLines[] = {"Error initializing COM: Port\n"};
        FatalConsoleEnd(kLines);
    }

    pc::clrscr();
    pc::dos_printf("%s", "Please wait for searching baudrate of the receiver...\n");
    pc::dos_printf("%s", "Press ESC to abort this program.\n");
    pc::delay(500);

    const int ret_val = SearchRcvrBaud(Config, 0);
    if (ret_val == -1) {
        static const char* const kLines[] = {"Have not initialized COM: Port\n",
                                             "Type any key to exit!\n"};
        FatalConsoleEnd(kLines);
    } else if (ret_val == -2) {
        AskGoOnUnconnected();
    } else if (ret_val != 0) {
        static const char* const kLines[] = {"->>> Incorrect reply from receiver <<<-\n",
                                             " Make sure there is no activity on that port\n",
                                             " Verify connection and try again\n",
                                             "Type any key to exit!\n"};
        FatalConsoleEnd(kLines);
    }

    if (ChkSumQueryOnly != 0) ChkSumQueryRun(Config);

    PrepareMenuBox();
    build_menu_box(2);

    if ((CommPortMenuFlag == 1 || BaudRateFlag == 1) && DirectLoad == 0)
        LoaderMainMenu(Config, State);
    else
        LoaderMenu(Config, State);

    _msg_window("Type any key to exit.");
    pc::getch();

    UpdateLdRecFile(*Config);

    CleanExit(0);
    _error_msg(ExitMsg);
    return ExitStatus;
}
