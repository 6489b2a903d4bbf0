#pragma once
// The data file, read whole once at start-up and checked before anything
// changes the receiver: a file the load would stop in, or would load wrongly,
// is refused while the receiver still holds its working program. The load
// then streams the very bytes that were checked.
#include <cstddef>

#include "loader/hvloader_lines.h"

// Far above what 24-bit addresses hold as S-records, small enough to keep
// in memory.
constexpr std::size_t kMaxDataFileSize = 64u * 1024 * 1024;

constexpr int kFileFaultSize = 160;
// Why a data file is refused.
typedef struct fileFault {
    long Line;  // the line at fault; 0 for the file as a whole
    char Reason[kFileFaultSize];
} FILE_FAULT;

enum {
    DATA_FILE_READ = 1,
    DATA_FILE_CANT_OPEN = 0,  // Reason: the system's reason
    DATA_FILE_REFUSED = -1,   // not a regular file, too large, unreadable
};

// Reads FileName whole into DataFile, and points fp and pDnloadFile at it
// when read. Returns one of the DATA_FILE_ results, with `fault` filled
// unless read.
int ReadDataFile(const char* FileName, FILE_FAULT* fault);

// Reads `file` through as the load will and returns 1 when it would load
// as it stands, else 0 with `fault` filled: a NUL byte, a line too long or
// undecodable, text after the Ctrl-Z that ends the file, data past address
// 0xFFFFFF, an S5/S6 count that is not the
// number of data records before it, no data record or no data byte at all,
// the pad byte 00 of an odd S1 record falling on an address another line
// defines (the receiver would keep the 00), or the pad byte FF of an odd S2
// record falling on one an earlier line defines (a receiver that writes
// pages whole would keep the FF), or two lines giving one address two
// values (the receiver would keep one of them; the same value twice is
// taken). The file is left at its start. An accepted file without a
// termination record after its last data line is noted (Facts.NoTermRecord).
int CheckDataFile(SREC_FILE* file, FILE_FAULT* fault);
