#pragma once
// State the loader control shares with the rest of the program.
#include <cstdint>

#include "loader/hvloader_lines.h"

constexpr int kExitMsgSize = 80;
constexpr int kSerialInBufSize = 1024;
constexpr int kSerialOutBufSize = 2048;

extern int portID;                  // the open COM port (1 to 4), negative if opening failed
extern std::uint32_t LdBaudRate;    // the rate the load runs at
extern char ExitMsg[kExitMsgSize];  // shown on the cleared screen at the end
extern SREC_FILE DataFile;          // the S-record file, read whole at start-up
extern SREC_FILE* fp;               // &DataFile once read, for the exit path to give back
extern long TotalLines;             // line count of the S-record file

// Ring-buffer storage handed to the serial driver at every open.
extern std::uint8_t SerialInBuf[kSerialInBufSize];
extern std::uint8_t SerialOutBuf[kSerialOutBufSize];

// Back to the start values. Does not give back the file's memory: whoever
// read it does.
void reset_hvloader_globals_state();
