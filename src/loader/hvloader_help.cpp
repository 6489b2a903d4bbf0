/*
 * Prints the usage text; the configuration phase calls it for a refused baud rate and also hands
 * it to the command-line parser.
 */
#include "loader/hvloader_help.h"

#include "pc/dos.h"

void DispCmdLineHelp() {
    pc::dos_puts_raw("\n");
    pc::dos_puts_raw("USAGE: kxloader [-h] -cn [-rn] data_file\n\n");
    pc::dos_puts_raw("       -h :  display this text and exit\n");
    pc::dos_puts_raw("       -c :  'n' is the communications port used (1-4)\n");
    pc::dos_puts_raw("       -r :  'n' is the Baud Rate (default: 9600)\n");
    pc::dos_puts_raw("data_file :  name of the binary file to load\n\n");
}
