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
// FSH or SPD sent again after the NAK of a receiver that could not read it.
constexpr int kCommandTries = 3;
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

// FSH and SPD are not answered: the receiver acts on them. A NAK waiting
// after the wait means it heard a sentence it could not read (line noise),
// so it did not act: the command goes again. The wait itself stays as it is,
// and the line is empty afterwards, so that nothing stale meets the adapter's
// handshake or the next query. Returns 1 when the last try was refused too.
int SendCommandAndWait(int port, CONFIG_PARAMS* Config,
                       std::uint8_t (*Send)(int, const CONFIG_PARAMS*), unsigned WaitMs) {
    char line[kReplyLineSize];
    for (int attempt = 1;; ++attempt) {
        FlushRxTx(port);
        Send(port, Config);
        pc::delay(WaitMs);
        char* data = nullptr;
        const bool refused = gets_message(port, line, kReplyLineSize, 0, '$') == 1 &&
                             parse_rcvr_resp(line, &data, 1) == RCVR_NAK;
        FlushRxTx(port);
        if (!refused) return 0;
        if (attempt == kCommandTries) return 1;
    }
}

// A search after which the receiver, which answered moments ago, is not
// found is run once more: a rate change whose adapter commands noise
// spoiled leaves the adapter and the PC at different rates, and the next
// pass switches the adapter afresh.
int SearchAgainIfSilent(CONFIG_PARAMS* Config) {
    const int found = SearchRcvrBaud(Config, 1);
    return found == -2 ? SearchRcvrBaud(Config, 1) : found;
}

enum { kSwitchFailed = 0, kSwitched = 1, kSpdRefused = 2 };
// Rate switches tried before the preparation fails.
constexpr int kSwitchTries = 2;

// SPD goes out at the old rate; the receiver switches during the wait, and
// only then does the PC switch and confirm with PRT at the loading rate.
// When the confirmation fails, the receiver is searched and switched again.
// SPD refused every time: the PC port is not switched (kSpdRefused).
int SwitchToLoadRate(int port, CONFIG_PARAMS* Config) {
    for (int attempt = 1;; ++attempt) {
        if (SendCommandAndWait(port, Config, SendSPD, kAfterSpdMs)) return kSpdRefused;
        change_baud_rate(Config->CommPort, LdBaudRate);
        if (FindBaud(port, Config, 1, kConfirmQueries) == 0) return kSwitched;
        if (attempt == kSwitchTries) return kSwitchFailed;
        if (SearchAgainIfSilent(Config) != 0) return kSwitchFailed;
        if (Config->BaudRate == LdBaudRate) return kSwitched;
    }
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
            // A NAK: the receiver could not read the query (line noise).
            case RCVR_ERR:
            case RCVR_NAK:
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

// FSH goes again when SPD is refused each time: the application, not the
// boot loader, was found after the first FSH (noise kept it from handing
// over), and it answers SPD with NAK.
std::uint8_t PrepareLoadFromApp(int port, CONFIG_PARAMS* Config) {
    AskRcvrStopDataRecording(port);
    for (int handover = 1;; ++handover) {
        SendCommandAndWait(port, Config, SendFSH, kAfterFshMs);

        _msg_window("Searching the baudrate of the Receiver...");
        const int found = SearchAgainIfSilent(Config);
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
        if (Config->BaudRate == LdBaudRate) return 1;  // the boot loader is at the loading rate
        const int switched = SwitchToLoadRate(port, Config);
        if (switched != kSpdRefused) return switched == kSwitched ? 1 : 0;
        if (handover == kCommandTries) return 0;
    }
}

std::uint8_t PrepareLoadFromBoot(int port, CONFIG_PARAMS* Config) {
    return SwitchToLoadRate(port, Config) == kSwitched ? 1 : 0;
}
