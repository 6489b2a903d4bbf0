#pragma once
// Start-up, hand-over and closing: after the configuration phase, hook the
// tick, read and check the data file, open the COM port, find the receiver's
// rate, draw the screen, run the main menu or the load, and close.
#include "global/cparser.h"

// Runs the rest of the program. Returns the exit status of a normal end
// (ExitStatus); every other end leaves through CleanExit or the ESC abort.
int LoaderStartUp(CONFIG_PARAMS* Config, int CommPortMenuFlag, int BaudRateFlag);
