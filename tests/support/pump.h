#pragma once
// Runs a real-clock machine in small steps until a condition holds: for tests
// of host bindings whose peer (a server, a pty) runs beside the machine.
#include <functional>

#include "pc/machine.h"

namespace kxtest {

// Runs `machine` until `done()` or for `limit` of its time; false on the limit.
inline bool pump(pc::Machine& machine, const std::function<bool()>& done,
                 pc::Nanos limit = 3 * pc::kSecond) {
    const pc::Nanos end = machine.now() + limit;
    while (!done()) {
        if (machine.now() >= end) return false;
        machine.run_until(machine.now() + 2 * pc::kMillisecond);
    }
    return true;
}

}  // namespace kxtest
