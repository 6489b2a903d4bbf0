#pragma once
// A host serial device (or pseudo-terminal) as the line side of an emulated UART.
//
// Principles of operation
// - Open: O_RDWR | O_NOCTTY | O_NONBLOCK, then exclusive use (an advisory
//   flock, which also stops root, and TIOCEXCL; a tty that another program
//   holds under TIOCEXCL, which root could still open, is in use), then raw
//   mode: no echo, no line editing, no signal characters, no CR/LF
//   translation, no software or hardware flow control, CLOCAL | CREAD.
//   Every byte is data both ways.
// - termios is kept as three copies: `original_` (restored on close),
//   `current_` (what the device last read back) and `next_` (what we ask
//   for). A change waits for the bytes ahead of it to be sent (below), is
//   applied with tcsetattr(TCSANOW), read back with
//   tcgetattr and compared with what was asked, since tcsetattr succeeds
//   when any part of the request was taken. A pseudo-terminal always reads
//   back 8 data bits without parity; only there is that accepted.
// - Rates: the UART's 115200 / divisor. The standard rates 300, 600, 1200,
//   1800, 2400, 4800, 9600, 19200, 38400, 57600 and 115200 are set exactly;
//   any other rate is set to the nearest of these (nearest by ratio, so a
//   rate off by a few percent at either end maps as a user would expect).
//   Divisor 0 stops the UART's bit clock, so nothing is sent: the device
//   keeps its last settings.
// - Order on the wire: bytes transmitted and line changes (settings, DTR/RTS,
//   break) leave in the order the UART produced them. Bytes are buffered and
//   written without blocking at the machine's idle hook (or at once when the
//   buffer is large); a change first writes the bytes ahead of it, then
//   waits for the kernel to send them (tcdrain). That wait is bounded:
//   twice the time the bytes written since the last one (and an adapter's
//   own buffer) take at the line's rate, and 2 s more. A device that sends
//   nothing (an adapter that has stalled, a USB device that takes no data)
//   fails instead of holding the program for ever; a signal that ends the
//   program ends the wait too (call_deadline_posix.h). When the device
//   cannot take more bytes (EAGAIN), later bytes and changes queue behind
//   them and go out when poll() reports POLLOUT. Nothing is dropped.
// - Received bytes: the descriptor is watched by the machine's poll(). Bytes
//   are read into a small queue and handed to the UART while it can take
//   one; the rest follow as its receive register is read. While the queue is
//   full the descriptor is not polled for input, so nothing spins.
// - Missing lines: a device whose driver refuses the modem-line or break
//   ioctls as unsupported (ENOTTY, EINVAL: a pseudo-terminal has no DTR or
//   RTS; EOPNOTSUPP: a CDC-ACM device without break) simply lacks that
//   line. The capability is remembered as missing and noted (note()); it is
//   not an error.
// - Never the system console (system_console_posix.h): it is refused
//   before it is opened, by whatever name it was given; and, before anything
//   is set or sent, when the open descriptor shows it is (the path replaced
//   meanwhile, or a name such as /dev/tty that stands for another terminal).
// - A USB serial adapter with a latency timer runs at its lowest latency
//   while open, and gets its old setting back at close
//   (low_latency_posix.h); the change is noted.
//
// Error contract
// - SerialDevice::open() throws DeviceFailure when the device cannot be
//   used: "<path>: <system reason>" (e.g. "/dev/ttyUSB0: No such file or
//   directory"), "<path> is in use by another program", "<path> is the
//   system console (/dev/ttyS0)", or, for a ttyS
//   name whose UART the kernel did not find, "<path>: no UART at this port
//   (the kernel found none at I/O 0x3E8)".
// - A device that fails while in use (EIO on read or write, hang-up, an
//   unplugged USB adapter, a read-back mismatch) throws DeviceFailure naming
//   the path and the system's reason ("<path>: reading failed: Input/output
//   error", "<path>: the device hung up (...)"; a real device's EIO or
//   hang-up has the cause `gone`; "<path>: the device sends nothing: 17
//   bytes written have not left after 4.6 s (...)"). It is thrown from inside the
//   machine: from the descriptor callback or the idle hook during a wait
//   (wait_for_interrupt, delay_ms, run_until), or from the UART's calls to
//   the line on a port access or a machine event. The
//   program's main() catches it, prints what() and exits with status 1.
//   After a failure the descriptor is no longer watched and the device
//   ignores further calls, so nothing spins on a dead descriptor.
// - The destructor never throws: it puts the latency timer back, sends what
//   is still buffered (waiting as a change waits; after a signal that ends
//   the program, 0.5 s at most in all), drops what a failed or stalled
//   device could not send (so close() does not wait for it), restores the
//   original settings and releases the lock.
//
// The machine must use the real clock (open() throws std::logic_error
// otherwise) and must outlive the device; a UART attached to the device must
// be detached (or destroyed) before it.
#include <sys/stat.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/platform/device_failure.h"
#include "host/serial/queued_serial_line.h"
#include "host/serial/serial_open.h"
#include "host/serial/system_console_posix.h"
#include "pc/time.h"

namespace pc {
class Machine;
}

namespace host {

class LowLatency;

class SerialDevice : public QueuedSerialLine {
  public:
    // Opens `path` for exclusive use in raw mode and starts watching it on
    // `machine`. Throws DeviceFailure (see above). The console and the
    // latency timer are looked up in `files` (fake trees in tests).
    static std::unique_ptr<SerialDevice> open(pc::Machine& machine, const std::string& path,
                                              const SystemFiles& files = {});
    ~SerialDevice() override;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // The kernel and the device put the bytes on the wire at the set rate.
    bool paces_itself() const override { return true; }

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // Lines the device turned out not to have (false once an ioctl was refused).
    bool has_modem_lines() const { return has_modem_lines_; }
    bool has_break() const { return has_break_; }
    // True for a pseudo-terminal, which has no frame format of its own.
    bool is_pty() const { return is_pty_; }

    // A link without a rate of its own (a USB gadget's serial function, whose
    // driver keeps the rate it has) runs at any rate: from now on a rate the
    // device did not take is not a failure. For kxsim's far end only; the
    // loader's device must take every rate it is given.
    void accept_any_rate() { any_rate_ = true; }

    // The standard rate a UART rate is set to (see above); 0 stays 0.
    static std::uint32_t standard_rate(std::uint32_t baud);

  private:
    SerialDevice(pc::Machine& machine, std::string path, int fd);

    // serial_device.cpp: lifetime, modem lines, break.
    void acquire(const std::optional<struct stat>& named, const SystemFiles& files);
    void release() noexcept;
    void apply_modem_lines(const pc::ModemLines& lines) override;
    void apply_break(bool on) override;
    // serial_device_io.cpp: waiting for the kernel to send its queue, for
    // at most `limit` (a stalled device sends nothing).
    enum class Drain { sent, stalled, ending, failed };
    Drain wait_until_sent(pc::Nanos limit, int* error = nullptr) noexcept;
    pc::Nanos drain_limit() const;
    void drain_kernel_queue();  // throws DeviceFailure, or ProgramExit for a signal
    [[noreturn]] void fail(const std::string& what,
                           DeviceFailure::Cause cause = DeviceFailure::Cause::other);
    [[noreturn]] void fail_errno(const std::string& what, int err);

    // serial_device_termios.cpp: raw mode and line settings.
    void enter_raw_mode();
    void apply_settings(const pc::LineSettings& settings) override;
    void apply_termios(const char* what);  // next_ -> device -> current_, checked

    // serial_device_io.cpp: writing, reading and the descriptor callback.
    bool flush() override;
    bool output_blocked() const override { return blocked_; }
    void watch_input() override { update_watch(); }
    void flush_for_close() noexcept;
    void on_idle();
    void on_events(short revents);
    void read_input();
    void update_watch();

    pc::Machine& machine_;
    std::string path_;
    int fd_;
    bool locked_ = false;
    bool exclusive_ = false;
    bool raw_ = false;
    bool is_pty_ = false;
    bool has_modem_lines_ = true;
    bool has_break_ = true;
    bool any_rate_ = false;
    pc::Nanos close_deadline_ = 0;  // closing after a signal: everything done by then
    std::size_t unsent_ = 0;        // bytes written since the kernel last sent its queue

    std::unique_ptr<LowLatency> latency_;

    termios original_{};
    termios current_{};
    termios next_{};
    bool settings_applied_ = false;
    pc::LineSettings applied_{};

    bool watching_ = false;
    short watched_events_ = 0;
    bool blocked_ = false;  // the last write would have blocked: waiting for POLLOUT
    // The machine's idle hooks cannot be removed: the hook holds this weakly.
    std::shared_ptr<SerialDevice*> self_;
};

}  // namespace host
