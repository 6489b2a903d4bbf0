#pragma once
// One emulated PC for the fuzz targets whose code shows messages: the
// console and the message window write into its screen.
#include "pc/machine.h"

namespace kxfuzz {

inline pc::Machine& MessageMachine() {
    static pc::Machine machine;
    pc::Machine::set_current(&machine);
    return machine;
}

}  // namespace kxfuzz
