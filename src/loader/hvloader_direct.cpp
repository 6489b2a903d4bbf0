/*
 * Holds the batch switch; its reset brings back the interactive start-up.
 */
#include "loader/hvloader_direct.h"

int DirectLoad = 0;

void reset_hvloader_direct_state() {
    DirectLoad = 0;
}
