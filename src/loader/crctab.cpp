/*
 * Checks five entries of the CRC table at compile time.
 */
#include "loader/crctab.h"

static_assert(crctab[0] == 0x0000 && crctab[1] == 0x1021 && crctab[3] == 0x3063);
static_assert(crctab[252] == 0x2E93 && crctab[255] == 0x1EF0);
