#pragma once
// The system's console, which is never a port to load through: the kernel
// writes its messages there and a login may be running on it; a loader's
// sentences and rate changes would reach whoever reads it.
//
// The console is what /sys/class/tty/console/active names (e.g. "tty0
// ttyS0", the last one /dev/console), with, for a virtual terminal such as
// tty0, the terminal active on it now; where sysfs does not say (no /sys in
// a chroot or container), /proc/consoles, which gives each console's device
// number. /dev/console itself is always the console. A device is compared
// by its device number, so every name it goes by (a /dev/serial/by-id link,
// /dev/console, a node made elsewhere) is caught. The trees are parameters
// so tests can use fake ones.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace host {

// Where the kernel shows what it knows: its sysfs and proc trees.
struct SystemFiles {
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
};

// The device number sysfs gives tty `name` (its "dev": "4:64"), if any.
std::optional<dev_t> tty_device_number(const std::filesystem::path& sys_root,
                                       const std::string& name);

// The name of the console tty (e.g. "ttyS0"; "console" when the kernel does
// not name it) when `device` is the system's console, else nullopt.
std::optional<std::string> system_console_name(dev_t device, const SystemFiles& files);

}  // namespace host
