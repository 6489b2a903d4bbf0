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
// Refusals and unusable replies in a row for the sentence waited on, after
// which the load gives up on it: nobody may be there to press ESC.
constexpr int kRepeatLimit = 20;

// Counted over the whole run.
int RidCnt = 0;
int ChkSumCnt = 0;
// Counted for the sentence waited on; a reply that moves the load on starts
// them afresh.
int RefusedCnt = 0;
int UnusableCnt = 0;
// The first record of the load has had its ACK.
bool FirstRecordAcked = false;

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

const char* WaitedSentence(int state) {
    switch (state) {
        case LDS_RID_SENT:
            return "RID query";
        case LDS_START_SENT:
            return "START_LOAD";
        case LDS_RECORD_SENT:
            return "Record";
        case LDS_CHKSUM_REQUESTED:
            return "Checksum calculation";
        case LDS_CHKSUM_QUERIED:
            return "Checksum query";
        case LDS_COMPLETE_SENT:
            return "LOAD_COMPLETE";
        case LDS_TERMINATE_SENT:
            return "TERMINATE_LOAD";
        default:
            return "Sentence";
    }
}

void StartCountsAfresh() {
    RefusedCnt = 0;
    UnusableCnt = 0;
}

bool RepeatLimitReached() {
    return RefusedCnt + UnusableCnt >= kRepeatLimit;
}

// The sentence waited on is given up: during the record stream the load is
// terminated as after a rejected record; elsewhere the load ends as a
// communication failure (-1).
int GiveUp(int port, int CurrState) {
    char why[kReplyLineSize];
    const char* what = WaitedSentence(CurrState);
    if (UnusableCnt == 0)
        std::snprintf(why, sizeof why, "%s refused %d times", what, RefusedCnt);
    else if (RefusedCnt == 0)
        std::snprintf(why, sizeof why, "%s: no usable reply %d times", what, UnusableCnt);
    else
        std::snprintf(why, sizeof why, "%s: refused %d times, no usable reply %d times", what,
                      RefusedCnt, UnusableCnt);
    _msg_window(why);
    StartCountsAfresh();
    if (CurrState != LDS_RECORD_SENT) return -1;
    FlushTxRx(port);
    char none[] = "";
    return RecGiveUp(port, none);
}

}  // namespace

void reset_parser_state() {
    RidCnt = 0;
    ChkSumCnt = 0;
    StartCountsAfresh();
    FirstRecordAcked = false;
}

// Returns the next state, or -1 when the communication time-out has passed,
// the checksum wait is given up, or a sentence outside the record stream was
// refused or answered unusably too often. A state outside the table
// dispatches nothing and gives LDS_EXIT.
//
// Two kinds of line are not taken as replies to the sentence waited on, so
// they bring no resend: a line without "$PQND" (noise, or the tail of a reply
// a corrupted byte cut in two, whose head has already brought its resend; a
// second resend would put two copies of a record on the way, and the ACK of
// the second would be taken for the next record), and a READY while the
// first record awaits its ACK (see ResendMsg).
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
                ++UnusableCnt;
                if (RepeatLimitReached()) return GiveUp(port, CurrState);
                if (RcvrErrKind == RCVR_ERR_NO_SENTENCE) continue;
                FlushTxRx(port);
                ResendMsg(port, CurrState, data_text);
                continue;
            }
            // START_LOAD has brought no READY, and the receiver, answering
            // the PRT query (a NAK: it could not read it), is idle.
            if ((code == RCVR_PRT || code == RCVR_NAK) && CurrState == LDS_START_SENT &&
                StartProbePending()) {
                ++UnusableCnt;
                if (RepeatLimitReached()) return GiveUp(port, CurrState);
                FlushTxRx(port);
                return StartAgain(port, data_text);
            }
            if (code == RCVR_READY && CurrState == LDS_RECORD_SENT && !FirstRecordAcked) {
                _msg_window("READY again before the first record's ACK: dropped");
                ++UnusableCnt;
                if (RepeatLimitReached()) return GiveUp(port, CurrState);
                continue;
            }
            if (code >= 0 && code < RCVR_EVENT_COUNT) {
                // NAK asks for the same sentence again, except to START_LOAD,
                // which it refuses.
                if (code == RCVR_NAK && CurrState != LDS_START_SENT) {
                    ++RefusedCnt;
                    if (RepeatLimitReached()) return GiveUp(port, CurrState);
                } else {
                    StartCountsAfresh();
                    if (code == RCVR_ACK && CurrState == LDS_RECORD_SENT) FirstRecordAcked = true;
                }
                break;
            }
            if (code == RCVR_RID) {
                if (RidCnt < kRidResendLimit) {
                    ++RidCnt;
                    ResendMsg(port, CurrState, data_text);
                    continue;
                }
                RidLimitExit();
                return -1;  // not reached: CleanExit(1) ends the program
            }
            // PRT and SID change nothing.
            ++UnusableCnt;
            if (RepeatLimitReached()) return GiveUp(port, CurrState);
            continue;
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
