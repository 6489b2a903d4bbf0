#include "host/serial/system_console_posix.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace host {

namespace fs = std::filesystem;

namespace {

// /dev/console: whatever it is, it is the console.
const dev_t kConsoleDevice = makedev(5, 1);

std::vector<std::string> words_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

std::optional<dev_t> tty_device_number(const fs::path& sys_root, const std::string& name) {
    std::ifstream in(sys_root / "class" / "tty" / name / "dev");
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    if (!(in >> major_number >> colon >> minor_number) || colon != ':') return std::nullopt;
    return makedev(major_number, minor_number);
}

std::optional<std::string> system_console_name(dev_t device, const fs::path& sys_root) {
    const std::vector<std::string> consoles =
        words_of(sys_root / "class" / "tty" / "console" / "active");
    if (consoles.empty()) return std::nullopt;
    if (device == kConsoleDevice) return consoles.back();
    for (const std::string& name : consoles) {
        if (tty_device_number(sys_root, name) == device) return name;
        // tty0 stands for the virtual terminal in front: that one too.
        for (const std::string& inner : words_of(sys_root / "class" / "tty" / name / "active")) {
            if (tty_device_number(sys_root, inner) == device) return inner;
        }
    }
    return std::nullopt;
}

}  // namespace host
