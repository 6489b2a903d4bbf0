#pragma once
// State the loader control shares with the rest of the program.
#include <cstdint>
#include <cstdio>

constexpr int kExitMsgSize = 80;
constexpr int kSerialInBufSize = 1024;
constexpr int kSerialOutBufSize = 2048;

extern int portID;                  // the open COM port (1 to 4), negative if opening failed
extern std::uint32_t LdBaudRate;    // the rate the load runs at
extern char ExitMsg[kExitMsgSize];  // shown on the cleared screen at the end
extern std::FILE* fp;               // the open S-record file, for the exit path to close
extern long TotalLines;             // line count of the S-record file

// Ring-buffer storage handed to the serial driver at every open.
extern std::uint8_t SerialInBuf[kSerialInBufSize];
extern std::uint8_t SerialOutBuf[kSerialOutBufSize];

// Back to the start values. Does not close fp: whoever opened it closes it.
void reset_hvloader_globals_state();
