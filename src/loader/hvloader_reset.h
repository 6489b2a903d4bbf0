#pragma once
// Puts every loader module back to its state at program start, so one
// process can run the program many times (tests, benchmarks). Closes the
// data file if a run left it open.
void ResetLoaderModules();
