// The load run: the loader screen, bringing the receiver into its boot
// loader at the loading rate, and the loop over the state table.
#include <cstdio>

#include "global/serial.h"
#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "loader/hvloader_verify.h"
#include "loader/parser.h"
#include "loader/parser_send.h"
#include "loader/timer.h"
#include "pc/dos.h"

namespace {

// A load that cannot go on: the lines, a key, and the orderly exit.
void FatalEnd(const char* const* lines, int count) {
    for (int i = 0; i < count; ++i) _msg_window(lines[i]);
    pc::getch();
    CleanExit(1);
}

// Takes the line count from the array type, so it cannot drift from the text.
template <int N>
void FatalEnd(const char* const (&lines)[N]) {
    FatalEnd(lines, N);
}

void IncorrectReplyEnd() {
    static const char* const kLines[] = {
        "->>> Incorrect reply from receiver <<<-", " Make sure there is no activity on that port",
        " Verify connection and try again", "Type any key to exit!"};
    FatalEnd(kLines);
}

void NoResponseEnd() {
    static const char* const kLines[] = {"Can't get the response from the Receiver.",
                                         "Type any key to Exit."};
    FatalEnd(kLines);
}

}  // namespace

// The run keeps no static state of its own; what a load leaves behind lies in the table and stream
// modules.
void reset_hvloader_state() {
    reset_hvloader_table_state();
    reset_hvloader_stream_state();
}

int LoaderMenu(CONFIG_PARAMS* Config, int State) {
    InitLoaderMenu(Config);
    InitMsgWindow();
    dsp_char(175, 4, 24, 0x9F);
    dsp_data(static_cast<std::uint32_t>(Config->CommPort), 13, 41, 0x1F, "%d");
    // Shows the rate the load will run at, which may differ from Config->BaudRate.
    dsp_data(LdBaudRate, 14, 41, 0x1F, "%ld");
    return Loading(Config, State);
}

int Loading(CONFIG_PARAMS* Config, int) {
    int ret_val = 0;
    if (Facts.NoTermRecord != 0) _msg_window_s("\r\n Warning: %s", kNoTermRecordWarning);

    flush_rx_serial_buffer(Config->CommPort);
    flush_tx_serial_buffer(Config->CommPort);
    int LoadMode = DetermineLdMode(portID, 1, Facts.FWVer);

    if (LoadMode == -1 || Config->RcvrPort == -1) {
        _msg_window("Searching the baudrate of the Receiver...");
        ret_val = SearchRcvrBaud(Config, 1);
        if (ret_val == 0) {
            LoadMode = DetermineLdMode(portID, 1, Facts.FWVer);
            UpdateLoaderMenu(Config);
        } else if (ret_val == -1) {
            static const char* const kLines[] = {"COM: Port have not been initialized.",
                                                 "Type any key to exit!"};
            FatalEnd(kLines);
        } else if (ret_val == -2) {
            static const char* const kLines[] = {"PC is not connected to the Receiver.",
                                                 "Type any key to exit!"};
            FatalEnd(kLines);
        } else {
            IncorrectReplyEnd();
        }
    }

    if (LoadMode == 1) {
        if (PrepareLoadFromApp(portID, Config) == 0) NoResponseEnd();
    } else if (LoadMode == 2) {
        // The boot loader has just answered at the rate the PC port runs at;
        // that, not a rate picked in the menu meanwhile, decides whether it
        // must be switched to the loading rate.
        const std::uint32_t running = serial_baud_rate(static_cast<std::int16_t>(portID));
        const std::uint32_t boot_rate = running != 0 ? running : Config->BaudRate;
        if (boot_rate != LdBaudRate && PrepareLoadFromBoot(portID, Config) == 0) NoResponseEnd();
    } else if (LoadMode == -1) {
        static const char* const kLines[] = {"WARNING: PC is not connected to Receiver.",
                                             "Type any key to exit!"};
        FatalEnd(kLines);
    } else {
        IncorrectReplyEnd();
    }

    flush_tx_serial_buffer(static_cast<std::int16_t>(portID));
    flush_rx_serial_buffer(static_cast<std::int16_t>(portID));
    ResetCommTimeout();
    ResetGetCharTimeout();

    _msg_window("PC: Send RID");
    SendRID(portID);

    int state = LDS_RID_SENT;
    for (;;) {
        state = process_rcvr_msg(portID, state, 1);
        if (state == -1) {
            _msg_window("Can't communicate with the receiver!");
            std::snprintf(ExitMsg, sizeof ExitMsg, "%s",
                          "Can't communicate with the receiver... Program aborted!");
            break;
        }
        if (state == LDS_EXIT) break;
    }
    if (LoadCompleted()) {
        char Verdict[kExitMsgSize];
        if (CheckExpectedChkSum(Verdict, sizeof Verdict) == 0)
            std::snprintf(ExitMsg, sizeof ExitMsg, "%s", Verdict);
    }

    DispCleanupInfo();
    return 0;
}
