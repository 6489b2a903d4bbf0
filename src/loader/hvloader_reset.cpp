/*
 * Puts the loader back to its start state by releasing the data file and then calling the modules'
 * own reset functions.
 */
#include "loader/hvloader_reset.h"

#include "global/cparser.h"
#include "global/serial.h"
#include "loader/hvld_men.h"
#include "loader/hvloader.h"
#include "loader/hvloader_direct.h"
#include "loader/hvloader_errmsg.h"
#include "loader/hvloader_facts.h"
#include "loader/hvloader_globals.h"
#include "loader/hvloader_records.h"
#include "loader/hvloader_verify.h"
#include "loader/parser.h"
#include "loader/timer.h"
#include "pc/dos.h"

void ResetLoaderModules() {
    // Release comes before fp is cleared, while it still tells that a file is open. pDnloadFile is
    // the same file, so it is only nulled.
    if (fp != nullptr) pc::release_file();
    fp = nullptr;
    pDnloadFile = nullptr;
    reset_cparser_state();
    reset_serial_state();
    reset_timer_state();
    reset_hvloader_globals_state();
    reset_hvld_men_state();
    reset_parser_state();
    reset_hvloader_state();
    reset_hvloader_direct_state();
    reset_hvloader_records_state();
    reset_hvloader_facts_state();
    reset_hvloader_verify_state();
    reset_hvloader_errmsg_state();
}
