// The application checksum query of the main menu: a two-phase exchange of
// its own (calculate, then query), drawn inside the checksum menu's box.
#include "loader/parser_chksum.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "global/serial.h"
#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvloader_facts.h"
#include "loader/parser.h"
#include "loader/parser_send.h"
#include "loader/timer.h"
#include "pc/dos.h"

namespace {

constexpr int kChkSumDigits = 4;
constexpr std::uint16_t kChkSumAttr = 0x1F;
constexpr std::uint16_t kStatusCol = 16;
constexpr std::uint16_t kKeyNoteRow = 16;
constexpr int kEsc = 27;
// Replies in a row that neither acknowledge, carry the checksum nor say it
// cannot be computed, after which the query gives up as on a communication
// time-out.
constexpr int kUnusableLimit = 20;

const char key_note[] = "                  <ESC = Back to Main Menu>  ";

// The reply messages of the line checks go to the message window, which
// narrows the output window; the box is drawn on the whole screen.
void WholeScreen() {
    pc::window(1, 1, 80, 25);
}

void BlankStatusRows(std::uint8_t start_line) {
    WholeScreen();
    dsp_line(blank_line, start_line + 2, kStatusCol, color_4);
    dsp_line(blank_line, start_line + 3, kStatusCol, color_4);
}

void SendPhaseSentence(int port, int Phase) {
    if (Phase == LDS_CHKSUM_REQUESTED)
        SendCmd(port, "CHKSUM");
    else
        SendQueryAppChkSumRequest(port);
}

void FlushRxTx(int port) {
    flush_tx_serial_buffer(static_cast<std::int16_t>(port));
    flush_rx_serial_buffer(static_cast<std::int16_t>(port));
}

// The exchange gives up, saying why.
int GiveUp(std::uint8_t start_line, std::uint8_t start_col, const char* why) {
    BlankStatusRows(start_line);
    dsp_line(why, start_line + 2, start_col, color_11);
    return -1;
}

}  // namespace

void WaitForEscKey() {
    for (;;) {
        const int key = pc::getch();
        if (key == kEsc) return;
        if (key == 0) pc::getch();
    }
}

int ReadAppChkSum(const char* DataStr, std::uint16_t* value) {
    char field[kChkSumDigits + 1] = {};
    if (DataStr != nullptr) {
        const std::size_t len = std::strlen(DataStr);
        std::memcpy(field, DataStr, len < kChkSumDigits ? len : kChkSumDigits);
    }
    // Checked first: "%x" alone would skip blanks and take a "0x" prefix.
    if (!std::isxdigit(static_cast<unsigned char>(field[0]))) return 0;
    unsigned int read = 0;
    if (std::sscanf(field, "%4x", &read) != 1) return 0;
    *value = static_cast<std::uint16_t>(read);
    return 1;
}

void ShowNoAppChkSum(std::uint16_t row, std::uint16_t col) {
    _note_chksum_refused();
    dsp_data("NO CHKSUM", row, col, kChkSumAttr, "%s");
    _msg_window("WARNING: Boot can not process application checksum request");
}

int AppChkSumExchange(std::uint8_t start_line, std::uint8_t start_col, CONFIG_PARAMS* Config) {
    const int port = Config->CommPort;
    char line[kReplyLineSize];
    std::memset(line, 0, sizeof line);
    int waitflag = 0;
    int unusable = 0;

    int Phase = LDS_CHKSUM_REQUESTED;
    _note_chksum(0, 0);  // until this exchange brings one
    SendCmd(port, "CHKSUM");
    WholeScreen();
    dsp_line("Ask Boot to calculate application checksum.", start_line + 2, 19, color_11);
    dsp_line("Please wait ...", start_line + 3, start_col + 6, color_11);

    for (;;) {
        if (gets_serial(port, line, kReplyLineSize)) {
            ResetCommTimeout();
            char* data = nullptr;
            const int code = parse_rcvr_resp(line, &data, 1);
            // An ACK moves the exchange on once: to the query it is a late
            // answer to a request sent again, or a receiver that ACKs
            // whatever it hears, and it must not hold the exchange for ever.
            const bool moves_on = (code == RCVR_ACK && Phase == LDS_CHKSUM_REQUESTED) ||
                                  code == RCVR_CHKSUM || code == RCVR_REC_REJECT;
            if (!moves_on && ++unusable >= kUnusableLimit)
                return GiveUp(start_line, start_col, "No usable reply 20 times.");
            if (code == RCVR_ERR) {
                FlushRxTx(port);
                BlankStatusRows(start_line);
                dsp_line("Unexpected message. Resend message.", start_line + 2, 23, color_11);
                SendPhaseSentence(port, Phase);
            } else if (moves_on && code == RCVR_ACK) {
                unusable = 0;
                Phase = LDS_CHKSUM_QUERIED;
            } else if (code == RCVR_CHKSUM) {
                BlankStatusRows(start_line);
                std::uint16_t usAppChkSum = 0;
                // A reply without a value shows "????" where the value goes.
                if (ReadAppChkSum(data, &usAppChkSum)) {
                    _note_chksum(1, usAppChkSum);
                    dsp_data(usAppChkSum, start_line, start_col + 23, kChkSumAttr, "%4x");
                } else {
                    _note_chksum(0, 0);
                    dsp_data("????", start_line, start_col + 23, kChkSumAttr, "%s");
                }
                return 0;
            } else if (code == RCVR_REC_REJECT) {
                // As the load takes it: no checksum, and the exchange is over.
                BlankStatusRows(start_line);
                ShowNoAppChkSum(start_line, start_col + 23);
                return 0;
            }
            // NAK, READY and the rest: wait on.
            continue;
        }

        if (IsCommTimedOut()) return GiveUp(start_line, start_col, "Communication Timeout.");

        FlushRxTx(port);
        BlankStatusRows(start_line);
        dsp_line(waitflag == 1 ? "No response from receiver. Resend message +"
                               : "No response from receiver. Resend message -",
                 start_line + 2, 19, color_11);
        waitflag = !waitflag;
        if (Phase == LDS_CHKSUM_QUERIED) SendQueryAppChkSumRequest(port);
    }
}

int ProcQueryAppChkSum(std::uint8_t start_line, std::uint8_t start_col, CONFIG_PARAMS* Config) {
    if (AppChkSumExchange(start_line, start_col, Config) == 0) return 0;
    dsp_line(key_note, kKeyNoteRow, 18, color_11);
    dsp_line("ESC", kKeyNoteRow, 37, color_17);
    WaitForEscKey();
    return kEsc;
}
