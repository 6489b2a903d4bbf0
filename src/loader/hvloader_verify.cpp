/*
 * Judges the checksum held in Facts against the one expected, and runs the query that needs no
 * load. ChkSumQueryRun words the outcome in ExitMsg from Facts, then lets CheckExpectedChkSum
 * judge the same Facts. The verdict comes back in a buffer, the status through the global
 * ExitStatus.
 */
#include "loader/hvloader_verify.h"

#include <cstdio>

#include "loader/disp.h"
#include "loader/hvld_men.h"
#include "loader/hvld_men_menus.h"
#include "loader/hvloader_errmsg.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "loader/hvloader_records.h"
#include "loader/ld_codes.h"
#include "pc/dos.h"

std::int32_t ExpectedChkSum = -1;
int ChkSumQueryOnly = 0;

int CheckExpectedChkSum(char* Verdict, int VerdictSize) {
    if (ExpectedChkSum < 0) return 1;
    const auto expected = static_cast<unsigned int>(ExpectedChkSum);
    char text[kExitMsgSize];
    // Tested before the value: 0 is a valid expected checksum, so a number in Facts that nobody
    // reported must not count as a match.
    if (!Facts.ChkSumKnown)
        std::snprintf(text, sizeof text, "No checksum reported, expected %04x", expected);
    else if (Facts.ChkSum != expected)
        std::snprintf(text, sizeof text, "Checksum mismatch: receiver %04x, expected %04x",
                      static_cast<unsigned int>(Facts.ChkSum), expected);
    else
        return 1;
    _msg_window(text);
    if (Verdict != nullptr && VerdictSize > 0) std::snprintf(Verdict, VerdictSize, "%s", text);
    ExitStatus = EXIT_CHKSUM;
    return 0;
}

void ChkSumQueryRun(CONFIG_PARAMS* Config) {
    PrepareMenuBox();
    // Stays empty unless the check fails, which is how the end of the run knows whether a second
    // line is due.
    char Verdict[kExitMsgSize] = {};
    if (CheckSumQuery(Config) != 0) {
        ExitStatus = EXIT_FAILED;
        std::snprintf(ExitMsg, sizeof ExitMsg, "%s",
                      "Can't communicate with the receiver... Program aborted!");
    } else {
        // Set before the check below, which may replace it with EXIT_CHKSUM; the other order would
        // lose a mismatch.
        ExitStatus = EXIT_OK;
        _note_completed();
        if (Facts.ChkSumKnown)
            std::snprintf(ExitMsg, sizeof ExitMsg, "Application Checksum: %04x",
                          static_cast<unsigned int>(Facts.ChkSum));
        else if (Facts.ChkSumRefused)
            std::snprintf(ExitMsg, sizeof ExitMsg, "%s", "Application Checksum: NO CHKSUM");
        else
            std::snprintf(ExitMsg, sizeof ExitMsg, "%s", "Application Checksum: ????");
        CheckExpectedChkSum(Verdict, sizeof Verdict);
    }
    UpdateLdRecFile(*Config);
    // With 0 this returns, so the closing lines can follow it.
    CleanExit(0);
    _error_msg(ExitMsg);
    if (Verdict[0] != '\0') _error_msg_line(Verdict);
    pc::exit_program(ExitStatus);
}

void reset_hvloader_verify_state() {
    ExpectedChkSum = -1;
    ChkSumQueryOnly = 0;
}
