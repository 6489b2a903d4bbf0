// One reception step of the load loop: read a reply, then dispatch it to the
// state table, resend what the state waits on, or give up.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "global/serial.h"
#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_build.h"
#include "loader/hvloader_facts.h"
#include "loader/parser.h"
#include "loader/parser_send.h"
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

// Replies carry no record number. When the current record may have more
// than one copy on the way (a reply that came after the read time-out, a
// garbled line that was not this record's reply), the other copies' replies
// may still come once one has its ACK, and the next record's wait would take
// them for its own: a NAK would then leave that record out, an ACK stand for
// one never stored. A NAK or a garbled reply to the only copy on the way is
// that copy's, so its resend leaves no doubt, unless a PRT query may still
// be unanswered or a second READY may still come (before the first record's
// ACK). A resend after a read time-out or an RID reply always does.
bool RecordInDoubt = false;
// PRT queries of SettleRecord not yet answered, at most: an answer lost on
// the line is never seen.
int QueriesUnanswered = 0;

// Answers to queries that change nothing, come where the load has moved on:
// a query sent again after a read time-out is answered twice when its answer
// was only late (the load-mode check's RID or the RID wait, a renewed
// S,CHKSUM, the value query). They are dropped rather than ending the load as
// unexpected, which after a late RID reply would leave a healthy receiver
// with its flash erased. A READY the stream has no use for is not among
// them: it tells of an erase.
bool IsStrayAnswer(int CurrState, int code) {
    if (code == RCVR_LDR) return CurrState != LDS_RID_SENT;
    if (code == RCVR_CHKSUM) return CurrState != LDS_CHKSUM_QUERIED;
    return code == RCVR_ACK && CurrState == LDS_CHKSUM_QUERIED;
}

void NotePrtReply() {
    if (QueriesUnanswered > 0) --QueriesUnanswered;
}

// A reply to the record waited on that asks for it again: whether it was
// surely that record's (see RecordInDoubt).
void NoteRecordResend(bool its_own_reply) {
    if (!its_own_reply || QueriesUnanswered > 0 || !FirstRecordAcked) RecordInDoubt = true;
}

// Sends again what the state waits on (ResendMsg), noting what that leaves
// on the way.
void SendAgain(int port, int CurrState, char* data, bool its_own_reply) {
    if (CurrState == LDS_RECORD_SENT) NoteRecordResend(its_own_reply);
    ResendMsg(port, CurrState, data);
}

constexpr int kSettled = -2;  // not a state, nor the -1 of a failure

void SendSettleQuery(int port, int* sent) {
    SendPRT(port);
    ++*sent;
    ++QueriesUnanswered;
}

// A record in doubt has its ACK: a PRT query settles it. The receiver answers
// in the order it hears, so once its PRT reply is in, nothing of this record
// is left to come; what comes before it is dropped. A read time-out, a
// garbled reply or a NAK (the query may have reached it garbled) asks again;
// the reply to any of these queries will do, as all went out after the
// record's copies, and only the later ones may still be answered.
// Returns kSettled, or what process_rcvr_msg returns when it gives up.
int SettleRecord(int port, int DspMode) {
    _msg_window("Record sent more than once: ask PRT before the next one...");
    int sent = 0;
    SendSettleQuery(port, &sent);
    int owed = RecordCopies - 1;  // replies the other copies may still bring
    char line[kReplyLineSize];
    for (;;) {
        if (gets_serial(port, line, kReplyLineSize) == 1) {
            ResetCommTimeout();
            char* data = nullptr;
            const int code = parse_rcvr_resp(line, &data, DspMode);
            if (code == RCVR_PRT) {
                QueriesUnanswered = sent - 1;
                // What the settling counted was the settled record's: the
                // next record has its own limit.
                StartCountsAfresh();
                return kSettled;
            }
            // Noise owes nothing and asks nothing, but counts: else a line
            // of it now and then would hold the settling for ever.
            if (code == RCVR_ERR && RcvrErrKind == RCVR_ERR_NO_SENTENCE) {
                ++UnusableCnt;
                if (RepeatLimitReached()) return GiveUp(port, LDS_RECORD_SENT);
                continue;
            }
            if (owed > 0) {
                --owed;
            } else {
                ++UnusableCnt;
                if (RepeatLimitReached()) return GiveUp(port, LDS_RECORD_SENT);
            }
            if (code == RCVR_ERR || code == RCVR_NAK) SendSettleQuery(port, &sent);
            continue;
        }
        if (IsCommTimedOut()) return -1;
        SendSettleQuery(port, &sent);
    }
}

}  // namespace

void reset_parser_state() {
    RidCnt = 0;
    ChkSumCnt = 0;
    StartCountsAfresh();
    FirstRecordAcked = false;
    RecordInDoubt = false;
    QueriesUnanswered = 0;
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
            // A piece of the line, so it fits; cut to the buffer all the same.
            const std::size_t length = std::min(std::strlen(data), sizeof data_text - 1);
            std::memcpy(data_text, data, length);
            data_text[length] = '\0';
            if (code == RCVR_ERR) {
                ++UnusableCnt;
                if (RepeatLimitReached()) return GiveUp(port, CurrState);
                if (RcvrErrKind == RCVR_ERR_NO_SENTENCE) continue;
                if (CurrState == LDS_START_SENT) {
                    // START_LOAD's answer, garbled: the receiver is done with
                    // it. A well-formed sentence this program does not know is
                    // no answer to it: the receiver may still be erasing.
                    if (RcvrErrKind != RCVR_ERR_CRC) continue;
                    FlushTxRx(port);
                    return StartAgain(port, data_text);
                }
                FlushTxRx(port);
                SendAgain(port, CurrState, data_text, true);
                continue;
            }
            if (code == RCVR_PRT) NotePrtReply();
            if (IsStrayAnswer(CurrState, code)) {
                _msg_window("A late answer to an earlier query: dropped");
                ++UnusableCnt;
                if (RepeatLimitReached()) return GiveUp(port, CurrState);
                continue;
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
                    if (CurrState == LDS_RECORD_SENT) NoteRecordResend(true);
                } else {
                    StartCountsAfresh();
                    if (code == RCVR_ACK && CurrState == LDS_RECORD_SENT) FirstRecordAcked = true;
                }
                break;
            }
            if (code == RCVR_RID) {
                if (RidCnt < kRidResendLimit) {
                    ++RidCnt;
                    SendAgain(port, CurrState, data_text, false);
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

        if (IsCommTimedOut()) {
            if (CurrState != LDS_START_SENT) return -1;
            FlushTxRx(port);
            return StartUnanswered(port, data_text);
        }
        FlushTxRx(port);
        // The receiver may be erasing: nothing goes out (see StartAgain).
        if (CurrState == LDS_START_SENT) continue;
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
        SendAgain(port, CurrState, data_text, false);
    }

    if (CurrState == LDS_RECORD_SENT && code == RCVR_ACK && RecordInDoubt) {
        RecordInDoubt = false;
        const int settled = SettleRecord(port, DspMode);
        if (settled != kSettled) return settled;
    }
    flush_rx_serial_buffer(static_cast<std::int16_t>(port));
    flush_tx_serial_buffer(static_cast<std::int16_t>(port));
    if (CurrState < 0 || CurrState >= LDS_STATE_COUNT) return LDS_EXIT;
    if (CurrState == LDS_RECORD_SENT && code == RCVR_ACK)
        _note_record_acked(DownloadByteCnt, RecordLines);
    return EventDispatcher[CurrState][code](port, data_text);
}
