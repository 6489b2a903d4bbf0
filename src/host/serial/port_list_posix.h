#pragma once
// The serial ports of a POSIX system, from a device and a sysfs tree.
#include <filesystem>
#include <vector>

#include "host/serial/port_list.h"
#include "host/serial/system_console_posix.h"

namespace host {

// The ports in order: ttyS*, ttyUSB*, ttyACM* (each by number), then the
// by-id links by name. The trees are parameters so tests can use fake ones.
std::vector<SerialPortInfo> list_serial_ports(const SystemFiles& files,
                                              const std::filesystem::path& dev_root,
                                              std::vector<std::string>& unreadable);

}  // namespace host
