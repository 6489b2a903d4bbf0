/*
 * Defines the state shared across the loader and puts it back to its start values.
 */
#include "loader/hvloader_globals.h"

#include <cstdio>
#include <cstring>

int portID = 0;
std::uint32_t LdBaudRate = 0;
char ExitMsg[kExitMsgSize] = "Done!";
SREC_FILE DataFile = {nullptr, 0, 0};
SREC_FILE* fp = nullptr;
long TotalLines = 0;
std::uint8_t SerialInBuf[kSerialInBufSize];
std::uint8_t SerialOutBuf[kSerialOutBufSize];

void reset_hvloader_globals_state() {
    portID = 0;
    LdBaudRate = 0;
    std::snprintf(ExitMsg, sizeof ExitMsg, "%s", "Done!");
    // The pointer to the file's text is dropped here, so its owner must give the memory back
    // before the reset.
    DataFile = {nullptr, 0, 0};
    fp = nullptr;
    TotalLines = 0;
    std::memset(SerialInBuf, 0, sizeof SerialInBuf);
    std::memset(SerialOutBuf, 0, sizeof SerialOutBuf);
}
