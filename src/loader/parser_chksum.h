#pragma once
// The menu's query of the application checksum in the receiver's boot loader.
#include <cstdint>

#include "global/cparser.h"

// Asks the boot loader to calculate the checksum ("$PQNDS,CHKSUM"), queries
// it ("$PQNDQ,CHKSUM") and shows it at (start_col + 23, start_line), with
// its progress on the two rows below the label; "NO CHKSUM" there when the
// boot loader says it cannot compute it. Only Config->CommPort is used.
// Returns 0 once the checksum (or "NO CHKSUM") was shown, 27 after a
// communication time-out (or 20 unusable replies) once the user has pressed
// ESC.
int ProcQueryAppChkSum(std::uint8_t start_line, std::uint8_t start_col, CONFIG_PARAMS* Config);

// The exchange alone, no key awaited: 0 once the checksum or "NO CHKSUM"
// was shown (noted in Facts either way), -1 after the communication time-out, with
// "Communication Timeout." shown, or after 20 replies in a row that neither
// acknowledge nor carry the checksum, with "No usable reply 20 times.".
int AppChkSumExchange(std::uint8_t start_line, std::uint8_t start_col, CONFIG_PARAMS* Config);

// The checksum in a CHKSUM reply's data text: its first four characters as
// a hexadecimal number. 1 with *value set, 0 when the text does not begin
// with a hex digit (empty or not hexadecimal: no value).
int ReadAppChkSum(const char* DataStr, std::uint16_t* value);

// The boot loader cannot compute the checksum (LOAD_RECORD_REJECT to the
// calculation request or the query): noted, "NO CHKSUM" shown at (col, row)
// and the warning added to the message window. The load's exchange and the
// query's end alike there.
void ShowNoAppChkSum(std::uint16_t row, std::uint16_t col);

// Reads keys until ESC. The second half of an extended key is read with its
// first, so a scan code is never taken for ESC.
void WaitForEscKey();
