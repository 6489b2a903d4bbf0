#pragma once
// Load states (the rows of the load state table) and reply codes (its
// columns, 0 to 5, and the codes that never reach it).

enum {
    LDS_IDLE = 0,
    LDS_RID_SENT = 1,
    LDS_START_SENT = 2,
    LDS_RECORD_SENT = 3,
    LDS_CHKSUM_REQUESTED = 4,
    LDS_CHKSUM_QUERIED = 5,
    LDS_COMPLETE_SENT = 6,
    LDS_TERMINATE_SENT = 7,
    LDS_EXIT = 8,
    LDS_STATE_COUNT = 9
};

enum {
    RCVR_ERR = -1,
    RCVR_ACK = 0,
    RCVR_NAK = 1,
    RCVR_LDR = 2,
    RCVR_READY = 3,
    RCVR_CHKSUM = 4,
    RCVR_REC_REJECT = 5,
    RCVR_EVENT_COUNT = 6,  // codes below this are events of the state table
    RCVR_PRT = 7,
    RCVR_RID = 8,
    RCVR_SID = 9
};

// A handler of the state table: the open port and the reply's data text;
// returns the next load state.
typedef int (*EVENT_DISPATCH_FUNCTION)(int port, char* Str);

// How a run ended, for its exit status. 0 only after a load whose
// LOAD_COMPLETE was acknowledged (or "Q" in the main menu).
enum {
    EXIT_OK = 0,
    EXIT_FAILED = 1,  // failed, refused, terminated or impossible load; fatal errors
    EXIT_ESC = 2,     // the user pressed ESC
    EXIT_CHKSUM = 3,  // the checksum differs from the one expected, or none was reported
    EXIT_USAGE = 255
};
