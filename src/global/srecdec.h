#pragma once
// S-record decoder: turns one S-record line (NUL-terminated, no line end)
// into a data record (load address and 16-bit data words), a termination
// record (start address), or an ignored header record, after checking the
// line's byte count and checksum. Pure: no state, no allocation, no platform
// calls; every result goes into the caller's SRD_RET.
#include <cstdint>

typedef int16_t SRD_STATUS_TYPE;

inline constexpr SRD_STATUS_TYPE SRDS_IGNORED = 1;            // header (S0), not validated
inline constexpr SRD_STATUS_TYPE SRDS_OK = 0;                 // S1, S2 or S9 decoded and valid
inline constexpr SRD_STATUS_TYPE SRDS_BAD_CHKSUM = -2;        // checksum wrong
inline constexpr SRD_STATUS_TYPE SRDS_BAD_COUNT = -3;         // count byte does not fit the length
inline constexpr SRD_STATUS_TYPE SRDS_NOT_SREC = -4;          // line does not begin with "S"
inline constexpr SRD_STATUS_TYPE SRDS_UNSUPPORTED_TYPE = -5;  // S3 or S7 (32-bit addresses)
inline constexpr SRD_STATUS_TYPE SRDS_BAD_TYPE = -6;          // any other type character

// Character positions of the fields within one line, filled anew per line.
typedef struct srdRecIdx {
    int16_t RecTypeIdx;
    int16_t CntIdx;
    int16_t AddrIdx;
    int16_t DataStartIdx;  // types 1 and 2 only
    int16_t ChkSumIdx;     // never set
} SRD_REC_IDX;

enum srdRecType : int16_t {
    SRDR_IGN_OR_ERR = 0,
    SRDR_DATA = 1,
    SRDR_TERM = 2,
};

inline constexpr int SRD_MAX_WORDS = 126;

typedef struct srdDataRec {
    // The address as a plain number: bits 16-31 are the high word, bits 0-15
    // the low word (see srdAddrHighWord/srdAddrLowWord). Bits 24-31 are 0.
    uint32_t LoadAddr;
    int16_t WordCnt;  // valid words in DataArr, 0 to SRD_MAX_WORDS
    // Word i holds data bytes 2i (high half) and 2i+1 (low half). An odd last
    // byte is followed by the pad byte: 0x00 for S1, 0xFF for S2.
    uint16_t DataArr[SRD_MAX_WORDS];
} SRD_DATA_REC;

typedef struct srdTermRec {
    uint32_t JmpAddr;  // the 16-bit start address; high word 0
} SRD_TERM_REC;

typedef union srdRec {
    SRD_DATA_REC Data;
    SRD_TERM_REC Term;
} SRD_REC;

typedef struct srdRet {
    srdRecType RecType;  // tells which member of Record is valid
    SRD_REC Record;
} SRD_RET;

// The two 16-bit halves of LoadAddr or JmpAddr, as a load record sends them
// (high word first).
inline uint16_t srdAddrHighWord(uint32_t Addr) {
    return static_cast<uint16_t>(Addr >> 16);
}
inline uint16_t srdAddrLowWord(uint32_t Addr) {
    return static_cast<uint16_t>(Addr & 0xFFFFu);
}

// Decodes pSRecStr into *pReturnStruct. Non-negative results are success.
// After -4, -5 or -6 *pReturnStruct is untouched; after -2 or -3 it has been
// filled but must not be used. After 1 only RecType is written.
SRD_STATUS_TYPE srdDecodeRec(const char* pSRecStr, SRD_RET* pReturnStruct);
