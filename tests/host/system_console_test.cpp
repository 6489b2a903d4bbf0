// The system console by device number, on a fake sysfs tree: the consoles
// console/active names, the virtual terminal behind tty0, /dev/console
// itself; and a serial device refused before it is opened when it is one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "host/serial/serial_device_posix.h"
#include "host/serial/system_console_posix.h"
#include "pc/machine.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class SystemConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sys = fs::temp_directory_path() / ("kx_console_" + std::to_string(getpid()));
        fs::remove_all(sys);
    }
    void TearDown() override { fs::remove_all(sys); }
    void attribute(const std::string& tty, const std::string& name, const std::string& text) {
        const fs::path dir = sys / "class" / "tty" / tty;
        fs::create_directories(dir);
        std::ofstream(dir / name) << text << "\n";
    }
    // A tty with its device number.
    void tty(const std::string& name, unsigned major_number, unsigned minor_number) {
        attribute(name, "dev", std::to_string(major_number) + ":" + std::to_string(minor_number));
    }

    fs::path sys;
};

TEST_F(SystemConsoleTest, EveryConsoleTheKernelNamesIsFoundByItsNumber) {
    tty("tty0", 4, 0);
    tty("tty1", 4, 1);
    tty("tty2", 4, 2);
    tty("ttyS0", 4, 64);
    tty("ttyS1", 4, 65);
    attribute("tty0", "active", "tty1");
    attribute("console", "active", "tty0 ttyS0");
    const struct {
        dev_t device;
        std::optional<std::string> console;
    } cases[] = {
        {makedev(4, 64), "ttyS0"},  // by any name: /dev/ttyS0, a by-id link, a node elsewhere
        {makedev(5, 1), "ttyS0"},   // /dev/console: the last one named
        {makedev(4, 0), "tty0"},
        {makedev(4, 1), "tty1"},  // the terminal tty0 stands for now
        {makedev(4, 2), std::nullopt},
        {makedev(4, 65), std::nullopt},
        {makedev(188, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(system_console_name(c.device, sys), c.console)
            << major(c.device) << ":" << minor(c.device);
    }
}

TEST_F(SystemConsoleTest, WithoutAConsoleNothingIsOne) {
    tty("ttyS0", 4, 64);
    EXPECT_EQ(system_console_name(makedev(4, 64), sys), std::nullopt);
    EXPECT_EQ(system_console_name(makedev(5, 1), sys), std::nullopt);
    attribute("console", "active", "");
    EXPECT_EQ(system_console_name(makedev(5, 1), sys), std::nullopt);
}

// A pty stands in for the console: it is refused before it is opened, so
// its settings stay as they were and no lock is left on it.
TEST_F(SystemConsoleTest, TheConsoleIsRefusedBeforeItIsOpened) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    struct stat st {};
    ASSERT_EQ(::stat(slave.c_str(), &st), 0);
    tty("ttyKX0", major(st.st_rdev), minor(st.st_rdev));
    attribute("console", "active", "ttyKX0");
    termios before{};
    ASSERT_EQ(tcgetattr(master, &before), 0);

    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    const fs::path link = sys / "by-id-port0";
    fs::create_symlink(slave, link);
    for (const std::string& path : {slave, link.string()}) {
        try {
            SerialDevice::open(machine, path, sys);
            ADD_FAILURE() << path << " opened";
        } catch (const DeviceFailure& e) {
            EXPECT_EQ(std::string(e.what()), path + " is the system console (/dev/ttyKX0)");
            EXPECT_EQ(e.reason(), "the system console (/dev/ttyKX0)");
            EXPECT_EQ(e.cause(), DeviceFailure::Cause::system_console);
        }
    }
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    // Not the console under the real tree: it opens.
    EXPECT_NO_THROW(SerialDevice::open(machine, slave, sys / "elsewhere"));
    ::close(master);
}

}  // namespace
}  // namespace host
