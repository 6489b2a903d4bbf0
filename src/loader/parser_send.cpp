#include "loader/parser_send.h"

#include <cstdio>
#include <cstring>

#include "global/serial.h"
#include "loader/hvloader_crc.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"

namespace {

constexpr int kSentenceBufSize = 101;  // body of at most 100 characters + NUL
constexpr int kMaxBinaryBytes = 1500;
static_assert(kMaxBinaryBytes <= 0xFFF, "a record's count is sent in three hex digits");

struct BaudCode {
    std::uint32_t rate;
    int code;
};
constexpr BaudCode kBaudCodes[] = {{300, 0},  {600, 1},   {1200, 2},  {2400, 3},  {4800, 4},
                                   {9600, 5}, {19200, 6}, {38400, 7}, {57600, 8}, {115200, 9}};
constexpr int kUnknownRateCode = 5;

std::int16_t Port16(int port) {
    return static_cast<std::int16_t>(port);
}

// The lowest `digits` hex digits of value, upper case, at out. Every record
// sends two such numbers: written by hand, not through a printf.
void PutHexDigits(char* out, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 0xF];
}

// "*" CRC CR LF, as "*%04X\r\n" writes it.
void SendTrailer(int port, std::uint16_t crc) {
    char trailer[] = "*0000\r\n";
    PutHexDigits(trailer + 1, crc, 4);
    puts_serial(Port16(port), trailer);
}

std::uint8_t SendTextSentence(int port, const char* body) {
    puts_serial(Port16(port), body);
    SendTrailer(port, ComputeChksum(body, static_cast<int>(std::strlen(body))));
    return 1;
}

// Head and fields go out in two writes, the CRC carried from one to the next.
std::uint8_t SendSetWithFields(int port, const char* head, const char* fields) {
    std::uint16_t crc = ComputeChksum(head, static_cast<int>(std::strlen(head)));
    puts_serial(Port16(port), head);
    crc = ContinueComputeChksum(fields, static_cast<int>(std::strlen(fields)), crc);
    puts_serial(Port16(port), fields);
    SendTrailer(port, crc);
    return 1;
}

}  // namespace

int GetBaudRateConstant(std::uint32_t BaudRate) {
    for (const BaudCode& entry : kBaudCodes)
        if (entry.rate == BaudRate) return entry.code;
    return kUnknownRateCode;
}

std::uint8_t SendRID(int port) {
    return SendTextSentence(port, "$PQNDQ,RID");
}

std::uint8_t SendPRT(int port) {
    return SendTextSentence(port, "$PQNDQ,PRT");
}

std::uint8_t SendQueryAppChkSumRequest(int port) {
    return SendTextSentence(port, "$PQNDQ,CHKSUM");
}

std::uint8_t SendCmd(int portID, const char* MsgStr) {
    char sentence[kSentenceBufSize];
    int n = 0;
    if (std::strcmp(MsgStr, "CHKSUM") == 0)
        n = std::snprintf(sentence, sizeof sentence, "$PQNDS,CHKSUM");
    else
        n = std::snprintf(sentence, sizeof sentence, "$PQNDHV,%s", MsgStr);
    // A name that does not fit would go out cut off, as another command.
    if (n < 0 || n >= static_cast<int>(sizeof sentence)) return 0;
    if (std::strcmp(MsgStr, "START_LOAD") == 0) _note_rcvr_changed();  // it erases the flash
    return SendTextSentence(portID, sentence);
}

std::uint8_t SendFSH(int port, const CONFIG_PARAMS* Config) {
    char fields[kSentenceBufSize];
    std::snprintf(fields, sizeof fields, ",%d,%d", Config->RcvrPort,
                  GetBaudRateConstant(LdBaudRate));
    _note_rcvr_changed();
    return SendSetWithFields(port, "$PQNDS,FSH", fields);
}

std::uint8_t SendSPD(int port, const CONFIG_PARAMS* Config) {
    char fields[kSentenceBufSize];
    std::snprintf(fields, sizeof fields, ",%c,%d", 'A' + Config->RcvrPort,
                  GetBaudRateConstant(LdBaudRate));
    _note_rcvr_changed();
    return SendSetWithFields(port, "$PQNDS,SPD", fields);
}

std::uint8_t SendBinaryData(int port, const void* MsgStr, int ByteCnt) {
    // No record is shorter than its four address bytes; an empty one is a caller's fault.
    if (ByteCnt < 1 || ByteCnt > kMaxBinaryBytes) return 0;
    // "$PQNDLD,%03X,": the count has three digits, as at most 1500 (5DC) bytes go.
    char header[] = "$PQNDLD,000,";
    PutHexDigits(header + 8, static_cast<unsigned>(ByteCnt), 3);
    std::uint16_t crc = ComputeChksum(header, static_cast<int>(sizeof header - 1));
    crc = ContinueComputeChksum(MsgStr, ByteCnt, crc);

    puts_serial(Port16(port), header);
    const auto* data = static_cast<const std::uint8_t*>(MsgStr);
    for (int i = 0; i < ByteCnt; ++i) putchar_serial(Port16(port), data[i]);
    SendTrailer(port, crc);
    return 1;
}
