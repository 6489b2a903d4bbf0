#pragma once
// The usage text, printed to standard output.
void DispCmdLineHelp();
