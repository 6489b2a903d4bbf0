// Finding the receiver: which of its ports the cable is on and at what rate,
// by asking PRT at one PC rate after another.
#include <cstdint>
#include <cstring>

#include "global/serial.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "loader/parser.h"
#include "loader/parser_send.h"

namespace {

constexpr std::uint32_t kPrtReplyTimeOut = 91;  // ticks, about 5 s
// A reply hit by line noise is asked again at the same rate this many times
// before it counts as a wrong reply.
constexpr int kNoiseRetries = 3;
constexpr int kFirstSearchCode = 9;
constexpr int kLastSearchCode = -1;

void FlushRxTx(int port) {
    flush_rx_serial_buffer(static_cast<std::int16_t>(port));
    flush_tx_serial_buffer(static_cast<std::int16_t>(port));
}

}  // namespace

std::uint32_t DetermineBaudRateValue(int BaudRateConstant) {
    switch (BaudRateConstant) {
        case 6:
            return 19200;
        case 7:
            return 38400;
        case 8:
            return 57600;
        case 9:
            return 115200;
        default:
            return 9600;  // codes 0 to 5 (rates up to 9600) and anything unknown
    }
}

int DetermineRcvrPort(char RcvrID) {
    if (RcvrID >= 'A' && RcvrID <= 'D') return RcvrID - 'A';
    return -1;
}

// A PRT reply whose data text is shorter than "A,9" carries no baud code: it
// is taken as a garbled reply (result -3, next attempt) and leaves Config as
// it was.
//
// Line noise is not another device on the port: a reply that fails its CRC
// (or holds no sentence at all), and a NAK, the receiver's answer to a query
// that noise garbled on its way, are asked again at the same rate, up to
// kNoiseRetries times in a call, without using up an attempt. A well-formed
// reply of another kind still ends the search at once.
int FindBaud(int port, CONFIG_PARAMS* Config, int DspMode, int tries) {
    int result = 1;
    int noise = 0;
    char line[kReplyLineSize];
    for (int attempt = 0; attempt < tries; ++attempt) {
        FlushRxTx(port);
        SendPRT(port);
        if (!gets_message(port, line, kReplyLineSize, kPrtReplyTimeOut, '$')) {
            result = -2;
            continue;
        }
        char* data = nullptr;
        int code = parse_rcvr_resp(line, &data, DspMode);
        const bool garbled =
            (code == RCVR_ERR && RcvrErrKind != RCVR_ERR_UNKNOWN) || code == RCVR_NAK;
        if (garbled && noise < kNoiseRetries) {
            ++noise;
            --attempt;  // the same attempt, asked again
            continue;
        }
        if (code == RCVR_PRT && std::strlen(data) >= 3) {
            Config->RcvrPort = static_cast<std::int16_t>(DetermineRcvrPort(data[0]));
            Config->BaudRate = DetermineBaudRateValue(data[2] - '0');
            if (Config->RcvrPort != -1) return 0;
            continue;  // invalid port letter: the result stays as it was
        }
        if (code == RCVR_ERR || code == RCVR_PRT) {
            flush_tx_serial_buffer(static_cast<std::int16_t>(port));
            flush_rx_serial_buffer(static_cast<std::int16_t>(port));
            result = -3;
            continue;
        }
        return -3;
    }
    return result;
}

// One PRT attempt per search code 9 down to -1, the PC port switched after
// each silent attempt to the code's rate unless that is the starting rate
// (Config->BaudRate stays as it was while the search runs silent).
//
// The rate the first attempt covers, which no candidate switches to again, is
// the rate the PC port runs at when the search begins. That is normally
// Config->BaudRate; but after a rate was picked in the baud-rate menu the
// block holds the picked rate while the port still runs at the old one, and
// the picked rate (where FSH has just sent the boot loader) would never be
// tried.
int SearchRcvrBaud(CONFIG_PARAMS* Config, int DspMode) {
    const std::uint32_t running = serial_baud_rate(Config->CommPort);
    const std::uint32_t start_rate = running != 0 ? running : Config->BaudRate;
    _note_search(1);
    for (int code = kFirstSearchCode; code >= kLastSearchCode; --code) {
        int r = FindBaud(portID, Config, DspMode, 1);
        if (r == 0) return 0;
        if (r != -2) return -3;
        std::uint32_t candidate = DetermineBaudRateValue(code);
        if (candidate != start_rate && change_baud_rate(Config->CommPort, candidate) < 0) {
            _note_search(0);
            return -1;
        }
    }
    change_baud_rate(Config->CommPort, Config->BaudRate);
    _note_search(0);
    return -2;
}
