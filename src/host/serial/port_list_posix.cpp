#include "host/serial/port_list_posix.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "host/serial/sysfs_attribute_posix.h"
#include "host/serial/system_console_posix.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute's first line, trimmed; empty when absent.
std::string attribute(const fs::path& file) {
    return read_attribute(file).value_or("");
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The number after `prefix` in `name` ("ttyUSB12" -> 12), or nullopt.
std::optional<unsigned> number_after(const std::string& name, const std::string& prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    unsigned n = 0;
    for (char c : name.substr(prefix.size())) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

// A directory that is there but cannot be read leaves ports out: said once,
// and not again for a directory inside one already said.
void note_unreadable(const fs::path& dir, const std::error_code& ec,
                     std::vector<std::string>& unreadable) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return;
    for (fs::path said = dir; !said.empty() && said != said.parent_path();
         said = said.parent_path()) {
        const std::string start = said.string() + ": ";
        for (const std::string& line : unreadable)
            if (line.starts_with(start)) return;
    }
    unreadable.push_back(dir.string() + ": " + ec.message());
}

// The device entries of `dev_root` named prefix<N>, by N.
std::vector<std::string> numbered(const fs::path& dev_root, const std::string& prefix,
                                  std::vector<std::string>& unreadable) {
    std::vector<std::pair<unsigned, std::string>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dev_root, ec)) {
        const std::string name = entry.path().filename().string();
        if (const auto n = number_after(name, prefix)) found.emplace_back(*n, name);
    }
    note_unreadable(dev_root, ec, unreadable);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& [n, name] : found) names.push_back(std::move(name));
    return names;
}

// Fills in what sysfs knows about tty `name`; false when sysfs has no
// device behind it (a tty that is only a name).
bool describe_tty(const SystemFiles& files, const std::string& name, SerialPortInfo& info) {
    const fs::path& sys_root = files.sys;
    const fs::path cls = sys_root / "class" / "tty" / name;
    info.io_port = attribute(cls / "port");
    info.irq = attribute(cls / "irq");
    info.latency_timer = attribute(cls / "device" / "latency_timer");
    if (const std::optional<dev_t> number = tty_device_number(sys_root, name)) {
        info.system_console = system_console_name(*number, files).has_value();
    }
    std::error_code ec;
    const fs::path device = fs::canonical(cls / "device", ec);
    if (ec) return false;
    const fs::path root = fs::canonical(sys_root, ec);
    if (ec) return false;
    // Walk up towards the sysfs root: the first driver that is not the
    // serial core's, and the USB device's attributes.
    const std::string inside = root.string() + "/";
    for (fs::path dir = device; dir.string().starts_with(inside); dir = dir.parent_path()) {
        if (info.driver.empty()) {
            std::error_code lec;
            const fs::path driver = fs::read_symlink(dir / "driver", lec);
            if (!lec && driver.parent_path().parent_path().filename() != "serial-base") {
                info.driver = driver.filename().string();
            }
        }
        if (info.usb_vendor.empty() && present(dir / "idVendor")) {
            info.usb_vendor = attribute(dir / "idVendor");
            info.usb_product = attribute(dir / "idProduct");
            info.manufacturer = attribute(dir / "manufacturer");
            info.product = attribute(dir / "product");
            info.serial = attribute(dir / "serial");
        }
    }
    return true;
}

}  // namespace

std::vector<SerialPortInfo> list_serial_ports(const SystemFiles& files, const fs::path& dev_root,
                                              std::vector<std::string>& unreadable) {
    const fs::path& sys_root = files.sys;
    // Without sysfs no ttyS name can be told from a UART, and nothing is
    // known of the others.
    std::error_code sys_ec;
    const fs::directory_iterator sys_ttys(sys_root / "class" / "tty", sys_ec);
    note_unreadable(sys_root / "class" / "tty", sys_ec, unreadable);
    std::vector<SerialPortInfo> ports;
    for (const std::string& name : numbered(dev_root, "ttyS", unreadable)) {
        SerialPortInfo info;
        info.path = (dev_root / name).string();
        if (!describe_tty(files, name, info)) continue;
        // The kernel keeps ttyS names for UARTs it did not find: type 0.
        const std::string type = attribute(sys_root / "class" / "tty" / name / "type");
        if (type == "0") continue;
        ports.push_back(std::move(info));
    }
    for (const char* prefix : {"ttyUSB", "ttyACM"}) {
        for (const std::string& name : numbered(dev_root, prefix, unreadable)) {
            SerialPortInfo info;
            info.path = (dev_root / name).string();
            describe_tty(files, name, info);
            ports.push_back(std::move(info));
        }
    }
    std::vector<fs::path> links;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dev_root / "serial" / "by-id", ec)) {
        links.push_back(entry.path());
    }
    note_unreadable(dev_root / "serial" / "by-id", ec, unreadable);
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::error_code lec;
        fs::path target = fs::read_symlink(link, lec);
        if (lec) continue;
        if (target.is_relative()) target = (link.parent_path() / target).lexically_normal();
        SerialPortInfo info;
        info.path = link.string();
        info.device = target.string();
        describe_tty(files, target.filename().string(), info);
        ports.push_back(std::move(info));
    }
    return ports;
}

std::vector<SerialPortInfo> list_serial_ports(std::vector<std::string>& unreadable) {
    return list_serial_ports(SystemFiles{}, "/dev", unreadable);
}

}  // namespace host
