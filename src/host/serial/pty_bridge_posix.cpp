// The simulator on the master of a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "host/platform/fd_wait_posix.h"
#include "host/serial/pty_bridge.h"
#include "host/serial/termios_rates_posix.h"

namespace host {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// k characters on the wire at these settings, exact to the nanosecond.
pc::Nanos characters_time(const pc::LineSettings& s, std::int64_t k) {
    if (s.baud == 0) return 0;
    return k * s.frame_bits() * pc::kSecond / s.baud;
}

}  // namespace

pc::LineSettings line_settings_of(const termios& t) {
    pc::LineSettings s;
    s.baud = termios_baud(cfgetospeed(&t));
    s.divisor = s.baud != 0 ? static_cast<std::uint16_t>(115200 / s.baud) : 0;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            s.data_bits = 5;
            break;
        case CS6:
            s.data_bits = 6;
            break;
        case CS7:
            s.data_bits = 7;
            break;
        default:
            s.data_bits = 8;
            break;
    }
    if (t.c_cflag & PARENB) {
        const bool odd = (t.c_cflag & PARODD) != 0;
#ifdef CMSPAR
        if (t.c_cflag & CMSPAR) {
            s.parity = odd ? pc::Parity::mark : pc::Parity::space;
        } else
#endif
        {
            s.parity = odd ? pc::Parity::odd : pc::Parity::even;
        }
    }
    s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

// --- PtyMaster ---------------------------------------------------------------

PtyMaster PtyMaster::create() {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw_errno("cannot create a pseudo-terminal");
    PtyMaster master(fd, "");
    if (grantpt(fd) < 0 || unlockpt(fd) < 0) throw_errno("cannot unlock the pseudo-terminal");
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) throw_errno("cannot name the pseudo-terminal");
    master.slave_path_ = name;

    // Raw, so that whatever opens the slave sees every byte as data; EXTPROC
    // so that its setting changes reach us as packets.
    termios t{};
    if (tcgetattr(fd, &t) < 0) throw_errno("cannot read the pseudo-terminal's settings");
    cfmakeraw(&t);
    t.c_lflag |= EXTPROC;
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(fd, TCSANOW, &t) < 0) throw_errno("cannot set the pseudo-terminal's settings");
    int on = 1;
    if (ioctl(fd, TIOCPKT, &on) < 0) throw_errno("cannot set packet mode on the pseudo-terminal");
    return master;
}

PtyMaster::PtyMaster(PtyMaster&& other) noexcept
    : fd_(other.fd_), slave_path_(std::move(other.slave_path_)) {
    other.fd_ = -1;
}

PtyMaster::~PtyMaster() {
    if (fd_ >= 0) ::close(fd_);
}

// --- PtyBridge ---------------------------------------------------------------

PtyBridge::PtyBridge(pc::Machine& machine, sim::Simulator& simulator, int master)
    : machine_(machine),
      simulator_(simulator),
      fd_(master),
      self_(std::make_shared<PtyBridge*>(this)),
      bounds_(machine, "pty", kLineBurst) {
    timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0) throw_errno("cannot create the pty's output timer");
    fd_wait(machine_).watch(timer_fd_, POLLIN, [weak = std::weak_ptr<PtyBridge*>(self_)](short) {
        if (auto self = weak.lock()) (*self)->on_output_timer();
    });
    line_ = read_settings();
    follow_line_rate(line_);
    simulator_.set_settings(line_);
    simulator_.attach(this);
    machine_.add_idle_hook([weak = std::weak_ptr<PtyBridge*>(self_)] {
        if (auto self = weak.lock()) (*self)->flush();
    });
    update_watch();
}

PtyBridge::~PtyBridge() {
    if (watching_) fd_wait(machine_).unwatch(fd_);
    fd_wait(machine_).unwatch(timer_fd_);
    ::close(timer_fd_);
    simulator_.attach(nullptr);
}

template <typename Fn>
void PtyBridge::later(pc::Nanos t, Fn fn) {
    machine_.schedule_at(t, [weak = std::weak_ptr<PtyBridge*>(self_), fn] {
        if (auto self = weak.lock()) fn(**self);
    });
}

pc::LineSettings PtyBridge::read_settings() {
    termios t{};
    if (tcgetattr(fd_, &t) < 0) throw_errno("cannot read the pseudo-terminal's settings");
    if (!(t.c_lflag & EXTPROC)) {
        // Whoever cleared it would leave us blind to the next rate change.
        t.c_lflag |= EXTPROC;
        if (tcsetattr(fd_, TCSANOW, &t) < 0) throw_errno("cannot set EXTPROC again");
    }
    return line_settings_of(t);
}

void PtyBridge::update_watch() {
    if (hung_up_) {
        if (watching_) fd_wait(machine_).unwatch(fd_);
        watching_ = false;
        return;
    }
    const short events = static_cast<short>(POLLIN | (want_output_ ? POLLOUT : 0));
    fd_wait(machine_).watch(fd_, events, [weak = std::weak_ptr<PtyBridge*>(self_)](short revents) {
        if (auto self = weak.lock()) (*self)->on_events(revents);
    });
    watching_ = true;
}

// Characters a second at these settings; the fastest standard rate's for a
// rate outside the standard ones (which nothing simulated understands).
void PtyBridge::follow_line_rate(const pc::LineSettings& line) {
    bounds_.set_rate(line.baud != 0 ? line.baud / line.frame_bits() : 115200 / line.frame_bits());
}

void PtyBridge::on_events(short revents) {
    std::uint8_t buffer[4096];
    // The machine may have run ahead of the host's clock (real_lead): what
    // is read now is timed by the host's.
    const pc::Nanos read_at = machine_.host_now();
    // A bounded amount a wakeup: a writer without end must not hold the
    // machine in here.
    for (std::size_t taken = 0; taken < kReadPerWakeup;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            if (buffer[0] == TIOCPKT_DATA) {
                // What the line could not have carried is dropped, and not
                // logged either: a flood must not fill the I/O log.
                std::size_t kept = 0;
                for (ssize_t i = 1; i < n; ++i) {
                    if (!bounds_.admit()) continue;
                    incoming_.push_back(Item{false, buffer[i], {}, read_at});
                    buffer[1 + kept++] = buffer[i];
                }
                if (io_observer_ && kept > 0) io_observer_('R', buffer + 1, kept, 0);
            } else if (buffer[0] & TIOCPKT_IOCTL) {
                const pc::LineSettings settings = read_settings();
                follow_line_rate(settings);
                incoming_.push_back(Item{true, 0, settings, read_at});
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n == 0 || errno == EIO) {
            hang_up();
            break;
        }
        throw_errno("reading the pseudo-terminal failed");
    }
    if (!incoming_.empty() && !admit_scheduled_) {
        admit_scheduled_ = true;
        later(machine_.now(), [](PtyBridge& b) { b.admit(); });
    }
    if (!hung_up_ && (revents & POLLOUT)) flush();
}

void PtyBridge::admit() {
    admit_scheduled_ = false;
    for (const Item& item : incoming_) {
        ++in_flight_;
        if (item.is_settings) {
            line_ = item.settings;
            last_arrival_ = std::max(item.read_at, last_arrival_);
            pace_from_ = last_arrival_;
            paced_ = 0;
            later(last_arrival_, [s = item.settings](PtyBridge& b) {
                --b.in_flight_;
                b.simulator_.set_settings(s);
            });
        } else {
            // Counted from the start of the run, so a long burst does not drift.
            last_arrival_ = pace_from_ + characters_time(line_, ++paced_);
            if (last_arrival_ < item.read_at + characters_time(line_, 1)) {
                // A new run: the writer handed the byte over as it was to go
                // on the wire, so it is there one character later.
                pace_from_ = item.read_at;
                paced_ = 1;
                last_arrival_ = item.read_at + characters_time(line_, 1);
            }
            // A time the machine has passed is now: the first bytes of a run
            // read while the machine was ahead go in at once.
            later(last_arrival_, [byte = item.byte](PtyBridge& b) {
                --b.in_flight_;
                b.simulator_.transmit(byte);
            });
        }
    }
    incoming_.clear();
}

// A far end that does not read loses what it is sent, as a UART that is
// not read does: the simulator never waits for it, so nothing piles up
// there either.
bool PtyBridge::can_receive() const {
    return true;
}

void PtyBridge::receive(std::uint8_t byte) {
    if (hung_up_) return;  // nobody at the other end of the cable
    if (out_.size() >= kOutputLimit) {
        bounds_.drop_unread();
        return;
    }
    out_.push_back(byte);
    out_due_.push_back(machine_.now());
    if (out_.size() >= kFlushThreshold) flush();
}

void PtyBridge::flush() {
    if (hung_up_ || out_.empty()) return;
    const pc::Nanos host = machine_.host_now();
    const auto due = static_cast<std::size_t>(
        std::upper_bound(out_due_.begin(), out_due_.end(), host) - out_due_.begin());
    std::size_t done = 0;
    while (done < due) {
        const ssize_t n = ::write(fd_, out_.data() + done, due - done);
        if (n > 0) {
            const auto count = static_cast<std::size_t>(n);
            if (io_observer_)
                io_observer_('W', out_.data() + done, count, host - out_due_[done + count - 1]);
            done += count;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EIO) {
            hang_up();
            return;
        }
        throw_errno("writing the pseudo-terminal failed");
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(done));
    out_due_.erase(out_due_.begin(), out_due_.begin() + static_cast<std::ptrdiff_t>(done));
    const bool want = done < due;  // the master took no more
    if (want != want_output_) {
        want_output_ = want;
        update_watch();
    }
    arm_output_timer();
    if (done > 0) simulator_.receiver_ready();
}

void PtyBridge::arm_output_timer() {
    const pc::Nanos due = out_.empty() || want_output_ ? -1 : out_due_.front();
    if (due == timer_due_) return;
    timer_due_ = due;
    itimerspec when{};  // all zero: disarmed
    if (due >= 0) {
        const pc::Nanos at = machine_.host_epoch() + due;
        when.it_value.tv_sec = static_cast<time_t>(at / pc::kSecond);
        when.it_value.tv_nsec = static_cast<long>(at % pc::kSecond);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    if (::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &when, nullptr) < 0)
        throw_errno("cannot set the pty's output timer");
}

void PtyBridge::on_output_timer() {
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(timer_fd_, &expirations, sizeof expirations);
    timer_due_ = -1;  // it has fired: flush() sets it again while bytes are held
    flush();
}

void PtyBridge::hang_up() {
    if (hung_up_) return;
    hung_up_ = true;
    out_.clear();
    out_due_.clear();
    arm_output_timer();
    want_output_ = false;
    update_watch();
    later(machine_.now() + kReopenCheck, [](PtyBridge& b) { b.check_reopened(); });
}

void PtyBridge::check_reopened() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
        hung_up_ = false;
        update_watch();
        return;
    }
    later(machine_.now() + kReopenCheck, [](PtyBridge& b) { b.check_reopened(); });
}

}  // namespace host
