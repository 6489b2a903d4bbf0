#include "host/serial/system_console_posix.h"

#include <sys/sysmacros.h>

#include <sstream>
#include <vector>

#include "host/serial/sysfs_attribute_posix.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// /dev/console: whatever it is, it is the console.
const dev_t kConsoleDevice = makedev(5, 1);

struct Console {
    std::string name;
    std::optional<dev_t> device;
};

std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// "4:64" as a device number.
std::optional<dev_t> device_number(const std::string& text) {
    std::istringstream in(text);
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    if (!(in >> major_number >> colon >> minor_number) || colon != ':' || !in.eof())
        return std::nullopt;
    return makedev(major_number, minor_number);
}

// The consoles sysfs names, each virtual terminal (tty0) followed by the
// one active on it; nullopt when sysfs does not tell.
std::optional<std::vector<Console>> sysfs_consoles(const fs::path& sys_root) {
    const std::optional<std::string> active =
        read_attribute(sys_root / "class" / "tty" / "console" / "active");
    if (!active) return std::nullopt;
    std::vector<Console> consoles;
    for (const std::string& name : words_of(*active)) {
        consoles.push_back({name, tty_device_number(sys_root, name)});
        const std::optional<std::string> inner =
            read_attribute(sys_root / "class" / "tty" / name / "active");
        for (const std::string& vt : words_of(inner.value_or(""))) {
            consoles.push_back({vt, tty_device_number(sys_root, vt)});
        }
    }
    return consoles;
}

// /proc/consoles: a line per console, its name first and, for a console
// with a tty, the device number last ("ttyS0  -W- (EC p a)    4:64").
std::vector<Console> proc_consoles(const fs::path& proc_root) {
    std::vector<Console> consoles;
    std::istringstream lines(read_attribute_text(proc_root / "consoles").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> words = words_of(line);
        if (!words.empty()) consoles.push_back({words.front(), device_number(words.back())});
    }
    return consoles;
}

}  // namespace

std::optional<dev_t> tty_device_number(const fs::path& sys_root, const std::string& name) {
    const std::optional<std::string> text =
        read_attribute(sys_root / "class" / "tty" / name / "dev");
    return text ? device_number(*text) : std::nullopt;
}

std::optional<std::string> system_console_name(dev_t device, const SystemFiles& files) {
    std::optional<std::vector<Console>> named = sysfs_consoles(files.sys);
    const std::vector<Console> consoles = named ? std::move(*named) : proc_consoles(files.proc);
    if (device == kConsoleDevice) {
        // The last console named is the one /dev/console writes to.
        return consoles.empty() ? "console" : consoles.back().name;
    }
    for (const Console& console : consoles) {
        if (console.device == device) return console.name;
    }
    return std::nullopt;
}

}  // namespace host
