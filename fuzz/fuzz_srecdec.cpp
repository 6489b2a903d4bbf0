// srdDecodeRec on one arbitrary line. Beyond memory safety: the status is
// one of the declared ones, a decoded record stays within its limits, and a
// valid record made of hexadecimal digit pairs carries exactly the address
// and data bytes that its digits spell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "global/srecdec.h"

namespace {

// Longer than any line the loader passes (515), so the long-line path runs too.
constexpr std::size_t kMaxLine = 600;

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool AllHexPairs(const char* line, std::size_t len) {
    if (len < 4 || (len % 2) != 0) return false;
    for (std::size_t i = 2; i < len; ++i)
        if (Hex(line[i]) < 0) return false;
    return true;
}

unsigned Byte(const char* p) {
    return static_cast<unsigned>(Hex(p[0]) * 16 + Hex(p[1]));
}

void Check(bool ok) {
    if (!ok) std::abort();
}

// Digits of the address field by record type.
std::size_t AddrDigits(char type) {
    if (type == '2' || type == '6' || type == '8') return 6;
    if (type == '7') return 8;
    return 4;
}

// The record as its digit pairs spell it: count, address, data, checksum.
void CheckAgainstDigits(const char* line, std::size_t len, const SRD_RET& ret) {
    const char type = line[1];
    const std::size_t addr_digits = AddrDigits(type);
    if (len < 4 + addr_digits + 2) return;  // no room for address and checksum: no promise
    const int addr_bytes = static_cast<int>(addr_digits / 2);
    std::uint32_t field = 0;
    for (int i = 0; i < addr_bytes; ++i) field = field << 8 | Byte(line + 4 + 2 * i);
    if (type == '7' || type == '8' || type == '9') {
        Check(ret.RecType == SRDR_TERM && ret.Record.Term.JmpAddr == field);
        return;
    }
    if (type == '5' || type == '6') {
        Check(ret.RecType == SRDR_COUNT && ret.Record.Count.RecCount == field);
        return;
    }
    const std::size_t pairs = (len - 2) / 2;  // count byte included
    Check(ret.RecType == SRDR_DATA);
    Check(ret.Record.Data.LoadAddr == field);
    const long long data_bytes = static_cast<long long>(pairs) - 2 - addr_bytes;
    if (data_bytes < 0) return;  // too short for its address: no words promised
    const SRD_DATA_REC& d = ret.Record.Data;
    Check(d.WordCnt == (data_bytes + 1) / 2);
    Check(d.ByteCnt == data_bytes);
    Check(d.PadByte == (type == '1' ? 0x00 : 0xFF));
    const char* data = line + 4 + 2 * addr_bytes;
    for (long long i = 0; i < data_bytes; ++i) {
        const std::uint16_t word = d.DataArr[i / 2];
        const unsigned got = (i % 2) == 0 ? word >> 8 : word & 0xFFu;
        Check(got == Byte(data + 2 * i));
    }
    if ((data_bytes % 2) != 0) {
        const unsigned pad = type == '1' ? 0x00 : 0xFF;
        Check((d.DataArr[d.WordCnt - 1] & 0xFFu) == pad);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxLine) size = kMaxLine;
    char line[kMaxLine + 1];
    std::memcpy(line, data, size);
    line[size] = '\0';
    const std::size_t len = std::strlen(line);

    SRD_RET ret;
    std::memset(&ret, 0xA5, sizeof ret);
    const SRD_STATUS_TYPE status = srdDecodeRec(line, &ret);

    Check(status == SRDS_IGNORED || status == SRDS_OK || status == SRDS_BAD_CHKSUM ||
          status == SRDS_BAD_COUNT || status == SRDS_NOT_SREC || status == SRDS_UNSUPPORTED_TYPE ||
          status == SRDS_BAD_TYPE);
    if (status == SRDS_BAD_CHKSUM || status == SRDS_BAD_COUNT || status == SRDS_OK) {
        if (ret.RecType == SRDR_DATA) {
            Check(ret.Record.Data.WordCnt >= 0 && ret.Record.Data.WordCnt <= SRD_MAX_WORDS);
            // The bytes fit the words: an odd count has its pad in the last one.
            Check(ret.Record.Data.ByteCnt >= 0 &&
                  (ret.Record.Data.ByteCnt + 1) / 2 == ret.Record.Data.WordCnt);
            Check(ret.Record.Data.LoadAddr <= 0xFFFFFFu);
        } else if (ret.RecType == SRDR_TERM) {
            Check(line[1] == '7' ||
                  ret.Record.Term.JmpAddr <= (line[1] == '9' ? 0xFFFFu : 0xFFFFFFu));
        } else {
            Check(ret.RecType == SRDR_COUNT &&
                  ret.Record.Count.RecCount <= (line[1] == '5' ? 0xFFFFu : 0xFFFFFFu));
        }
    }
    if (status == SRDS_OK) {
        Check(line[0] == 'S' && std::strchr("1256789", line[1]) != nullptr);
        if (AllHexPairs(line, len)) CheckAgainstDigits(line, len, ret);
    }
    if (status == SRDS_IGNORED) Check(ret.RecType == SRDR_IGN_OR_ERR);
    return 0;
}
