// Reading reply lines from the port and classifying them.
//
// Both line readers poll the receive ring buffer, the tick counters and the
// keyboard; when the ring buffer is empty they wait for the next interrupt
// (a received byte or a tick) instead of spinning.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "global/serial.h"
#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader_crc.h"
#include "loader/hvloader_errmsg.h"
#include "loader/parser.h"
#include "loader/timer.h"
#include "pc/dos.h"

namespace {

constexpr int kNoChar = -1;
constexpr int kEsc = 27;
constexpr int kCr = 13;
constexpr int kLf = 10;
constexpr std::uint32_t kLineTimeOut = 181;  // whole line for gets_serial
constexpr std::int16_t kCharGapTicks = 181;  // gap between characters in gets_message

const char kSentenceStart[] = "$PQND";
constexpr std::size_t kSentenceStartLen = sizeof kSentenceStart - 1;

// The next received byte, or kNoChar.
int NextChar(int port) {
    std::uint16_t c = getchar_serial(static_cast<std::int16_t>(port));
    return c == 0xFFFF ? kNoChar : static_cast<int>(c & 0xFF);
}

void PollEsc() {
    if (chk_abort()) EscAbort();
}

// A line of the reply checks: message window on the loader screen, a plain
// console line before it exists. `text` is shown as it stands.
void ParserMsg(int DspMode, const char* window_text, const char* console_text) {
    if (DspMode != 0)
        _msg_window(window_text);
    else
        pc::dos_printf("%s", console_text);
}

// Last occurrence of "$PQND" in s, or null.
char* FindLastSentenceStart(char* s) {
    std::size_t len = std::strlen(s);
    if (len < kSentenceStartLen) return nullptr;
    for (std::size_t i = len - kSentenceStartLen + 1; i-- > 0;)
        if (std::memcmp(s + i, kSentenceStart, kSentenceStartLen) == 0) return s + i;
    return nullptr;
}

void ShowChecksumMismatch(int DspMode) {
    ParserMsg(DspMode, "PC: Msg Rejected due to checksum mismatch",
              "PC: Msg Rejected due to checksum mismatch\n");
    ParserMsg(DspMode, "PC: Try to send the Msg again...\n", "PC: Try to send the Msg again...\n");
}

struct TokenCode {
    const char* token;
    int code;
    bool has_data;
};
// Compared in this order.
constexpr TokenCode kTokens[] = {
    {"ACK", RCVR_ACK, false},
    {"NAK", RCVR_NAK, false},
    {"HV_LDR", RCVR_LDR, true},
    {"READY", RCVR_READY, false},
    {"LOAD_RECORD_REJECT", RCVR_REC_REJECT, true},
    {"PRT", RCVR_PRT, true},
    {"RID", RCVR_RID, true},
    {"SID", RCVR_SID, true},
    {"CHKSUM", RCVR_CHKSUM, true},
};

bool IsTokenDelimiter(char c) {
    return c == ',' || c == '=';
}

}  // namespace

int RcvrErrKind = 0;

std::uint8_t chk_abort() {
    if (!pc::kbhit()) return 0;
    return pc::getch() == kEsc ? 1 : 0;
}

void EscAbort() {
    ExitStatus = EXIT_ESC;
    CleanExit(0);
    _error_msg("ESC pressed, program aborted!");
    pc::exit_program(ExitStatus);
}

// Reads one line ended by LF; CR is dropped. The 181 ticks run from the start
// of the read, so a line must be complete within about 9.9 s.
//
// At most MaxCnt - 1 characters are stored, so the NUL always fits a buffer of
// MaxCnt bytes. A line that fills them without its LF is not a reply: the
// result is 0 (no line), with the characters read so far in the buffer.
int gets_serial(int port, char* input_string, int MaxCnt) {
    if (MaxCnt < 1) return 0;
    ResetGetCharTimeout();
    int pos = 0;
    while (pos < MaxCnt - 1) {
        int c = NextChar(port);
        if (c == kLf) {
            input_string[pos] = '\0';
            return 1;
        }
        if (c == kNoChar || c == kCr) {
            if (IsGetCharTimeout(kLineTimeOut)) {
                ResetGetCharTimeout();
                input_string[pos] = '\0';
                return 0;
            }
        } else {
            input_string[pos++] = static_cast<char>(c);
        }
        PollEsc();
        if (c == kNoChar) pc::wait_for_interrupt();
    }
    input_string[pos] = '\0';
    return 0;
}

// Waits up to TimeOut ticks for FirstCh, dropping everything before it, then
// collects the line. The line ends at LF (when FirstCh is "$"), or after a gap
// of more than 181 ticks without a stored character; CR is dropped.
//
// MaxCnt is the size of the caller's buffer: FirstCh, at most MaxCnt - 2 more
// characters and the NUL. Callers pass 101 with their 101-byte line buffer, so
// a reply line holds at most 100 characters; collection stops there and the
// rest of an over-long line stays in the ring buffer (callers empty it before
// their next query). A buffer of fewer than 2 bytes takes no line (result 0).
int gets_message(int port, char* input_string, int MaxCnt, std::uint32_t TimeOut, char FirstCh) {
    if (MaxCnt < 2) {
        if (MaxCnt == 1) input_string[0] = '\0';
        return 0;
    }
    const int first = static_cast<unsigned char>(FirstCh);
    ResetGetCharTimeout();
    for (;;) {
        int c = NextChar(port);
        if (c == first) break;
        if (IsGetCharTimeout(TimeOut)) {
            input_string[0] = '\0';
            return 0;
        }
        PollEsc();
        if (c == kNoChar) pc::wait_for_interrupt();
    }

    tictac = 0;
    input_string[0] = FirstCh;
    const int limit = MaxCnt - 2;
    int count = 0;
    while (count < limit) {
        int c = NextChar(port);
        if (c == kLf && FirstCh == '$') break;
        if (c != kNoChar && c != kCr) {
            tictac = 0;
            input_string[1 + count++] = static_cast<char>(c);
        }
        if (tictac > kCharGapTicks) break;
        PollEsc();
        if (c == kNoChar) pc::wait_for_interrupt();
    }
    input_string[1 + count] = '\0';
    return 1;
}

// Classifies one reply line, cutting it in place: the data text handed back
// lives in MsgStr. Anything before the last "$PQND" is ignored.
//
// A reply whose CRC cannot be confirmed (no "*", or no hex digits after it)
// is refused like a CRC mismatch, with the same two messages. A sentence with
// no token after its first field is refused with its own two messages.
int parse_rcvr_resp(char* MsgStr, char** pSuppData, int DspMode) {
    char* end = MsgStr + std::strlen(MsgStr);
    *pSuppData = end;  // the empty text

    RcvrErrKind = RCVR_ERR_NO_SENTENCE;
    char* body = FindLastSentenceStart(MsgStr);
    if (body == nullptr) return RCVR_ERR;
    RcvrErrKind = RCVR_ERR_CRC;

    char* star = std::strchr(body, '*');
    bool crc_ok = false;
    if (star != nullptr) {
        *star = '\0';
        const char* crc_text = star + 1;
        char* crc_end = nullptr;
        unsigned long received = std::strtoul(crc_text, &crc_end, 16);
        if (crc_end != crc_text) {
            std::uint16_t computed = ComputeChksum(body, static_cast<int>(star - body));
            crc_ok = static_cast<std::uint16_t>(received) == computed;
        }
    }
    if (!crc_ok) {
        ShowChecksumMismatch(DspMode);
        return RCVR_ERR;
    }
    RcvrErrKind = RCVR_ERR_UNKNOWN;

    // The first field (type) is not examined.
    char* token = std::strchr(body, ',');
    if (token != nullptr)
        while (IsTokenDelimiter(*token)) ++token;
    if (token == nullptr || *token == '\0') {
        ParserMsg(DspMode, "PC: Msg From Receiver carries no reply token",
                  "PC: Msg From Receiver carries no reply token\n");
        ParserMsg(DspMode, "PC: Try to send the Msg again...",
                  "PC: Try to send the Msg again...\n");
        return RCVR_ERR;
    }
    char* token_end = token;
    while (*token_end != '\0' && !IsTokenDelimiter(*token_end)) ++token_end;
    char* data = token_end;
    if (*token_end != '\0') {
        *token_end = '\0';
        data = token_end + 1;
    }

    for (const TokenCode& entry : kTokens) {
        if (std::strcmp(token, entry.token) == 0) {
            if (entry.has_data) *pSuppData = data;
            return entry.code;
        }
    }
    // The token is receiver data: an argument, never a format.
    _msg_window_s("Msg From Receiver Not Recognized--'%s'\r\n", token);
    _msg_window("PC: Try to send the Msg again...");
    return RCVR_ERR;
}
