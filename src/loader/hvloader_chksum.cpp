// The checksum exchange after the last record: ask the boot loader to
// calculate, query the value, show it, and close with LOAD_COMPLETE.
#include <cstdio>

#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_facts.h"
#include "loader/parser_chksum.h"
#include "loader/parser_send.h"

namespace {

constexpr std::uint16_t kChkSumRow = 20;
// Screen column 57, in the output window the messages leave.
constexpr std::uint16_t kChkSumCol = 56;
constexpr std::uint16_t kChkSumAttr = 0x1F;
constexpr const char kSendCmdFormat[] = "\nPC: Send Cmd:  %s\r\n";

void SendLoadComplete(int port) {
    _closing_complete();
    SendCmd(port, "LOAD_COMPLETE");
    _msg_window_s(kSendCmdFormat, "LOAD_COMPLETE");
    _msg_window("Load Complete... Sending Cleanup Sequence.");
}

}  // namespace

int QueryAppChkSum(int port, char*) {
    _msg_window("Application checksum calculated. Query the result...");
    SendQueryAppChkSumRequest(port);
    return LDS_CHKSUM_QUERIED;
}

int ResendChkSum(int port, char*) {
    _msg_window("Re-send request for Boot to calculate application chkecksum...");
    SendCmd(port, "CHKSUM");
    _msg_window_s(kSendCmdFormat, "CHKSUM");
    return LDS_CHKSUM_REQUESTED;
}

int ResendQueryChkSum(int port, char*) {
    _msg_window("Re-send request to query the application chkecksum...");
    SendQueryAppChkSumRequest(port);
    return LDS_CHKSUM_QUERIED;
}

// The value field holds one to four hex digits. A field that is empty or
// does not begin with a hex digit carries no value: "????" is shown in its
// place, and the load is closed all the same.
int DisplayAppChkSum(int port, char* Str) {
    char RcvrMsgStr[101] = {};
    std::uint16_t usAppChkSum = 0;
    _msg_output_window();
    if (ReadAppChkSum(Str, &usAppChkSum)) {
        _note_chksum(1, usAppChkSum);
        dsp_data(usAppChkSum, kChkSumRow, kChkSumCol, kChkSumAttr, "%4x");
        std::snprintf(RcvrMsgStr, sizeof RcvrMsgStr, "%s %4x", "Application Checksum ",
                      static_cast<unsigned int>(usAppChkSum));
    } else {
        _note_chksum(0, 0);
        dsp_data("????", kChkSumRow, kChkSumCol, kChkSumAttr, "%s");
        std::snprintf(RcvrMsgStr, sizeof RcvrMsgStr, "%s %s", "Application Checksum ", "????");
    }
    _msg_window(RcvrMsgStr);

    SendLoadComplete(port);
    return LDS_COMPLETE_SENT;
}

int ChkSumReqReject(int port, char*) {
    _msg_output_window();
    ShowNoAppChkSum(kChkSumRow, kChkSumCol);
    SendLoadComplete(port);
    return LDS_COMPLETE_SENT;
}
