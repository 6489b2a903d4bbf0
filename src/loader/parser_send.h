#pragma once
// The sentences the PC sends to the receiver: "$PQND", type, fields, "*",
// the CRC as four uppercase hex digits, CR LF. Each sender queues the whole
// sentence on the port and returns 1, or 0 when it refused before sending
// anything.
#include <cstdint>

#include "global/cparser.h"

// The receiver's one-digit code for a rate (0 = 300 ... 9 = 115200); 5 for
// a rate it has no code for.
int GetBaudRateConstant(std::uint32_t BaudRate);

std::uint8_t SendRID(int port);
std::uint8_t SendPRT(int port);
std::uint8_t SendQueryAppChkSumRequest(int port);
// "$PQNDS,CHKSUM" for "CHKSUM", else "$PQNDHV," + MsgStr; refuses a name
// that would not fit the 100-character sentence body.
std::uint8_t SendCmd(int portID, const char* MsgStr);
// Hand-over to the boot loader / rate switch of the receiver's port, both at
// the baud code of LdBaudRate.
std::uint8_t SendFSH(int port, const CONFIG_PARAMS* Config);
std::uint8_t SendSPD(int port, const CONFIG_PARAMS* Config);
// A load record: "$PQNDLD," + count as "%03X" + "," + the raw bytes. Refuses
// a count above 1500 or below 1.
std::uint8_t SendBinaryData(int port, const void* MsgStr, int ByteCnt);
