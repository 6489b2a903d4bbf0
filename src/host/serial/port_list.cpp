// The line --list-ports prints for a port, on either platform.
#include "host/serial/port_list.h"

#include <string>
#include <vector>

namespace host {

// The facts are gathered in parts first, since the colon is wanted only when there are some; a
// port without them is just its path, device and console mark.
std::string format_serial_port(const SerialPortInfo& port) {
    std::vector<std::string> parts;
    if (!port.driver.empty()) parts.push_back("driver " + port.driver);
    if (!port.usb_vendor.empty())
        parts.push_back("USB " + port.usb_vendor + ":" + port.usb_product);
    std::string name = port.manufacturer;
    // The space goes in only between two names, so a maker or a product alone has none to spare.
    if (!port.product.empty()) name += (name.empty() ? "" : " ") + port.product;
    if (!name.empty()) parts.push_back(name);
    if (!port.serial.empty()) parts.push_back("serial " + port.serial);
    if (!port.latency_timer.empty()) parts.push_back("latency timer " + port.latency_timer + " ms");
    // A USB adapter's tty has no I/O address of its own worth showing.
    if (port.usb_vendor.empty() && !port.io_port.empty() && port.io_port != "0x0") {
        parts.push_back("I/O " + port.io_port);
    }
    // An IRQ of "0" counts as none, as the address "0x0" does above.
    if (port.usb_vendor.empty() && !port.irq.empty() && port.irq != "0") {
        parts.push_back("IRQ " + port.irq);
    }
    std::string line = port.path;
    if (!port.device.empty()) line += " (" + port.device + ")";
    if (port.system_console) line += " (system console)";
    if (parts.empty()) return line;
    line += ":";
    // The first part follows the colon after a space, the later ones after a comma.
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? " " : ", ") + parts[i];
    return line;
}

}  // namespace host
