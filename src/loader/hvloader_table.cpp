// The load state table, its general handlers, the resend rule, and how the
// load is closing.
#include <cstdio>

#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_globals.h"
#include "loader/parser_send.h"

namespace {

enum Closing { kClosingNone, kClosingComplete, kClosingTerminate };

// Set when a closing sentence becomes due, so that GoExit, which serves both
// closing states, knows whether the ACK it handles completes the load.
Closing closing = kClosingNone;
bool completed = false;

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

void reset_hvloader_table_state() {
    closing = kClosingNone;
    completed = false;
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
    SendCmd(port, "START_LOAD");
    _msg_window_s(kSendCmdFormat, "START_LOAD");
    _msg_window("Receiver is erasing the flash memory...");
    DispSendInfo();
    return LDS_START_SENT;
}

int NoDnload(int, char*) {
    SetExitMsg("Load Refused... Program aborted!");
    return LDS_EXIT;
}

int GoExit(int, char*) {
    if (closing == kClosingComplete) {
        completed = true;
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

void ResendMsg(int port, int CurrState, char* SuppDataStr) {
    switch (CurrState) {
        case LDS_RID_SENT:
            ResendRID(port, SuppDataStr);
            break;
        // The receiver is erasing its flash: a second START_LOAD would start
        // the erase again and bring a second READY, so nothing is sent and
        // the wait goes on. A late READY still finds the file at its start.
        case LDS_START_SENT:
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
