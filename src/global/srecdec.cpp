#include "global/srecdec.h"

#include <cstddef>
#include <cstring>

// Choices where a line is not a well-formed S-record:
// - A hex conversion stops at the first character that is not a hex digit and
//   keeps the digits read so far ("5G" is 5, "G5" is 0). The validation then
//   rejects any line with such a character from the count byte on as a bad
//   checksum (after the count test), so a stray character can never make a
//   line pass by accident; lines made of hex digits are unaffected.
// - The number of data bytes taken from the line's length is held to 0..252:
//   a line too short for its address carries no words, and an over-long line
//   (which always fails the count test) never fills more than DataArr holds.
// - A field that would start past the end of a short line reads as empty
//   text, so no conversion looks beyond the terminator.

// The value of each character as a hex digit; kNotHex for the others. Every
// digit of every line goes through here twice (decode, then checksum).
constexpr uint8_t kNotHex = 0xFF;
constexpr struct HexTable {
    uint8_t value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c) value[c] = kNotHex;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
    }
} kHex;

static uint8_t srdHexDigit(char c) {
    return kHex.value[static_cast<unsigned char>(c)];
}

// Reads up to Digits hex digits, most significant first; the terminator is
// not a hex digit, so the text's end stops it too.
static uint32_t srdASCIIToBin(const char* pAscii, int Digits) {
    uint32_t value = 0;
    for (int i = 0; i < Digits; ++i) {
        const uint8_t digit = srdHexDigit(pAscii[i]);
        if (digit == kNotHex) break;
        value = value << 4 | digit;
    }
    return value;
}

static uint8_t srdASCII2BinByte(const char* pAscii) {
    return static_cast<uint8_t>(srdASCIIToBin(pAscii, 2));
}

static uint16_t srdASCII2BinWord(const char* pAscii) {
    return static_cast<uint16_t>(srdASCIIToBin(pAscii, 4));
}

static uint32_t srdASCII4CharToBinWord(const char* pAscii) {
    return srdASCIIToBin(pAscii, 4);
}

static uint32_t srdASCII6CharToBinWord(const char* pAscii) {
    return srdASCIIToBin(pAscii, 6);
}

static uint32_t srdASCII8CharToBinWord(const char* pAscii) {
    return srdASCIIToBin(pAscii, 8);
}

static const char* srdFieldAt(const char* pSRecStr, size_t Len, int16_t Idx) {
    return static_cast<size_t>(Idx) <= Len ? pSRecStr + Idx : "";
}

// The address field of a record with no data (termination and count), of
// 4, 6 or 8 digits.
static uint32_t srdAddrField(const char* pSRecStr, const SRD_REC_IDX* pIdxStruct, int Digits) {
    const char* pAddr = srdFieldAt(pSRecStr, std::strlen(pSRecStr), pIdxStruct->AddrIdx);
    if (Digits == 4) return srdASCII4CharToBinWord(pAddr);
    if (Digits == 6) return srdASCII6CharToBinWord(pAddr);
    return srdASCII8CharToBinWord(pAddr);
}

static int16_t srdIdxRec(const char* pSRecStr, SRD_REC_IDX* pIdxStruct) {
    if (pSRecStr[0] != 'S') return SRDS_NOT_SREC;
    pIdxStruct->RecTypeIdx = 1;
    pIdxStruct->CntIdx = 2;
    pIdxStruct->AddrIdx = static_cast<int16_t>(pIdxStruct->CntIdx + 2);
    return 0;
}

// S1 and S2 differ only in the address width and the byte that pads an odd
// last data byte.
static int16_t srdProcessData(const char* pSRecStr, SRD_REC_IDX* pIdxStruct, SRD_RET* pReturnStruct,
                              int AddrDigits, uint8_t PadByte) {
    const size_t len = std::strlen(pSRecStr);
    SRD_DATA_REC* pData = &pReturnStruct->Record.Data;

    pReturnStruct->RecType = SRDR_DATA;
    const char* pAddr = srdFieldAt(pSRecStr, len, pIdxStruct->AddrIdx);
    pData->LoadAddr =
        AddrDigits == 4 ? srdASCII4CharToBinWord(pAddr) : srdASCII6CharToBinWord(pAddr);

    // Data bytes lie between the address and the two checksum digits; the
    // count byte is cross-checked against the length by the validation.
    const long long fixedChars = pIdxStruct->AddrIdx + AddrDigits + 2;
    long long n = (static_cast<long long>(len) - fixedChars) / 2;
    constexpr long long kMaxBytes = 2LL * SRD_MAX_WORDS;
    if (n < 0) n = 0;
    if (n > kMaxBytes) n = kMaxBytes;
    const bool odd = (n % 2) != 0;
    pData->ByteCnt = static_cast<int16_t>(n);
    pData->PadByte = PadByte;
    if (odd) ++n;
    const int16_t words = static_cast<int16_t>(n / 2);

    pIdxStruct->DataStartIdx = static_cast<int16_t>(pIdxStruct->AddrIdx + AddrDigits);
    const char* pWord = pSRecStr + pIdxStruct->DataStartIdx;
    for (int16_t i = 0; i < words; ++i, pWord += 4) pData->DataArr[i] = srdASCII2BinWord(pWord);
    // An odd last word was read as the last data byte followed by the checksum.
    if (odd)
        pData->DataArr[words - 1] =
            static_cast<uint16_t>((pData->DataArr[words - 1] & 0xFF00u) | PadByte);
    pData->WordCnt = words;
    return 0;
}

static int16_t srdProcessS1(const char* pSRecStr, SRD_REC_IDX* pIdxStruct, SRD_RET* pReturnStruct) {
    return srdProcessData(pSRecStr, pIdxStruct, pReturnStruct, 4, 0x00);
}

static int16_t srdProcessS2(const char* pSRecStr, SRD_REC_IDX* pIdxStruct, SRD_RET* pReturnStruct) {
    return srdProcessData(pSRecStr, pIdxStruct, pReturnStruct, 6, 0xFF);
}

// S9, S8 and S7 differ only in the width of the start address.
static int16_t srdProcessTerm(const char* pSRecStr, SRD_REC_IDX* pIdxStruct, SRD_RET* pReturnStruct,
                              int AddrDigits) {
    pReturnStruct->RecType = SRDR_TERM;
    pReturnStruct->Record.Term.JmpAddr = srdAddrField(pSRecStr, pIdxStruct, AddrDigits);
    return 0;
}

static int16_t srdProcessS9(const char* pSRecStr, SRD_REC_IDX* pIdxStruct, SRD_RET* pReturnStruct) {
    return srdProcessTerm(pSRecStr, pIdxStruct, pReturnStruct, 4);
}

// S5 and S6: the count of data records before them, in the address field.
static int16_t srdProcessCount(const char* pSRecStr, SRD_REC_IDX* pIdxStruct,
                               SRD_RET* pReturnStruct, int CountDigits) {
    pReturnStruct->RecType = SRDR_COUNT;
    pReturnStruct->Record.Count.RecCount = srdAddrField(pSRecStr, pIdxStruct, CountDigits);
    return 0;
}

static int16_t srdTransRec(const char* pSRecStr, SRD_REC_IDX* pIdxStruct, SRD_RET* pReturnStruct,
                           uint8_t* pRecByteCnt) {
    int16_t result;
    switch (pSRecStr[pIdxStruct->RecTypeIdx]) {
        case '0':
            // Header: accepted as it stands, whatever its count and checksum.
            pReturnStruct->RecType = SRDR_IGN_OR_ERR;
            return SRDS_IGNORED;
        case '1':
            result = srdProcessS1(pSRecStr, pIdxStruct, pReturnStruct);
            break;
        case '2':
            result = srdProcessS2(pSRecStr, pIdxStruct, pReturnStruct);
            break;
        case '9':
            result = srdProcessS9(pSRecStr, pIdxStruct, pReturnStruct);
            break;
        case '8':
            result = srdProcessTerm(pSRecStr, pIdxStruct, pReturnStruct, 6);
            break;
        case '7':
            result = srdProcessTerm(pSRecStr, pIdxStruct, pReturnStruct, 8);
            break;
        case '5':
            result = srdProcessCount(pSRecStr, pIdxStruct, pReturnStruct, 4);
            break;
        case '6':
            result = srdProcessCount(pSRecStr, pIdxStruct, pReturnStruct, 6);
            break;
        case '3':
            return SRDS_UNSUPPORTED_TYPE;
        default:
            return SRDS_BAD_TYPE;
    }
    // Characters 0 and 1 are not the terminator, so the count field starts
    // within the text.
    *pRecByteCnt = srdASCII2BinByte(pSRecStr + pIdxStruct->CntIdx);
    return result;
}

// Walks the pairs from the count byte to the end: a valid line has count + 1
// of them and their byte sum is 0xFF modulo 256.
static int16_t srdValidateRecord(const char* pSRecStr, uint8_t RecByteCnt) {
    uint8_t sum = 0;
    long long pairs = 0;
    bool allHex = true;
    const char* p = pSRecStr + 2;
    // Pairs of two hex digits, nearly every line's all: summed without the
    // tests below. The first character that is not a digit (the terminator
    // included) hands over to them.
    for (;; p += 2) {
        const uint8_t high = srdHexDigit(p[0]);
        if (high == kNotHex) break;
        const uint8_t low = srdHexDigit(p[1]);
        if (low == kNotHex) break;
        sum = static_cast<uint8_t>(sum + (high << 4 | low));
        ++pairs;
    }
    for (; *p != '\0'; p += 2) {
        const bool single = p[1] == '\0';  // a lone last digit is a pair of its own
        const uint8_t high = srdHexDigit(p[0]);
        const uint8_t low = single ? kNotHex : srdHexDigit(p[1]);
        if (high != kNotHex && low != kNotHex) {
            sum = static_cast<uint8_t>(sum + (high << 4 | low));
        } else {
            allHex = allHex && high != kNotHex && single;
            sum = static_cast<uint8_t>(sum + srdASCII2BinByte(p));
        }
        ++pairs;
        if (single) break;
    }
    if (pairs - 1 != RecByteCnt) return SRDS_BAD_COUNT;
    if (!allHex || sum != 0xFF) return SRDS_BAD_CHKSUM;
    return SRDS_OK;
}

SRD_STATUS_TYPE srdDecodeRec(const char* pSRecStr, SRD_RET* pReturnStruct) {
    SRD_REC_IDX idx{};
    uint8_t recByteCnt = 0;
    SRD_STATUS_TYPE result = srdIdxRec(pSRecStr, &idx);
    if (result == 0) result = srdTransRec(pSRecStr, &idx, pReturnStruct, &recByteCnt);
    if (result == 0) result = srdValidateRecord(pSRecStr, recByteCnt);
    return result;
}
