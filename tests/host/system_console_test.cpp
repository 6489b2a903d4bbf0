// The system console by device number, on fake sysfs and proc trees: the
// consoles console/active names, the virtual terminal behind tty0,
// /dev/console itself, /proc/consoles where sysfs does not tell; and a
// serial device refused before it is opened, or before anything is set,
// when it is one under any name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "host/serial/serial_device_posix.h"
#include "host/serial/system_console_posix.h"
#include "pc/machine.h"
#include "support/pty_child.h"
#include "support/pty_pair.h"

namespace host {
namespace {

namespace fs = std::filesystem;

using Pty = kxtest::PtyPair;

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && cfgetospeed(&a) == cfgetospeed(&b);
}

class SystemConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("kx_console_" + std::to_string(getpid()));
        fs::remove_all(root);
        files = {.sys = root / "sys", .proc = root / "proc"};
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    }
    void attribute(const std::string& tty, const std::string& name, const std::string& text) {
        write(files.sys / "class" / "tty" / tty / name, text);
    }
    // A tty with its device number.
    void tty(const std::string& name, dev_t device) {
        attribute(name, "dev", std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    }
    // What SerialDevice::open() of `path` said, "" when it opened.
    std::string refusal(const std::string& path) {
        pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
        try {
            SerialDevice::open(machine, path, files);
        } catch (const DeviceFailure& e) {
            return e.what();
        }
        return "";
    }

    fs::path root;
    SystemFiles files;
};

TEST_F(SystemConsoleTest, EveryConsoleTheKernelNamesIsFoundByItsNumber) {
    tty("tty0", makedev(4, 0));
    tty("tty1", makedev(4, 1));
    tty("tty2", makedev(4, 2));
    tty("ttyS0", makedev(4, 64));
    tty("ttyS1", makedev(4, 65));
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
        EXPECT_EQ(system_console_name(c.device, files), c.console)
            << major(c.device) << ":" << minor(c.device);
    }
}

// Where sysfs does not say (no /sys in a chroot), /proc/consoles does; and
// /dev/console is the console whatever either says.
TEST_F(SystemConsoleTest, WithoutSysfsProcTellsAndDevConsoleIsAlwaysTheConsole) {
    const struct {
        const char* sysfs_active;   // nullptr: no such file
        const char* proc_consoles;  // nullptr: no such file
        dev_t device;
        std::optional<std::string> console;
    } cases[] = {
        {nullptr, "ttyS0                -W- (EC p a)    4:64", makedev(4, 64), "ttyS0"},
        {nullptr, "tty0                 -WU (EC p  )    4:7\nttyS1  -W- (E p a)  4:65",
         makedev(4, 65), "ttyS1"},
        {nullptr, "tty0                 -WU (EC p  )    4:7\nttyS1  -W- (E p a)  4:65",
         makedev(4, 7), "tty0"},
        {nullptr, "netcon0              -W- (E    )", makedev(4, 64), std::nullopt},
        {nullptr, "ttyS0                -W- (EC p a)    4:64", makedev(5, 1), "ttyS0"},
        {nullptr, nullptr, makedev(4, 64), std::nullopt},
        {nullptr, nullptr, makedev(5, 1), "console"},
        {"", "ttyS0                -W- (EC p a)    4:64", makedev(4, 64), std::nullopt},
        {"", nullptr, makedev(5, 1), "console"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        tty("ttyS0", makedev(4, 64));
        if (c.sysfs_active) attribute("console", "active", c.sysfs_active);
        if (c.proc_consoles) write(files.proc / "consoles", c.proc_consoles);
        EXPECT_EQ(system_console_name(c.device, files), c.console)
            << (c.sysfs_active ? c.sysfs_active : "(no sysfs)") << " / "
            << (c.proc_consoles ? c.proc_consoles : "(no proc)") << " / " << major(c.device) << ":"
            << minor(c.device);
    }
}

// A pty stands in for the console: it is refused before it is opened, by
// its own name and through a link, so its settings stay as they were.
TEST_F(SystemConsoleTest, TheConsoleIsRefusedBeforeItIsOpened) {
    const Pty console;
    tty("ttyKX0", console.device);
    attribute("console", "active", "ttyKX0");
    const termios before = console.settings();
    const fs::path link = root / "by-id-port0";
    fs::create_symlink(console.slave_path, link);
    for (const std::string& path : {console.slave_path, link.string()}) {
        pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
        try {
            SerialDevice::open(machine, path, files);
            ADD_FAILURE() << path << " opened";
        } catch (const DeviceFailure& e) {
            EXPECT_EQ(std::string(e.what()), path + " is the system console (/dev/ttyKX0)");
            EXPECT_EQ(e.reason(), "the system console (/dev/ttyKX0)");
            EXPECT_EQ(e.cause(), DeviceFailure::Cause::system_console);
        }
    }
    EXPECT_TRUE(same_settings(console.settings(), before));
    // Not the console under another tree: it opens.
    files.sys = root / "elsewhere";
    EXPECT_EQ(refusal(console.slave_path), "");
}

// /dev/tty is the program's own terminal, which may be the console (a login
// on the serial console): what the open descriptor stands for is refused
// before anything is set.
TEST_F(SystemConsoleTest, DevTtyOnTheConsoleIsRefused) {
    kxtest::PtyChild child([this] {
        struct stat st {};
        if (fstat(STDIN_FILENO, &st) != 0) return 3;
        tty("ttyKX0", st.st_rdev);
        attribute("console", "active", "ttyKX0");
        termios before{};
        tcgetattr(STDIN_FILENO, &before);
        const std::string told = refusal("/dev/tty");
        termios after{};
        tcgetattr(STDIN_FILENO, &after);
        if (!same_settings(before, after)) return 2;
        return told == "/dev/tty is the system console (/dev/ttyKX0)" ? 0 : 1;
    });
    const int status = child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << child.output();
}

// The path is made to name the console while its first check reads the
// console list (here a FIFO that the test answers once it has replaced the
// link): what was opened is not what was checked, and nothing is set on it.
TEST_F(SystemConsoleTest, ALinkReplacedWhileItIsCheckedIsRefused) {
    const Pty console;
    const Pty other;
    tty("ttyKX0", console.device);
    const fs::path active = files.sys / "class" / "tty" / "console" / "active";
    fs::create_directories(active.parent_path());
    ASSERT_EQ(mkfifo(active.c_str(), 0600), 0);
    const fs::path link = root / "port";
    fs::create_symlink(other.slave_path, link);
    const termios before = console.settings();
    std::thread swap([&] {
        std::ofstream names(active);  // opens once the check reads
        const fs::path next = root / "port.next";
        fs::create_symlink(console.slave_path, next);
        fs::rename(next, link);
        names << "ttyKX0\n";
    });
    const std::string told = refusal(link.string());
    swap.join();
    EXPECT_EQ(told, link.string() + ": it was replaced by another file while it was being opened");
    EXPECT_TRUE(same_settings(console.settings(), before));
}

}  // namespace
}  // namespace host
