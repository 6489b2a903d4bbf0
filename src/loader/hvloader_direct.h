#pragma once
// Runs without a user (batch): the start-up goes straight to the loader
// screen and its load even when the port or the rate came from "kxld.rec",
// since nobody is there to use the main menu, and the program ends without
// its closing tone, which nobody would hear. 0 (the default): as usual.
extern int DirectLoad;

void reset_hvloader_direct_state();
