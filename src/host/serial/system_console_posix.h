#pragma once
// The system's console, which is never a port to load through: the kernel
// writes its messages there and a login may be running on it; a loader's
// sentences and rate changes would reach whoever reads it.
//
// The console is what /sys/class/tty/console/active names (e.g. "tty0
// ttyS0", the last one /dev/console), with, for a virtual terminal such as
// tty0, the terminal active on it now. A device is compared by its device
// number, so every name it goes by (a /dev/serial/by-id link, /dev/console
// itself, a node made elsewhere) is caught. The sysfs root is a parameter so
// tests can use a fake tree.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace host {

// The device number sysfs gives tty `name` (its "dev": "4:64"), if any.
std::optional<dev_t> tty_device_number(const std::filesystem::path& sys_root,
                                       const std::string& name);

// The name of the console tty (e.g. "ttyS0") when `device` is the system's
// console, else nullopt.
std::optional<std::string> system_console_name(dev_t device, const std::filesystem::path& sys_root);

}  // namespace host
