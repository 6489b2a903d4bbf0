// The load state table, its general handlers, the resend rule, and how the
// load is closing.
#include <cstdio>

#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "loader/parser_send.h"

namespace {

enum Closing { kClosingNone, kClosingComplete, kClosingTerminate };

// Set when a closing sentence becomes due, so that GoExit, which serves both
// closing states, knows whether the ACK it handles completes the load.
Closing closing = kClosingNone;
bool completed = false;
// START_LOADs sent in this load, those the receiver refused (NAK), and
// whether a PRT query asking whether it is still erasing went out since the
// last of them.
int start_loads = 0;
int start_refusals = 0;
bool start_probe_out = false;
// A NAK to START_LOAD may be the receiver's answer to a sentence that line
// noise garbled; a refusal stands once it has been said this often.
constexpr int kStartRefusals = 3;

constexpr const char kSendCmdFormat[] = "\nPC: Send Cmd:  %s\r\n";

void SetExitMsg(const char* text) {
    std::snprintf(ExitMsg, sizeof ExitMsg, "%s", text);
}

}  // namespace

void _closing_complete() {
    closing = kClosingComplete;
}

void _closing_terminate() {
    closing = kClosingTerminate;
    SetExitMsg("Load Terminated... Program aborted!");
}

bool LoadCompleted() {
    return completed;
}

int FlashIncomplete() {
    return start_loads > start_refusals && !completed ? 1 : 0;
}

int StartProbePending() {
    return start_probe_out ? 1 : 0;
}

void reset_hvloader_table_state() {
    closing = kClosingNone;
    completed = false;
    start_loads = 0;
    start_refusals = 0;
    start_probe_out = false;
}

int UnexpectedEvt(int, char*) {
    SetExitMsg("Unexpected message received... Program aborted!");
    return LDS_EXIT;
}

int ResendRID(int port, char*) {
    _msg_window("Re-send RID...");
    SendRID(port);
    return LDS_RID_SENT;
}

int StartDnload(int port, char*) {
    ++start_loads;
    start_probe_out = false;
    SendCmd(port, "START_LOAD");
    _msg_window_s(kSendCmdFormat, "START_LOAD");
    _msg_window("Receiver is erasing the flash memory...");
    DispSendInfo();
    return LDS_START_SENT;
}

// A NAK answers the last START_LOAD, as a PRT reply does (see ResendMsg):
// asking again keeps at most one outstanding.
int NoDnload(int port, char* Str) {
    ++start_refusals;
    if (start_refusals < kStartRefusals) {
        _msg_window("START_LOAD not taken (NAK): send it again.");
        return StartDnload(port, Str);
    }
    SetExitMsg("Load Refused... Program aborted!");
    return LDS_EXIT;
}

int GoExit(int, char*) {
    if (closing == kClosingComplete) {
        completed = true;
        _note_completed();
        ExitStatus = EXIT_OK;
    }
    return LDS_EXIT;
}

int SendDone(int port, char*) {
    _closing_complete();
    SendCmd(port, "LOAD_COMPLETE");
    _msg_window_s(kSendCmdFormat, "LOAD_COMPLETE");
    _msg_window("Re-Sending Cleanup Sequence.");
    return LDS_COMPLETE_SENT;
}

int SendTerm(int port, char*) {
    _closing_terminate();
    _msg_window("Re-Sending Termination Sequence.");
    SendCmd(port, "TERMINATE_LOAD");
    _msg_window_s(kSendCmdFormat, "TERMINATE_LOAD");
    return LDS_TERMINATE_SENT;
}

// clang-format off
#define U UnexpectedEvt
const EVENT_DISPATCH_FUNCTION EventDispatcher[LDS_STATE_COUNT][RCVR_EVENT_COUNT] = {
    //               ACK             NAK                LDR          READY           CHKSUM            REC_REJECT
    /* IDLE      */ {U,              U,                 U,           U,              U,                U},
    /* RID       */ {U,              ResendRID,         StartDnload, U,              U,                U},
    /* START     */ {U,              NoDnload,          U,           ContinueDnload, U,                U},
    /* RECORD    */ {ContinueDnload, ResendDnload,      U,           U,              U,                RecReject},
    /* CHKSUM_RQ */ {QueryAppChkSum, ResendChkSum,      U,           U,              U,                ChkSumReqReject},
    /* CHKSUM_Q  */ {U,              ResendQueryChkSum, U,           U,              DisplayAppChkSum, ChkSumReqReject},
    /* COMPLETE  */ {GoExit,         SendDone,          U,           U,              U,                U},
    /* TERMINATE */ {GoExit,         SendTerm,          U,           U,              U,                U},
    /* EXIT      */ {U,              U,                 U,           U,              U,                U},
};
#undef U
// clang-format on

// START_LOAD without its READY. The receiver is erasing (deaf, or queuing
// what it hears until it is done), or it never heard START_LOAD, or its READY
// was lost or garbled. Which one is learnt by asking PRT, which the boot
// loader answers whenever it is idle:
// - no answer: it is still erasing; READY will come, or the next read
//   time-out asks again, until the communication time-out;
// - a PRT reply, or a NAK (the query reached it garbled) (StartAgain): it is
//   idle without having said READY, so START_LOAD goes out again; erasing
//   once more is harmless, as no record has gone out yet.
// This keeps the three rules of the start:
// 1. No record goes out unless the machine then waits in LDS_RECORD_SENT:
//    the query and the repeated START_LOAD both leave it in LDS_START_SENT,
//    and records are sent by ContinueDnload alone, on READY.
// 2. A late READY starts the stream at the first data line: nothing here
//    reads the file.
// 3. No record is acknowledged and then erased: START_LOAD is repeated only
//    after an answer (PRT reply or NAK) to a query sent after the last
//    START_LOAD, or after a NAK to START_LOAD itself (NoDnload). A receiver
//    answers in the order it hears, so by then that START_LOAD has been
//    dealt with (done, or never heard): at most one is ever outstanding, and
//    once READY has come none is left to erase the flash under the records.
//    What a receiver that answers PRT while erasing may still queue shows as
//    a second READY, which process_rcvr_msg drops while the first record
//    awaits its ACK (the erase came before the record was taken); after an
//    ACK it ends the load as unexpected.
namespace {
void ProbeStartLoad(int port) {
    _msg_window("No READY: ask whether the receiver is still erasing (PRT)...");
    SendPRT(port);
    start_probe_out = true;
}
}  // namespace

int StartAgain(int port, char* Str) {
    _msg_window("The receiver is idle without READY: send START_LOAD again.");
    return StartDnload(port, Str);
}

void ResendMsg(int port, int CurrState, char* SuppDataStr) {
    switch (CurrState) {
        case LDS_RID_SENT:
            ResendRID(port, SuppDataStr);
            break;
        case LDS_START_SENT:
            ProbeStartLoad(port);
            break;
        case LDS_RECORD_SENT:
            ResendDnload(port, SuppDataStr);
            break;
        // The checksum calculation has its own re-request rule.
        case LDS_CHKSUM_REQUESTED:
            break;
        case LDS_CHKSUM_QUERIED:
            ResendQueryChkSum(port, SuppDataStr);
            break;
        case LDS_COMPLETE_SENT:
            SendDone(port, SuppDataStr);
            break;
        case LDS_TERMINATE_SENT:
            SendTerm(port, SuppDataStr);
            break;
        default:
            break;
    }
}
