// Bringing the receiver into its boot loader at the loading rate: which
// program answers, stop recording, hand-over (FSH), rate switch (SPD).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "global/serial.h"
#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader_crc.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "loader/parser.h"
#include "loader/parser_send.h"
#include "pc/dos.h"

namespace {

constexpr int kRidQueries = 3;
constexpr std::uint32_t kRidReplyTimeOut = 181;  // ticks, about 9.9 s
constexpr int kStopRecordingTries = 2;
constexpr std::uint32_t kStopRecordingTimeOut = 18;  // ticks, about 1 s
constexpr unsigned kAfterFshMs = 600;
constexpr unsigned kAfterSpdMs = 500;
constexpr int kConfirmQueries = 3;
constexpr std::size_t kVersionOffset = 6;  // the version starts at the 7th character
constexpr int kVersionLen = 4;

void FlushRxTx(int port) {
    flush_rx_serial_buffer(static_cast<std::int16_t>(port));
    flush_tx_serial_buffer(static_cast<std::int16_t>(port));
}

void FlushTxRx(int port) {
    flush_tx_serial_buffer(static_cast<std::int16_t>(port));
    flush_rx_serial_buffer(static_cast<std::int16_t>(port));
}

// SPD goes out at the old rate; the receiver switches during the wait, and
// only then does the PC switch and confirm with PRT at the loading rate.
std::uint8_t SwitchToLoadRate(int port, CONFIG_PARAMS* Config) {
    FlushRxTx(port);
    SendSPD(port, Config);
    pc::delay(kAfterSpdMs);
    change_baud_rate(Config->CommPort, LdBaudRate);
    return FindBaud(port, Config, 1, kConfirmQueries) == 0 ? 1 : 0;
}

}  // namespace

void GetCurrentVer(const char* DataStr, char* Ver) {
    std::strncpy(Ver, DataStr, kVersionLen);
    Ver[kVersionLen] = '\0';
}

// A RID data text too short to hold a version gives an empty CurVer.
int DetermineLdMode(int port, int DspMode, char* CurVer) {
    _msg_window("Checking the Loading Mode...");
    int result = 0;
    char line[kReplyLineSize];
    for (int query = 0; query < kRidQueries; ++query) {
        FlushRxTx(port);
        SendRID(port);
        if (!gets_message(port, line, kReplyLineSize, kRidReplyTimeOut, '$')) {
            result = -1;
            continue;
        }
        char* data = nullptr;
        switch (parse_rcvr_resp(line, &data, DspMode)) {
            case RCVR_RID:
                GetCurrentVer(std::strlen(data) > kVersionOffset ? data + kVersionOffset : "",
                              CurVer);
                return 1;
            case RCVR_LDR:
                return 2;
            case RCVR_ERR:
                FlushTxRx(port);
                result = -2;
                continue;
            default:
                return 0;
        }
    }
    return result;
}

// Best effort: a receiver that does not answer or refuses is no error here.
void AskRcvrStopDataRecording(int port) {
    static const char kBody[] = "$PQNDS,REC,S";
    char sentence[sizeof kBody + 7];  // "*" + four hex digits + CR LF + NUL
    std::snprintf(sentence, sizeof sentence, "%s*%04X\r\n", kBody,
                  ComputeChksum(kBody, static_cast<int>(sizeof kBody - 1)));
    char line[kReplyLineSize];
    for (int attempt = 0; attempt < kStopRecordingTries; ++attempt) {
        FlushRxTx(port);
        _note_rcvr_changed();
        puts_serial(static_cast<std::int16_t>(port), sentence);
        if (!gets_message(port, line, kReplyLineSize, kStopRecordingTimeOut, '$')) continue;
        char* data = nullptr;
        int code = parse_rcvr_resp(line, &data, 1);
        if (code == RCVR_ACK || code == RCVR_NAK) return;
    }
}

std::uint8_t PrepareLoadFromApp(int port, CONFIG_PARAMS* Config) {
    AskRcvrStopDataRecording(port);
    FlushRxTx(port);
    SendFSH(port, Config);
    pc::delay(kAfterFshMs);

    _msg_window("Searching the baudrate of the Receiver...");
    int found = SearchRcvrBaud(Config, 1);
    if (found == -3) {
        _msg_window("->>> Incorrect reply from receiver <<<-");
        _msg_window(" Make sure there is no activity on that port");
        _msg_window(" Verify connection and try again");
        _msg_window("Type any key to exit!");
        pc::getch();
        CleanExit(1);
        return 0;  // not reached: CleanExit(1) ends the program
    }
    if (found != 0) return 0;
    if (Config->BaudRate == LdBaudRate) return 1;  // the boot loader is at the loading rate already
    return SwitchToLoadRate(port, Config);
}

std::uint8_t PrepareLoadFromBoot(int port, CONFIG_PARAMS* Config) {
    return SwitchToLoadRate(port, Config);
}
