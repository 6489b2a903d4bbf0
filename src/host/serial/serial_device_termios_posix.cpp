// Host serial device: raw mode, rates and frame formats through termios.
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include "host/serial/serial_device_posix.h"
#include "host/serial/standard_rates.h"
#include "host/serial/termios_rates_posix.h"

namespace host {

namespace {

#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;
#endif

// What raw mode turns off: every kind of input, output and line processing,
// and software flow control, so every byte value passes as data.
constexpr tcflag_t kRawIflagOff = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                  IXOFF | IXANY | INPCK | IMAXBEL
#ifdef IUCLC
                                  | IUCLC
#endif
    ;
constexpr tcflag_t kRawOflagOff = OPOST;
constexpr tcflag_t kRawLflagOff = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP;
// The frame format and control bits we set; the rest of c_cflag (HUPCL) is the device's.
constexpr tcflag_t kFormatCflag =
    CSIZE | CSTOPB | PARENB | PARODD | kStickParity | CRTSCTS | CLOCAL | CREAD;
// A pseudo-terminal forces 8 data bits without parity.
constexpr tcflag_t kPtyForcedCflag = CSIZE | PARENB;

speed_t speed_for(std::uint32_t standard) {
    for (const TermiosRate& r : kTermiosRates) {
        if (r.baud == standard) return r.speed;
    }
    return B9600;  // not reached: standard_rate() returns a table entry
}

// "9600 8N1" (a rate outside the table as "?").
std::string describe(const termios& t) {
    const tcflag_t size = t.c_cflag & CSIZE;
    const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    char parity = 'N';
    if (t.c_cflag & PARENB) {
        const bool odd = (t.c_cflag & PARODD) != 0;
        if (t.c_cflag & kStickParity) {
            parity = odd ? 'M' : 'S';
        } else {
            parity = odd ? 'O' : 'E';
        }
    }
    const std::uint32_t baud = termios_baud(cfgetospeed(&t));
    return (baud != 0 ? std::to_string(baud) : std::string("?")) + " " + std::to_string(bits) +
           parity + ((t.c_cflag & CSTOPB) ? "2" : "1");
}

// A ttyS whose UART the kernel did not find (it keeps ttyS0..ttyS3 whether
// or not a chip is there) opens, but refuses everything else with EIO; its
// serial info says why. Empty for any other device.
std::string absent_uart(int fd) {
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) < 0 || info.type != PORT_UNKNOWN || info.port == 0) return {};
    char port[16];
    std::snprintf(port, sizeof port, "0x%lX", static_cast<unsigned long>(info.port));
    return std::string("no UART at this port (the kernel found none at I/O ") + port + ")";
}

}  // namespace

std::uint32_t SerialDevice::standard_rate(std::uint32_t baud) {
    return host::standard_rate(baud);
}

void SerialDevice::enter_raw_mode() {
    if (tcgetattr(fd_, &original_) < 0) {
        const int err = errno;
        if (err == EIO) {
            const std::string absent = absent_uart(fd_);
            if (!absent.empty()) fail(absent);
        }
        fail_errno(err == ENOTTY ? "not a serial device" : "reading the line settings failed", err);
    }
    raw_ = true;
    current_ = original_;
    next_ = current_;
    next_.c_iflag &= ~kRawIflagOff;
    next_.c_oflag &= ~kRawOflagOff;
    next_.c_lflag &= ~kRawLflagOff;  // EXTPROC, set by a pty's far end, stays
    next_.c_cflag &= ~kFormatCflag;
    next_.c_cflag |= CS8 | CLOCAL | CREAD;
    next_.c_cc[VMIN] = 1;
    next_.c_cc[VTIME] = 0;
    apply_termios("raw mode");
}

void SerialDevice::apply_settings(const pc::LineSettings& settings) {
    if (settings_applied_ && settings == applied_) return;
    next_ = current_;
    const speed_t speed = speed_for(standard_rate(settings.baud));
    cfsetispeed(&next_, speed);
    cfsetospeed(&next_, speed);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    const int bits = settings.data_bits < 5 ? 5 : settings.data_bits > 8 ? 8 : settings.data_bits;
    next_.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | kStickParity);
    next_.c_cflag |= kSizes[bits - 5];
    if (settings.stop_bits >= 2) next_.c_cflag |= CSTOPB;
    switch (settings.parity) {
        case pc::Parity::none:
            break;
        case pc::Parity::odd:
            next_.c_cflag |= PARENB | PARODD;
            break;
        case pc::Parity::even:
            next_.c_cflag |= PARENB;
            break;
        case pc::Parity::mark:
        case pc::Parity::space:
            if (kStickParity == 0) fail("mark and space parity are not available on this system");
            next_.c_cflag |= PARENB | kStickParity;
            if (settings.parity == pc::Parity::mark) next_.c_cflag |= PARODD;
            break;
    }
    apply_termios("the line settings");
    applied_ = settings;
    settings_applied_ = true;
}

// tcsetattr succeeds when any part of the request was taken: read back and compare.
void SerialDevice::apply_termios(const char* what) {
    // As TCSADRAIN, with a bounded wait.
    drain_kernel_queue();
    while (tcsetattr(fd_, TCSANOW, &next_) < 0) {
        if (errno != EINTR) fail_errno(std::string("setting ") + what + " failed", errno);
    }
    termios got{};
    if (tcgetattr(fd_, &got) < 0) fail_errno("reading the settings back failed", errno);
    current_ = got;

    if ((got.c_iflag & kRawIflagOff) != (next_.c_iflag & kRawIflagOff) ||
        (got.c_oflag & kRawOflagOff) != (next_.c_oflag & kRawOflagOff) ||
        (got.c_lflag & kRawLflagOff) != (next_.c_lflag & kRawLflagOff) ||
        got.c_cc[VMIN] != next_.c_cc[VMIN] || got.c_cc[VTIME] != next_.c_cc[VTIME]) {
        fail("the device did not accept raw mode");
    }
    const tcflag_t compared = is_pty_ ? kFormatCflag & ~kPtyForcedCflag : kFormatCflag;
    const bool rate_taken =
        cfgetospeed(&got) == cfgetospeed(&next_) && cfgetispeed(&got) == cfgetispeed(&next_);
    if ((got.c_cflag & compared) != (next_.c_cflag & compared) || (!rate_taken && !any_rate_)) {
        fail("the device did not accept the line settings " + describe(next_) + " (it has " +
             describe(got) + ")");
    }
}

}  // namespace host
