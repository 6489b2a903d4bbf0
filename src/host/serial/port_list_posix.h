#pragma once
// The serial ports of a POSIX system, from a device and a sysfs tree.
#include <filesystem>
#include <vector>

#include "host/serial/port_list.h"

namespace host {

// The ports in order: ttyS*, ttyUSB*, ttyACM* (each by number), then the
// by-id links by name. The roots are parameters so tests can use a fake tree.
std::vector<SerialPortInfo> list_serial_ports(const std::filesystem::path& sys_root,
                                              const std::filesystem::path& dev_root);

}  // namespace host
