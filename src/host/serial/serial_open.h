#pragma once
// The serial devices of this computer as lines of the emulated UARTs, on
// either platform: a termios device (serial_device_posix.h) on POSIX systems, a
// COM port through the Win32 communications API (serial_device_w32.h) on
// Windows.
#include <memory>
#include <string>

#include "host/platform/device_failure.h"
#include "host/serial/queued_serial_line.h"

namespace pc {
class Machine;
}

namespace host {

// Opens `path` for exclusive use and starts watching it on `machine` (real
// clock). Throws DeviceFailure: "<path>: <system reason>", "<path> is in use
// by another program", ...
std::unique_ptr<QueuedSerialLine> open_serial_device(pc::Machine& machine, const std::string& path);

// The device of COMn (1 to 4) when nothing else is named: "/dev/ttyS0" for
// COM1 on Linux, "\\.\COM1" on Windows.
std::string default_serial_device(int com);

}  // namespace host
