// The host serial device against a pseudo-terminal pair: the device opens the
// slave, the test plays the far end on the master. A real-clock machine with
// a UART at COM1 drives it as the loader would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/serial/serial_device_posix.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "support/pty_pair.h"

namespace {

using host::DeviceFailure;
using host::SerialDevice;

constexpr std::uint16_t kCom1 = 0x3F8;

pc::Nanos cpu_time() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<pc::Nanos>(ts.tv_sec) * pc::kSecond + ts.tv_nsec;
}

using kxtest::PtyPair;

class SerialDeviceTest : public ::testing::Test {
  protected:
    SerialDeviceTest() {
        device = SerialDevice::open(machine, pty.slave_path);
        machine.attach_serial_line(1, *device);
    }
    ~SerialDeviceTest() override {
        machine.detach_serial_line(1);
        device.reset();
    }

    void run_for(pc::Nanos t) { machine.run_until(machine.now() + t); }

    // Programs COM1 through its registers, as the loader's driver does.
    void program(std::uint16_t divisor, std::uint8_t lcr) {
        machine.out(kCom1 + 3, 0x80);
        machine.out(kCom1 + 0, static_cast<std::uint8_t>(divisor & 0xFF));
        machine.out(kCom1 + 1, static_cast<std::uint8_t>(divisor >> 8));
        machine.out(kCom1 + 3, lcr);
    }

    // Runs the machine while the far end writes `send` and reads what the
    // device sends, and COM1's receive register is read; ends when
    // `expect_out` bytes came out of the device and `expect_in` out of the
    // UART, or after 5 s.
    void exchange(const std::vector<std::uint8_t>& send, std::size_t expect_out,
                  std::size_t expect_in) {
        std::size_t sent = 0;
        const pc::Nanos end = machine.now() + 5 * pc::kSecond;
        while (machine.now() < end &&
               (from_device.size() < expect_out || from_uart.size() < expect_in)) {
            if (sent < send.size()) {
                const ssize_t n = ::write(pty.master, send.data() + sent, send.size() - sent);
                if (n > 0) sent += static_cast<std::size_t>(n);
            }
            run_for(pc::kMillisecond);
            while (machine.uart(1)->data_ready()) from_uart.push_back(machine.in(kCom1));
            std::uint8_t buffer[4096];
            ssize_t n;
            while ((n = ::read(pty.master, buffer, sizeof buffer)) > 0) {
                from_device.insert(from_device.end(), buffer, buffer + n);
            }
        }
    }

    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    PtyPair pty;
    std::unique_ptr<SerialDevice> device;
    std::vector<std::uint8_t> from_device;
    std::vector<std::uint8_t> from_uart;
};

// Every byte value, flow-control, signal and line-end characters among them,
// several times over: more than the device queues, so input pauses and resumes.
std::vector<std::uint8_t> every_byte_value(std::size_t count) {
    const std::uint8_t specials[] = {0x00, 0xFF, '\r', '\n', '\r', '\r', '\n', '\n', 0x11,
                                     0x13, 0x03, 0x1A, 0x04, 0x7F, 0x1C, 0x08, 0x15, 0x17};
    std::vector<std::uint8_t> bytes(std::begin(specials), std::end(specials));
    for (std::size_t i = 0; bytes.size() < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i * 7));
    return bytes;
}

TEST_F(SerialDeviceTest, RatesAndFormatsReachTheDevice) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        speed_t speed;
        tcflag_t cflag;  // of CSTOPB, PARODD, CMSPAR (a pty keeps 8 bits, no parity)
    };
    const Case cases[] = {
        {1, 0x03, B115200, 0},               // 8N1
        {2, 0x0B, B57600, PARODD},           // 8O1
        {3, 0x2B, B38400, PARODD | CMSPAR},  // 8M1
        {6, 0x3B, B19200, CMSPAR},           // 8S1
        {12, 0x1A, B9600, 0},                // 7E1
        {48, 0x07, B2400, CSTOPB},           // 8N2
        {64, 0x03, B1800, 0},
        {384, 0x03, B300, 0},
        {8, 0x03, B19200, 0},   // 14400: nearest standard rate by ratio
        {5, 0x03, B19200, 0},   // 23040
        {4, 0x03, B38400, 0},   // 28800
        {1047, 0x03, B300, 0},  // 110: below the table
        {0, 0x03, B300, 0},     // divisor 0 sends nothing: settings stay
    };
    ASSERT_TRUE(device->is_pty());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " lcr " << int{c.lcr});
        program(c.divisor, c.lcr);
        const termios t = pty.settings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR), c.cflag);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), tcflag_t{CLOCAL | CREAD});
    }
    EXPECT_EQ(SerialDevice::standard_rate(0), 0u);
    EXPECT_EQ(SerialDevice::standard_rate(230400), 115200u);
}

TEST_F(SerialDeviceTest, EveryByteValuePassesBothWaysUnchanged) {
    program(1, 0x03);
    const std::vector<std::uint8_t> bytes = every_byte_value(3000);
    for (const std::uint8_t b : bytes) device->transmit(b);
    exchange(bytes, bytes.size(), bytes.size());
    EXPECT_EQ(from_device, bytes);
    EXPECT_EQ(from_uart, bytes);
    EXPECT_EQ(device->pending_output(), 0u);
    EXPECT_EQ(device->pending_input(), 0u);
}

TEST_F(SerialDeviceTest, FullQueuesWaitWithoutSpinningAndLoseNothing) {
    program(12, 0x03);
    // Far end not reading, UART not read: both directions back up.
    const std::vector<std::uint8_t> bytes = every_byte_value(60000);
    for (const std::uint8_t b : bytes) device->transmit(b);
    std::size_t sent = 0;
    for (int i = 0; i < 20; ++i) {
        const ssize_t n = ::write(pty.master, bytes.data() + sent, 4000 - sent);
        if (n > 0) sent += static_cast<std::size_t>(n);
        run_for(pc::kMillisecond);
    }
    ASSERT_EQ(sent, 4000u);
    ASSERT_GT(device->pending_output(), 0u);
    EXPECT_EQ(device->pending_input(), SerialDevice::kInputQueueLimit);  // and one in RBR
    const pc::Nanos cpu_before = cpu_time();
    run_for(200 * pc::kMillisecond);
    EXPECT_LT(cpu_time() - cpu_before, 50 * pc::kMillisecond) << "waiting must not spin";

    // A rate change waits behind the bytes ahead of it.
    program(6, 0x03);
    termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B9600);

    exchange({}, bytes.size(), 4000);
    EXPECT_EQ(from_device, bytes);
    EXPECT_EQ(from_uart, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4000));
    t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
}

TEST_F(SerialDeviceTest, LinesAPtyLacksAreNotErrors) {
    std::vector<std::string> notes;
    device->set_note_handler([&](const std::string& note) { notes.push_back(note); });
    EXPECT_NO_THROW({
        device->set_modem_lines({true, true});
        device->set_modem_lines({false, true});
        device->set_break(true);
        device->set_break(false);
        machine.out(kCom1 + 4, 0x0B);  // DTR, RTS, OUT2 through the UART
        machine.out(kCom1 + 3, 0x43);  // break on
        machine.out(kCom1 + 3, 0x03);
        run_for(5 * pc::kMillisecond);
    });
    EXPECT_FALSE(device->has_modem_lines());
    // Noted once, for the trace.
    EXPECT_EQ(notes, std::vector<std::string>{"the device has no DTR and RTS (Inappropriate ioctl "
                                              "for device): left as they are"});
}

TEST_F(SerialDeviceTest, ASecondOpenerIsRefusedUntilTheFirstCloses) {
    try {
        SerialDevice::open(machine, pty.slave_path);
        FAIL() << "second open succeeded";
    } catch (const DeviceFailure& e) {
        EXPECT_EQ(std::string(e.what()), pty.slave_path + " is in use by another program");
    }
    machine.detach_serial_line(1);
    device.reset();
    EXPECT_NO_THROW(device = SerialDevice::open(machine, pty.slave_path));
    machine.attach_serial_line(1, *device);
}

// Root gets past TIOCEXCL, and the lock belongs to the node: a program that
// holds the device under TIOCEXCL alone, or a loader on another node of the
// same device (mknod), would share the line. A tty someone has taken for
// exclusive use is in use, whoever asks.
TEST(SerialDevice, ATtyTakenForExclusiveUseIsInUseForRootToo) {
    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    PtyPair pty;
    const int other = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    try {
        SerialDevice::open(machine, pty.slave_path);
        ADD_FAILURE() << "a device another program holds opened";
    } catch (const DeviceFailure& e) {
        EXPECT_EQ(std::string(e.what()), pty.slave_path + " is in use by another program");
    }
    // Given back as a program gives it back (the far end keeps the tty alive).
    ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
    ::close(other);
    EXPECT_NO_THROW(SerialDevice::open(machine, pty.slave_path));
}

TEST_F(SerialDeviceTest, FarEndClosedEndsTheWaitWithTheDevicePath) {
    program(12, 0x03);
    pty.close_master();
    const pc::Nanos start = machine.now();
    try {
        run_for(3 * pc::kSecond);
        FAIL() << "the wait went on after the far end closed";
    } catch (const DeviceFailure& e) {
        EXPECT_EQ(std::string(e.what()).rfind(pty.slave_path + ": ", 0), 0u) << e.what();
    }
    EXPECT_LT(machine.now() - start, 500 * pc::kMillisecond);
    // The dead device is no longer polled: later waits neither throw nor spin.
    const pc::Nanos cpu_before = cpu_time();
    EXPECT_NO_THROW({
        device->transmit('x');
        run_for(100 * pc::kMillisecond);
    });
    EXPECT_LT(cpu_time() - cpu_before, 50 * pc::kMillisecond);
}

TEST(SerialDevice, OriginalSettingsAreRestoredOnClose) {
    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    PtyPair pty;
    termios before = pty.settings();
    before.c_lflag |= EXTPROC;  // as a far end that watches the settings sets it
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &before), 0);
    before = pty.settings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        auto device = SerialDevice::open(machine, pty.slave_path);
        device->set_settings({57600, 2, 8, pc::Parity::none, 2});
        const termios raw = pty.settings();
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN | EXTPROC), tcflag_t{EXTPROC});
        EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(cfgetospeed(&raw), B57600);
    }
    const termios after = pty.settings();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST(SerialDevice, OpenFailuresNameThePathAndTheReason) {
    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    struct Case {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"/nonexistent/ttyKX0", "/nonexistent/ttyKX0: No such file or directory"},
        {"/dev/null", "/dev/null: not a serial device: Inappropriate ioctl for device"},
    };
    for (const Case& c : cases) {
        try {
            SerialDevice::open(machine, c.path);
            ADD_FAILURE() << c.path << " opened";
        } catch (const DeviceFailure& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
