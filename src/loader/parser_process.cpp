// One reception step of the load loop: read a reply, then dispatch it to the
// state table, resend what the state waits on, or give up.
#include <cstdint>
#include <cstdio>

#include "global/serial.h"
#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_facts.h"
#include "loader/parser.h"
#include "loader/timer.h"
#include "pc/dos.h"

namespace {

constexpr int kRidResendLimit = 4;      // the fifth RID reply ends the program
constexpr int kChkSumRequestLimit = 3;  // renewed CHKSUM requests before giving up

// Counted over the whole run.
int RidCnt = 0;
int ChkSumCnt = 0;

void FlushTxRx(int port) {
    flush_tx_serial_buffer(static_cast<std::int16_t>(port));
    flush_rx_serial_buffer(static_cast<std::int16_t>(port));
}

// The application keeps answering RID: the boot loader cannot be reached.
void RidLimitExit() {
    _msg_window("\nCannot get into boot! The Interface Block is corrupted.");
    _msg_window("Recover the Interface Block and try again.");
    _msg_window("Type any key to exit.");
    pc::getch();
    CleanExit(1);
}

}  // namespace

void reset_parser_state() {
    RidCnt = 0;
    ChkSumCnt = 0;
}

// Returns the next state, or -1 when the communication time-out has passed or
// the checksum wait is given up. A state outside the table dispatches nothing
// and gives LDS_EXIT.
int process_rcvr_msg(int port, int CurrState, int DspMode) {
    char line[kReplyLineSize] = {};
    // The data text of the last reply parsed in this call, kept apart from the
    // line buffer so that a resend after a later read still gets it.
    char data_text[kReplyLineSize] = {};
    int code = RCVR_ERR;

    for (;;) {
        if (gets_serial(port, line, kReplyLineSize) == 1) {
            ResetCommTimeout();
            char* data = nullptr;
            code = parse_rcvr_resp(line, &data, DspMode);
            std::snprintf(data_text, sizeof data_text, "%s", data);
            if (code == RCVR_ERR) {
                FlushTxRx(port);
                ResendMsg(port, CurrState, data_text);
                continue;
            }
            if (code >= 0 && code < RCVR_EVENT_COUNT) break;
            if (code == RCVR_RID) {
                if (RidCnt < kRidResendLimit) {
                    ++RidCnt;
                    ResendMsg(port, CurrState, data_text);
                    continue;
                }
                RidLimitExit();
                return -1;  // not reached: CleanExit(1) ends the program
            }
            continue;  // PRT and SID change nothing
        }

        if (IsCommTimedOut()) return -1;
        FlushTxRx(port);
        if (CurrState == LDS_CHKSUM_REQUESTED) {
            // The boot loader is calculating: no resend until the checksum
            // time-out, then a renewed request, as if it had said NAK.
            if (!IsChkSumCommTimedOut()) continue;
            if (ChkSumCnt < kChkSumRequestLimit) {
                ResetCommTimeout();
                ++ChkSumCnt;
                _msg_window("Ask Boot to calculate checksum again");
                code = RCVR_NAK;
                break;
            }
            _msg_window("No response from receiver. Abort.");
            return -1;
        }
        _msg_window("No response from receiver. Send Msg again");
        ResendMsg(port, CurrState, data_text);
    }

    flush_rx_serial_buffer(static_cast<std::int16_t>(port));
    flush_tx_serial_buffer(static_cast<std::int16_t>(port));
    if (CurrState < 0 || CurrState >= LDS_STATE_COUNT) return LDS_EXIT;
    if (CurrState == LDS_RECORD_SENT && code == RCVR_ACK) _note_record_acked(DownloadByteCnt);
    return EventDispatcher[CurrState][code](port, data_text);
}
