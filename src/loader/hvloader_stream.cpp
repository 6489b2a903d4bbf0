// Record streaming: the S-record file, line by line, into load records, one
// per ACK; and the line count that the progress is measured against.
#include <bit>
#include <cstring>

#include "global/srecdec.h"
#include "loader/disp.h"
#include "loader/hvloader.h"
#include "loader/hvloader_crc.h"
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

constexpr int kFileStrSize = kSRecLineSize;
constexpr const char kSendCmdFormat[] = "\nPC: Send Cmd:  %s\r\n";

// Reads the next line into FileStr without its line end, by the rule the
// start-up check reads the file with. 0 at end of file; -1 for a piece that
// is not a whole line, 1 for a line.
int ReadLine(char* FileStr) {
    const int got = ReadSRecLine(pDnloadFile, FileStr, kFileStrSize);
    if (got != SREC_LINE_END) ++LineCnt;
    return got;
}

}  // namespace

void reset_hvloader_stream_state() {
    pDnloadFile = nullptr;  // the same file as fp, given back by whoever read it
    LineCnt = 0;
    display_flag = 0;
    std::memset(DownloadArr, 0, sizeof DownloadArr);
    DownloadByteCnt = 0;
    RecordCopies = 0;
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

    char FileStr[kFileStrSize];
    SRD_RET ReturnStruct;
    for (;;) {
        const int line = ReadLine(FileStr);
        if (line == 0) break;
        const int retval = line < 0 ? -1 : srdDecodeRec(FileStr, &ReturnStruct);
        if (retval < 0) {
            // Nothing is sent: the resend rule sends TERMINATE_LOAD once the
            // reply wait runs out.
            _closing_terminate();
            _msg_window("S-Record Decode Failed ...terminating load!\n");
            return LDS_TERMINATE_SENT;
        }
        if (ReturnStruct.RecType != SRDR_DATA) continue;  // header or termination line

        const SRD_DATA_REC& Data = ReturnStruct.Record.Data;
        DownloadArr[0] = srdAddrHighWord(Data.LoadAddr);
        DownloadArr[1] = srdAddrLowWord(Data.LoadAddr);
        int words = Data.WordCnt;
        if (words < 0) words = 0;
        if (words > SRD_MAX_WORDS) words = SRD_MAX_WORDS;
        for (int cnt = 0; cnt < words; ++cnt) DownloadArr[2 + cnt] = ByteSwap(Data.DataArr[cnt]);
        DownloadByteCnt = 2 * (words + 2);
        SendBinaryData(port, DownloadArr, DownloadByteCnt);
        RecordCopies = 1;
        _update_tape(static_cast<std::int32_t>(LineCnt));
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
