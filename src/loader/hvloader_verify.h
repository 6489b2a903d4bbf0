#pragma once
// The application checksum the user expects, and the checksum query as a
// run of its own (for scripts).
#include <cstdint>

#include "global/cparser.h"

// The checksum expected after the load or the query, 0 to 0xFFFF; -1 (the
// default): none.
extern std::int32_t ExpectedChkSum;
// 1: after the start-up search the run queries the checksum as the checksum
// menu does, sending nothing that changes the receiver, instead of loading.
// 0 (the default): as usual.
extern int ChkSumQueryOnly;

// With an expected checksum, compares the one the boot loader reported last
// (Facts). Returns 1 when they are equal or none is expected. Otherwise the
// verdict, "Checksum mismatch: receiver 1a2b, expected 1a2c" or "No checksum
// reported, expected 1a2c", is shown in the message window and copied into
// Verdict, ExitStatus becomes EXIT_CHKSUM, and 0 is returned.
int CheckExpectedChkSum(char* Verdict, int VerdictSize);

// The query run: the checksum menu's box and exchange, hvld.rec, and the
// closing message "Application Checksum: 1a2b" ("NO CHKSUM" from a boot
// loader that cannot compute it; the verdict under it when it differs from
// the one expected). Ends the program: status 0, 3 for a checksum other than
// the one expected or none at all when one is expected, as after a load, 1
// after the communication time-out.
[[noreturn]] void ChkSumQueryRun(CONFIG_PARAMS* Config);

void reset_hvloader_verify_state();
