#pragma once
// kxsim's link between the simulated receiver (sim::Simulator) and a host
// line on a real-clock pc::Machine: the master of a pseudo-terminal whose
// slave the loader opens as its serial port, or a serial device.
//
// Principles of operation (pseudo-terminal)
// - A pty pair has one set of terminal settings, the slave's; tcgetattr on
//   the master reads them. With EXTPROC set in them and packet mode
//   (TIOCPKT) on the master, every tcsetattr on the slave shows up at the
//   master as a status packet with TIOCPKT_IOCTL. The bridge then reads the
//   rate and frame format and gives them to the simulator as the PC's line
//   settings, so the simulator garbles what is sent at a rate its far end is
//   not set to, as on a cable.
// - Data packets carry the loader's bytes in bursts. Each byte is given the
//   time it would arrive on a wire: one character time (the frame's bits at
//   the current rate) after the byte before it, and never sooner than one
//   character time after it was read (the loader hands a byte to its tty as
//   it is to go on the wire).
//   The simulator gets it through transmit() from a machine event at that
//   time. A settings change goes in line behind the bytes read before it, so
//   nothing is reordered.
// - A pty takes whatever its writer writes, at any speed; a wire does not.
//   Whatever the far end writes, memory and CPU stay bounded: one wakeup
//   reads at most kReadPerWakeup bytes, and a byte beyond what the line
//   carries (its characters a second, after a burst of kLineBurst, about a
//   loader's whole transmit buffer) is dropped, as a receiver's UART loses
//   what comes faster than it is read. So the queue on its way to the
//   simulator never holds more than about kLineBurst bytes, and a flood
//   leaves no backlog for the next load. The log is told when dropping
//   starts and how much was dropped once it is over (drop_tally.h).
// - What is read is timed by the host's clock at the read: the machine's
//   clock may show the time before poll() blocked, or run ahead of the
//   host's within real_lead. A machine event hands each byte on at its time,
//   or at once when the machine is already past it.
// - Bytes from the simulator (the bridge is its LineReceiver) come at the
//   machine time they arrive at the end of the wire, which on the real
//   clock may run ahead of the host's (real_lead). Each is written to the
//   master, without blocking, once the host's clock has reached that time,
//   never before: bytes that are due go out at the machine's idle hook (or
//   at once from kFlushThreshold bytes on), and a timerfd set to the next
//   byte's time wakes the wait for it. When the master takes no more, the
//   rest waits for POLLOUT. The buffer is bounded: a far end that does not
//   read loses what comes while kOutputLimit bytes wait for it, as a UART
//   that is not read loses what it is sent (told as a flood is). The
//   simulator is never held back, so nothing piles up in it either.
// - A pty has no DTR, RTS or break: the simulator must run in its pty mode.
// - The slave closed (POLLHUP, EIO): hung_up() turns true, the master is no
//   longer watched (it would report POLLHUP without end), bytes for the PC
//   are dropped, and every kReopenCheck the bridge looks whether the slave
//   has been opened again.
//
// Principles of operation (serial device)
// - A device is paced by its UART, but what stands in for one (a pty slave,
//   a USB gadget) is not: the bounds of the pty hold there too. A byte from
//   the device beyond what the line carries is dropped (at the adapter's
//   rate; at 115200 for a link without rates), and so is a byte for the
//   device while kOutputLimit bytes wait for it to take them.
// - On a real cable the far end's settings cannot be seen. kxsim's device
//   runs raw at the adapter's rate (8N1) and follows every rate switch of
//   the simulated adapter; the simulator is told the PC runs at that rate.
//   A PC at another rate is garbled by the real UARTs. With the setting
//   any_rate the link has no rate (a USB gadget's serial function, whose
//   driver keeps the rate it has): the device's rate is not checked and the
//   simulator takes every byte as sent. The device has to carry no modem
//   lines either: the simulator's pty mode is used there too.
//
// Error contract: PtyMaster::create and the PtyBridge constructor throw
// std::system_error with the system's reason. A read or write of the master
// failing other than by EAGAIN, EINTR or EIO (the slave is gone) throws
// std::system_error from the descriptor callback, that is, out of the
// machine's wait. DeviceBridge: host::DeviceFailure, see serial_device_posix.h.
//
// The machine must use the real clock and outlive the bridge; the simulator
// must outlive it too.
#include <termios.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/serial/far_end_bounds.h"
#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sim/simulator.h"

namespace host {

class SerialDevice;

// The master of a new pseudo-terminal, ready for a PtyBridge: non-blocking,
// slave unlocked, the shared settings raw with EXTPROC, packet mode on.
class PtyMaster {
  public:
    static PtyMaster create();
    ~PtyMaster();
    PtyMaster(PtyMaster&& other) noexcept;
    PtyMaster& operator=(PtyMaster&&) = delete;
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    int fd() const { return fd_; }
    const std::string& slave_path() const { return slave_path_; }

  private:
    PtyMaster(int fd, std::string slave_path) : fd_(fd), slave_path_(std::move(slave_path)) {}
    int fd_;
    std::string slave_path_;
};

// The line settings a termios stands for (a rate outside the standard ones
// is 0, which no simulated rate matches).
pc::LineSettings line_settings_of(const termios& t);

class PtyBridge : private pc::LineReceiver {
  public:
    // master: a descriptor prepared as PtyMaster::create() does; not owned.
    PtyBridge(pc::Machine& machine, sim::Simulator& simulator, int master);
    ~PtyBridge() override;
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    // The slave has been closed (and not opened again since).
    bool hung_up() const { return hung_up_; }
    // Bytes read or buffered that have not reached the simulator or the PC.
    bool busy() const { return in_flight_ > 0 || !incoming_.empty() || !out_.empty(); }
    // Items read that have not reached the simulator yet.
    std::size_t backlog() const { return incoming_.size() + static_cast<std::size_t>(in_flight_); }
    // Bytes dropped as more than the line carries, since the start.
    std::uint64_t dropped() const { return bounds_.too_fast(); }
    // Bytes for the far end dropped as it did not read them, since the start.
    std::uint64_t unread() const { return bounds_.unread(); }
    // Told when bytes start being dropped and how many once it stops.
    using Log = DropTally::Log;
    void set_log(const Log& log) { bounds_.set_log(log); }
    // The line settings the bridge last read from the master.
    const pc::LineSettings& line_settings() const { return line_; }
    // Told of every chunk of data read from the master ('R', without what a
    // flood brought beyond the line's rate) and written to it ('W') right
    // after the call, for timing what crosses the pty; `late`
    // is how long after its time the last byte of a chunk written went out
    // (0 for a chunk read).
    using IoObserver = std::function<void(char direction, const std::uint8_t* bytes,
                                          std::size_t count, pc::Nanos late)>;
    void set_io_observer(IoObserver observer) { io_observer_ = std::move(observer); }

    static constexpr std::size_t kFlushThreshold = 256;
    static constexpr std::size_t kOutputLimit = 64 * 1024;
    static constexpr pc::Nanos kReopenCheck = 100 * pc::kMillisecond;
    static constexpr std::size_t kReadPerWakeup = 16 * 1024;
    static constexpr std::int64_t kLineBurst = 4096;

  private:
    // An item read from the master: a byte or a settings change.
    struct Item {
        bool is_settings = false;
        std::uint8_t byte = 0;
        pc::LineSettings settings{};
        pc::Nanos read_at = 0;  // the host's time when it was read
    };

    // pc::LineReceiver: bytes from the simulator to the PC.
    bool can_receive() const override;
    void receive(std::uint8_t byte) override;

    void on_events(short revents);
    pc::LineSettings read_settings();
    void follow_line_rate(const pc::LineSettings& line);
    void admit();
    void flush();
    // The timerfd set to wake the wait when the first byte held is due.
    void arm_output_timer();
    void on_output_timer();
    void hang_up();
    void check_reopened();
    void update_watch();
    template <typename Fn>
    void later(pc::Nanos t, Fn fn);

    pc::Machine& machine_;
    sim::Simulator& simulator_;
    int fd_;
    std::shared_ptr<PtyBridge*> self_;  // events and the idle hook hold it weakly
    pc::LineSettings line_{};
    std::deque<Item> incoming_;
    bool admit_scheduled_ = false;
    pc::Nanos last_arrival_ = 0;  // of the last byte or change handed on
    pc::Nanos pace_from_ = 0;     // a run of paced bytes counts from here
    std::int64_t paced_ = 0;      // bytes in that run so far
    int in_flight_ = 0;           // transmit and settings events not yet run
    std::vector<std::uint8_t> out_;
    std::vector<pc::Nanos> out_due_;  // each byte of out_: its machine time, rising
    int timer_fd_ = -1;
    pc::Nanos timer_due_ = -1;  // what the timer is set to; -1 not set
    bool want_output_ = false;
    bool watching_ = false;
    bool hung_up_ = false;
    IoObserver io_observer_;
    FarEndBounds bounds_;
};

// The simulator on a serial device: raw, at the adapter's rate.
class DeviceBridge {
  public:
    // Opens path as host::SerialDevice::open does (throws DeviceFailure).
    DeviceBridge(pc::Machine& machine, sim::Simulator& simulator, const std::string& path);
    ~DeviceBridge();
    DeviceBridge(const DeviceBridge&) = delete;
    DeviceBridge& operator=(const DeviceBridge&) = delete;

    std::uint32_t rate() const { return rate_; }
    // Bytes read that have not reached the simulator yet.
    std::size_t backlog() const { return incoming_.size(); }
    // Bytes dropped since the start: from the device, beyond what the line
    // carries; for it, while it did not take them.
    std::uint64_t dropped() const { return bounds_.too_fast(); }
    std::uint64_t unread() const { return bounds_.unread(); }
    // Bytes waiting for the device to take them.
    std::size_t pending_output() const;
    // Told when bytes start being dropped and how many once it stops.
    void set_log(const DropTally::Log& log) { bounds_.set_log(log); }

    // The simulator hands bytes over at the line's pace and a device takes
    // them at that pace: more than a few waiting means it takes none.
    static constexpr std::size_t kOutputLimit = 4096;
    static constexpr std::int64_t kLineBurst = PtyBridge::kLineBurst;

  private:
    // Bytes from the device, for the simulator.
    struct FromDevice : pc::LineReceiver {
        DeviceBridge* bridge;
        bool can_receive() const override { return true; }
        void receive(std::uint8_t byte) override;
    };
    // Bytes from the simulator, for the device (never held back: see
    // PtyBridge::can_receive).
    struct ToDevice : pc::LineReceiver {
        DeviceBridge* bridge;
        bool can_receive() const override { return true; }
        void receive(std::uint8_t byte) override;
    };

    void admit();
    void follow_rate();

    pc::Machine& machine_;
    sim::Simulator& simulator_;
    std::unique_ptr<SerialDevice> device_;
    std::shared_ptr<DeviceBridge*> self_;
    FromDevice from_device_{};
    ToDevice to_device_{};
    std::deque<std::uint8_t> incoming_;
    bool admit_scheduled_ = false;
    std::uint32_t rate_ = 0;
    FarEndBounds bounds_;
};

}  // namespace host
