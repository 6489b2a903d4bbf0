#pragma once
// S-record decoder: turns one S-record line (NUL-terminated, no line end)
// into a data record (load address and 16-bit data words), a termination
// record (start address), a record count, or an ignored header record, after
// checking the line's byte count and checksum. Pure: no state, no
// allocation, no platform calls; every result goes into the caller's SRD_RET.
//
// Types: S0 header; S1 and S2 data (16- and 24-bit addresses); S5 and S6
// count of the data records before them (16 and 24 bits); S7, S8 and S9
// termination (32-, 24- and 16-bit start address). S3 data (32-bit
// addresses) cannot be loaded: load records carry 24-bit addresses.
#include <cstdint>

typedef int16_t SRD_STATUS_TYPE;

inline constexpr SRD_STATUS_TYPE SRDS_IGNORED = 1;            // header (S0), not validated
inline constexpr SRD_STATUS_TYPE SRDS_OK = 0;                 // S1, S2, S5-S9 decoded and valid
inline constexpr SRD_STATUS_TYPE SRDS_BAD_CHKSUM = -2;        // checksum wrong
inline constexpr SRD_STATUS_TYPE SRDS_BAD_COUNT = -3;         // count byte does not fit the length
inline constexpr SRD_STATUS_TYPE SRDS_NOT_SREC = -4;          // line does not begin with "S"
inline constexpr SRD_STATUS_TYPE SRDS_UNSUPPORTED_TYPE = -5;  // S3 (32-bit data addresses)
inline constexpr SRD_STATUS_TYPE SRDS_BAD_TYPE = -6;          // any other type character

// Character positions of the fields within one line, filled anew per line.
typedef struct srdRecIdx {
    int16_t RecTypeIdx;
    int16_t CntIdx;
    int16_t AddrIdx;
    int16_t DataStartIdx;  // types 1 and 2 only (the count of S5/S6 is read at AddrIdx)
    int16_t ChkSumIdx;     // never set
} SRD_REC_IDX;

enum srdRecType : int16_t {
    SRDR_IGN_OR_ERR = 0,
    SRDR_DATA = 1,
    SRDR_TERM = 2,
    SRDR_COUNT = 3,  // S5 or S6
};

inline constexpr int SRD_MAX_WORDS = 126;

typedef struct srdDataRec {
    // The address as a plain number: bits 16-31 are the high word, bits 0-15
    // the low word (see srdAddrHighWord/srdAddrLowWord). Bits 24-31 are 0.
    uint32_t LoadAddr;
    int16_t WordCnt;  // valid words in DataArr, 0 to SRD_MAX_WORDS
    int16_t ByteCnt;  // data bytes of the line, 0 to 2 * SRD_MAX_WORDS, the pad not counted
    uint8_t PadByte;  // what pads an odd last byte of this type, whether or not there is one
    // Word i holds data bytes 2i (high half) and 2i+1 (low half). An odd last
    // byte is followed by the pad byte: 0x00 for S1, 0xFF for S2.
    uint16_t DataArr[SRD_MAX_WORDS];
} SRD_DATA_REC;

typedef struct srdTermRec {
    uint32_t JmpAddr;  // the start address: 16 bits (S9), 24 (S8) or 32 (S7)
} SRD_TERM_REC;

typedef struct srdCountRec {
    uint32_t RecCount;  // data records before it: 16 bits (S5) or 24 (S6)
} SRD_COUNT_REC;

typedef union srdRec {
    SRD_DATA_REC Data;
    SRD_TERM_REC Term;
    SRD_COUNT_REC Count;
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
