#pragma once
// How the real clock blocks: the host's own wait over its devices (poll()
// over descriptors on POSIX systems, WaitForMultipleObjects over handles on
// Windows), installed by the host layer. The machine knows nothing of the
// devices behind it: it only asks the wait to block until one of them has
// something or the next event is due.
#include "pc/time.h"

namespace pc {

class HostWait {
  public:
    virtual ~HostWait() = default;
    // Whether a watched source can still wake the machine.
    virtual bool watching() const = 0;
    // Blocks until a watched source is ready or `timeout` has passed (0:
    // only look; -1: no limit), then runs the callbacks of the ready
    // sources. A callback may throw (a device failure, the program's end);
    // the exception leaves the machine's wait.
    virtual void wait(Nanos timeout) = 0;
};

}  // namespace pc
