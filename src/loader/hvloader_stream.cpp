// Record streaming: the load records built from the S-record file, one per
// ACK; and the line count that the progress is measured against.
#include <bit>
#include <cstring>

#include "loader/disp.h"
#include "loader/hvloader.h"
#include "loader/hvloader_build.h"
#include "loader/hvloader_globals.h"
#include "loader/hvloader_lines.h"
#include "loader/parser_send.h"

SREC_FILE* pDnloadFile = nullptr;
long LineCnt = 0;
int display_flag = 0;
std::uint16_t DownloadArr[kDownloadWords] = {};
int DownloadByteCnt = 0;
int RecordCopies = 0;

// The record goes on the wire as DownloadArr lies in memory: low byte first.
static_assert(std::endian::native == std::endian::little);

namespace {
constexpr const char kSendCmdFormat[] = "\nPC: Send Cmd:  %s\r\n";
}  // namespace

void reset_hvloader_stream_state() {
    pDnloadFile = nullptr;  // the same file as fp, given back by whoever read it
    LineCnt = 0;
    display_flag = 0;
    std::memset(DownloadArr, 0, sizeof DownloadArr);
    DownloadByteCnt = 0;
    RecordCopies = 0;
    reset_hvloader_build_state();
}

// Counts whole lines, whatever their length; a last line without a line end
// counts too.
void _get_total_lines() {
    TotalLines = CountSRecLines(pDnloadFile);
    if (pDnloadFile != nullptr) pDnloadFile->Pos = 0;
}

int ContinueDnload(int port, char*) {
    if (display_flag == 0) {
        _load_status_show();
        display_flag = 1;
        _msg_window("\r\n LOADING....\n");
        _msg_window("Warning: Keep the Receiver on until the end of Program Loading.");
    }

    const int built = BuildLoadRecord();
    if (built == RECORD_BAD_LINE) {
        // Nothing is sent: the resend rule sends TERMINATE_LOAD once the
        // reply wait runs out.
        _closing_terminate();
        _msg_window("S-Record Decode Failed ...terminating load!\n");
        return LDS_TERMINATE_SENT;
    }
    if (built == RECORD_BUILT) {
        SendBinaryData(port, DownloadArr, DownloadByteCnt);
        RecordCopies = 1;
        _update_tape(static_cast<std::int32_t>(RecordProgress));
        return LDS_RECORD_SENT;
    }

    _msg_window("Ask Boot to calculate application checksum...");
    SendCmd(port, "CHKSUM");
    _msg_window_s(kSendCmdFormat, "CHKSUM");
    return LDS_CHKSUM_REQUESTED;
}

int ResendDnload(int port, char*) {
    _msg_window("Re-send Upload Data...");
    SendBinaryData(port, DownloadArr, DownloadByteCnt);
    ++RecordCopies;
    return LDS_RECORD_SENT;
}

namespace {

int TerminateLoad(int port, const char* why) {
    _closing_terminate();
    _msg_window(why);
    SendCmd(port, "TERMINATE_LOAD");
    _msg_window_s(kSendCmdFormat, "TERMINATE_LOAD");
    return LDS_TERMINATE_SENT;
}

}  // namespace

int RecReject(int port, char*) {
    return TerminateLoad(port, "Record Rejected... terminating load!");
}

int RecGiveUp(int port, char*) {
    return TerminateLoad(port, "Record not accepted... terminating load!");
}
