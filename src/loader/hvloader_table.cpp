// The load state table, its general handlers, the resend rule, and how the
// load is closing.
#include <cstdio>

#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "loader/parser_send.h"
#include "loader/timer.h"

namespace {

enum Closing { kClosingNone, kClosingComplete, kClosingTerminate };

// Set when a closing sentence becomes due, so that GoExit, which serves both
// closing states, knows whether the ACK it handles completes the load.
Closing closing = kClosingNone;
bool completed = false;
// START_LOADs sent in this load, those the receiver refused (NAK), and
// those that met a whole communication time-out without a reply.
int start_loads = 0;
int start_refusals = 0;
int start_silences = 0;
// A NAK to START_LOAD may be the receiver's answer to a sentence that line
// noise garbled; a refusal stands once it has been said this often.
constexpr int kStartRefusals = 3;
// A silence after START_LOAD is a START_LOAD or a READY lost on the line;
// once it has lasted this many communication time-outs, the receiver is
// taken for gone.
constexpr int kStartSilences = 3;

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

void reset_hvloader_table_state() {
    closing = kClosingNone;
    completed = false;
    start_loads = 0;
    start_refusals = 0;
    start_silences = 0;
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

// The receiver may be erasing from here until the communication time-out,
// which therefore starts afresh. It is tested at read time-outs, so the
// wait lasts 1267 ticks: START_LOAD's own time on the wire (15 ticks at
// 300 baud) is well inside the margin.
int StartDnload(int port, char*) {
    ++start_loads;
    ResetCommTimeout();
    SendCmd(port, "START_LOAD");
    _msg_window_s(kSendCmdFormat, "START_LOAD");
    _msg_window("Receiver is erasing the flash memory...");
    DispSendInfo();
    return LDS_START_SENT;
}

// A NAK answers the last START_LOAD: it was not taken, so asking again
// keeps at most one outstanding (see ResendMsg).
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

// START_LOAD without its READY. The receiver is erasing (deaf, queuing
// what it hears, refusing it, or starting the erase over on a second
// START_LOAD), or it never heard START_LOAD, or its READY was lost or
// garbled. Nothing from outside tells an erase from a lost sentence: the
// receiver answers PRT in any state, so asking it proves nothing, and a
// query may itself be refused or queued by a busy receiver. So nothing goes
// out while it may still be erasing, that is, within the communication
// time-out of the last START_LOAD; only the receiver's own answer to that
// START_LOAD ends the wait early:
// - READY: the records start (ContinueDnload);
// - a NAK: it did not take it, START_LOAD again (NoDnload);
// - a garbled reply (its CRC fails) where READY was due: it has done with
//   START_LOAD, whichever reply it was, so START_LOAD again (StartAgain);
//   erasing once more is harmless, as no record has gone out yet.
// Silence, and any other reply (which starts the time-out afresh, as every
// line does), mean "still erasing". Once the time-out has passed without a
// word, START_LOAD went astray or its READY did: START_LOAD again, twice at
// most (StartUnanswered).
// This keeps the three rules of the start:
// 1. No record goes out unless the machine then waits in LDS_RECORD_SENT:
//    nothing here sends one; records are sent by ContinueDnload alone, on
//    READY.
// 2. A late READY starts the stream at the first data line: nothing here
//    reads the file.
// 3. No record is acknowledged and then erased: START_LOAD goes again only
//    once the receiver has dealt with the last one (answered it) or after
//    the longest an erase may take. A receiver answers in the order it
//    hears, so at most one START_LOAD is ever outstanding, and once READY
//    has come none is left to erase the flash under the records. A second
//    READY (a receiver that says it twice) is dropped by process_rcvr_msg
//    while the first record awaits its ACK, as the erase came before the
//    record was taken; after an ACK it ends the load as unexpected.
int StartAgain(int port, char* Str) {
    _msg_window("A garbled reply where READY was due: send START_LOAD again.");
    return StartDnload(port, Str);
}

int StartUnanswered(int port, char* Str) {
    if (++start_silences >= kStartSilences) {
        char why[64];
        std::snprintf(why, sizeof why, "START_LOAD: no reply within the time-out %d times",
                      start_silences);
        _msg_window(why);
        return -1;
    }
    _msg_window("No READY within the time-out: send START_LOAD again.");
    return StartDnload(port, Str);
}

void ResendMsg(int port, int CurrState, char* SuppDataStr) {
    switch (CurrState) {
        case LDS_RID_SENT:
            ResendRID(port, SuppDataStr);
            break;
        // Nothing while the receiver may be erasing (see StartAgain).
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
