#pragma once
// The program's entry.
#include "global/cparser.h"

// Fills the configuration block from its defaults, the command line and
// "kxld.rec", settles LdBaudRate and the data file name, and sets each flag
// to 1 when the command line lacked that value. Touches no device. Returns
// 0 to go on, -1 when the run ends at the usage text.
int ConfigurationPhase(int argc, char** argv, CONFIG_PARAMS* Config, int* CommPortMenuFlag,
                       int* BaudRateFlag);

// Returns -1 when the run ended at the usage text (the caller makes that
// exit status 255), else the exit status of the normal end; the other ends
// leave through pc::exit_program.
int loader_main(int argc, char** argv);
