#pragma once
// The serial devices of this computer, as `--list-ports` shows them.
//
// On Windows (port_list_w32.cpp) they are the COM ports the serial drivers
// registered under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, by number: the path
// is the name to open ("\\.\COM3"), the device the driver's own
// ("\Device\VCP0"). Nothing is opened.
//
// On POSIX systems (port_list_posix.cpp) they are found under the device
// directory: ttyS* that are real UARTs (sysfs names a driver for them and,
// where the serial core reports a port type, it is not 0 = unknown: the
// kernel makes ttyS0..ttyS31 whether or not a chip is there), ttyUSB*,
// ttyACM*, and the links in serial/by-id. What sysfs tells about each is
// added: the driver (past the serial core's own "port"/"ctrl" devices), the
// I/O port and IRQ of a UART, the USB vendor and product ids, maker, product
// name and serial number, an adapter's latency timer, and whether it is the
// system's console (system_console_posix.h), which is never used as a port.
// Nothing is opened: only directory entries, links and sysfs attribute files
// are read.
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct SerialPortInfo {
    std::string path;     // e.g. "/dev/ttyUSB0" or "/dev/serial/by-id/usb-..."
    std::string device;   // a by-id link: the device it names ("/dev/ttyUSB0"); else empty
    std::string driver;   // e.g. "serial", "ftdi_sio", "cdc_acm"; empty when unknown
    std::string io_port;  // a UART's I/O address as sysfs gives it ("0x3F8"); else empty
    std::string irq;
    std::string usb_vendor;  // 4 hex digits, empty when not a USB device
    std::string usb_product;
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string latency_timer;    // ms, as the driver shows it; empty without one
    bool system_console = false;  // the console: refused as a port
    bool operator==(const SerialPortInfo&) const = default;
};

// The ports of this computer, in order (see above). Where the list cannot
// be read whole (a device directory, sysfs or the registry key there but not
// readable), `unreadable` gets a line for each ("/dev: Permission denied"),
// and the list holds what could be found: it may lack ports. A tree that is
// not there at all only means no ports of that kind.
std::vector<SerialPortInfo> list_serial_ports(std::vector<std::string>& unreadable);

// One line, no newline, e.g.
// "/dev/ttyUSB0: driver ftdi_sio, USB 0403:6001, FTDI FT232R USB UART, serial A50285BI,
//  latency timer 16 ms"
// "/dev/ttyS0 (system console): driver serial, I/O 0x3F8, IRQ 4"
// "/dev/serial/by-id/usb-FTDI_...-port0 (/dev/ttyUSB0): driver ftdi_sio, ..."
std::string format_serial_port(const SerialPortInfo& port);

}  // namespace host
