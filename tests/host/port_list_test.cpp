// The port list on a fake sysfs and /dev tree shaped like a real one: a
// UART behind the serial core's port/ctrl devices, a ttyS name without a
// chip, a USB serial adapter, a CDC ACM device, a by-id link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "host/serial/port_list_posix.h"
#include "host/serial/sysfs_attribute_posix.h"
#include "pc/escaped_text.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class PortListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("kx_port_list_" + std::to_string(getpid()));
        fs::remove_all(root);
        sys = root / "sys";
        dev = root / "dev";
        fs::create_directories(dev / "serial" / "by-id");
    }
    void TearDown() override { fs::remove_all(root); }

    void file(const fs::path& p, const std::string& text = "") {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text << "\n";
    }
    // A relative link at `from` to `to`, as sysfs makes them.
    void link(const fs::path& from, const fs::path& to) {
        fs::create_directories(from.parent_path());
        fs::create_directories(to);
        fs::create_directory_symlink(fs::relative(to, from.parent_path()), from);
    }
    void driver(const fs::path& device, const std::string& bus, const std::string& name) {
        link(device / "driver", sys / "bus" / bus / "drivers" / name);
    }
    // A tty class entry for `name` under the device directory `parent`.
    fs::path tty(const std::string& name, const fs::path& parent) {
        const fs::path dir = parent / "tty" / name;
        fs::create_directories(dir);
        link(dir / "device", parent);
        link(sys / "class" / "tty" / name, dir);
        file(dev / name);
        return dir;
    }

    fs::path root, sys, dev;
};

TEST_F(PortListTest, ListsRealPortsWithWhatSysfsTells) {
    // A UART found by PnP, behind the serial core's ctrl and port devices.
    const fs::path pnp = sys / "devices" / "pnp0" / "00:00";
    driver(pnp, "pnp", "serial");
    driver(pnp / "00:00:0", "serial-base", "ctrl");
    driver(pnp / "00:00:0" / "00:00:0.0", "serial-base", "port");
    const fs::path s0 = tty("ttyS0", pnp / "00:00:0" / "00:00:0.0");
    file(s0 / "type", "4");
    file(s0 / "dev", "4:64");
    file(sys / "class" / "tty" / "console" / "active", "tty0 ttyS0");
    file(s0 / "port", "0x3F8");
    file(s0 / "irq", "4");
    // Names the 8250 driver keeps for chips it did not find (type 0), and
    // ones that exist only in /dev.
    const fs::path platform = sys / "devices" / "platform" / "serial8250";
    driver(platform, "platform", "serial8250");
    for (const char* name : {"ttyS1", "ttyS9", "ttyS10"}) {
        const fs::path d = tty(name, platform);
        file(d / "type", name == std::string("ttyS1") ? "0" : "4");
        file(d / "port", "0x0");
        file(d / "irq", "0");
    }
    file(dev / "ttyS2");
    file(dev / "ttyStty");
    // A USB serial adapter and a CDC ACM board.
    const fs::path usb = sys / "devices" / "pci0000:00" / "usb1";
    file(usb / "1-1" / "idVendor", "0403");
    file(usb / "1-1" / "idProduct", "6001");
    file(usb / "1-1" / "manufacturer", "FTDI");
    file(usb / "1-1" / "product", "FT232R USB UART");
    file(usb / "1-1" / "serial", "A50285BI");
    const fs::path adapter = usb / "1-1" / "1-1:1.0" / "ttyUSB0";
    driver(adapter, "usb-serial", "ftdi_sio");
    file(adapter / "latency_timer", "16");
    file(tty("ttyUSB0", adapter) / "dev", "188:0");
    file(usb / "1-2" / "idVendor", "2341");
    file(usb / "1-2" / "idProduct", "0043");
    file(usb / "1-2" / "product", "Uno");
    driver(usb / "1-2" / "1-2:1.0", "usb", "cdc_acm");
    tty("ttyACM0", usb / "1-2" / "1-2:1.0");
    file(dev / "ttyUSB1");  // no sysfs entry: listed as it is
    const fs::path by_id =
        dev / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    fs::create_symlink("../../ttyUSB0", by_id);

    std::vector<std::string> lines;
    std::vector<std::string> unreadable;
    for (const SerialPortInfo& p :
         list_serial_ports({.sys = sys, .proc = root / "proc"}, dev, unreadable))
        lines.push_back(format_serial_port(p));
    EXPECT_TRUE(unreadable.empty());
    const std::string d = dev.string();
    const std::vector<std::string> expected = {
        d + "/ttyS0 (system console): driver serial, I/O 0x3F8, IRQ 4",
        d + "/ttyS9: driver serial8250",
        d + "/ttyS10: driver serial8250",
        d + "/ttyUSB0: driver ftdi_sio, USB 0403:6001, FTDI FT232R USB UART, serial A50285BI, "
            "latency timer 16 ms",
        d + "/ttyUSB1",
        d + "/ttyACM0: driver cdc_acm, USB 2341:0043, Uno",
        by_id.string() + " (" + d +
            "/ttyUSB0): driver ftdi_sio, USB 0403:6001, FTDI FT232R USB UART, serial A50285BI, "
            "latency timer 16 ms",
    };
    EXPECT_EQ(lines, expected);
}

// A USB device chooses its own strings: as --list-ports prints them
// (escaped), none reaches the terminal as a control (an OSC that retitles
// the window, a colour, a C1 CSI), and a string longer than any sysfs
// attribute is cut at the page sysfs gives.
TEST_F(PortListTest, AHostileDevicesStringsAreShownAsText) {
    const fs::path usb = sys / "devices" / "pci0000:00" / "usb1" / "1-1";
    file(usb / "idVendor", "0403");
    file(usb / "idProduct", "6001");
    file(usb / "manufacturer", "\x1b]0;owned\x07\x1b[31mACME");
    file(usb / "product",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xc2\x9b"
         "2J");
    file(usb / "serial", std::string(1 << 20, 'A'));
    const fs::path adapter = usb / "1-1:1.0" / "ttyUSB0";
    driver(adapter, "usb-serial", "ftdi_sio");
    tty("ttyUSB0", adapter);
    const fs::path by_id = dev / "serial" / "by-id" / "usb-\x1b[2J-port0";
    fs::create_symlink("../../ttyUSB0", by_id);

    std::vector<std::string> lines;
    std::vector<std::string> unreadable;
    for (const SerialPortInfo& p :
         list_serial_ports({.sys = sys, .proc = root / "proc"}, dev, unreadable))
        lines.push_back(pc::escape_controls(format_serial_port(p)));
    const std::string d = dev.string();
    const std::string described =
        "driver ftdi_sio, USB 0403:6001, \\x1B]0;owned\\x07\\x1B[31mACME "
        "Gr\xc3\xbc\xc3\x9f"
        "e \\xC2\\x9B2J, serial " +
        std::string(kAttributeLimit, 'A');
    const std::vector<std::string> expected = {
        d + "/ttyUSB0: " + described,
        d + "/serial/by-id/usb-\\x1B[2J-port0 (" + d + "/ttyUSB0): " + described,
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(PortListTest, MissingTreesGiveAnEmptyList) {
    std::vector<std::string> unreadable;
    EXPECT_TRUE(list_serial_ports({.sys = root / "no-sys", .proc = root / "no-proc"},
                                  root / "no-dev", unreadable)
                    .empty());
    file(dev / "ttyS0");  // a name without sysfs: not a real UART
    EXPECT_TRUE(
        list_serial_ports({.sys = root / "no-sys", .proc = root / "no-proc"}, dev, unreadable)
            .empty());
    EXPECT_TRUE(unreadable.empty()) << unreadable.front();
}

// A tree that is there but cannot be read is named, each place once, and
// what could be read is still listed. (A file in the directory's place
// stands in for one without permission, which root would read anyway.)
TEST_F(PortListTest, TreesThatCannotBeReadAreNamed) {
    file(dev / "ttyUSB0");
    fs::remove_all(dev / "serial");
    file(dev / "serial" / "by-id");
    file(sys / "class" / "tty");
    std::vector<std::string> unreadable;
    const std::vector<SerialPortInfo> ports =
        list_serial_ports({.sys = sys, .proc = root / "proc"}, dev, unreadable);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].path, (dev / "ttyUSB0").string());
    const std::string not_a_directory = std::generic_category().message(ENOTDIR);
    EXPECT_EQ(unreadable, (std::vector<std::string>{
                              (sys / "class" / "tty").string() + ": " + not_a_directory,
                              (dev / "serial" / "by-id").string() + ": " + not_a_directory}));

    const fs::path no_dev = root / "dev-file";
    file(no_dev);
    unreadable.clear();
    EXPECT_TRUE(list_serial_ports({.sys = sys, .proc = root / "proc"}, no_dev, unreadable).empty());
    EXPECT_EQ(unreadable,
              (std::vector<std::string>{(sys / "class" / "tty").string() + ": " + not_a_directory,
                                        no_dev.string() + ": " + not_a_directory}));
}

}  // namespace
}  // namespace host
