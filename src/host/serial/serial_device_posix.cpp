// Host serial device: opening for exclusive use, closing, modem lines, break.
#include "host/serial/serial_device_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/platform/call_deadline_posix.h"
#include "host/platform/fd_wait_posix.h"
#include "host/platform/signals_posix.h"
#include "host/serial/low_latency_posix.h"
#include "host/serial/system_console_posix.h"
#include "pc/machine.h"

namespace host {

namespace {

// Closing after a signal: well within the watchdog's time (SignalGuard).
constexpr pc::Nanos kCloseWithinSignal = 500 * pc::kMillisecond;
// How long close() may wait for bytes a device could not send.
constexpr pc::Nanos kCloseWithUnsent = 200 * pc::kMillisecond;

std::string reason(int err) {
    return std::system_category().message(err);
}

std::string in_use(const std::string& path) {
    return path + " is in use by another program";
}

// The driver has no such line: the request is refused, not failed (a pty,
// ENOTTY; cdc-acm for a device without break, EOPNOTSUPP).
bool is_missing_capability(int err) {
    return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP;
}

DeviceFailure::Cause cause_of_open_error(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return DeviceFailure::Cause::no_permission;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return DeviceFailure::Cause::not_there;
        default:
            return DeviceFailure::Cause::other;
    }
}

[[noreturn]] void refuse_as_console(const std::string& path, const std::string& console) {
    const std::string named = "/dev/" + console;
    const std::string message = path == named ? path + " is the system console"
                                              : path + " is the system console (" + named + ")";
    throw DeviceFailure::worded(message, "the system console (" + named + ")",
                                DeviceFailure::Cause::system_console);
}

// Refuses the system's console however it is named, before anything is
// opened: an open alone can change its lines. What the path named is kept
// for the check after the open.
std::optional<struct stat> refuse_system_console(const std::string& path,
                                                 const SystemFiles& files) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISCHR(st.st_mode)) return st;
    if (const std::optional<std::string> console = system_console_name(st.st_rdev, files))
        refuse_as_console(path, *console);
    return st;
}

// The same check on what was opened: the path may have been made to name
// another device meanwhile (a link replaced), and some names stand for
// another terminal that only the open descriptor tells (/dev/tty, the
// program's controlling terminal, may be the console). Opening such a name
// changes nothing on the line: that terminal is open already.
void refuse_opened_console(int fd, const std::string& path, const std::optional<struct stat>& named,
                           const SystemFiles& files) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    if (named && (st.st_dev != named->st_dev || st.st_ino != named->st_ino)) {
        throw DeviceFailure(path, "it was replaced by another file while it was being opened");
    }
    if (!S_ISCHR(st.st_mode)) return;
    unsigned int real = 0;  // the kernel's encoding, which major() and minor() read
    if (ioctl(fd, TIOCGDEV, &real) != 0 || static_cast<dev_t>(real) == st.st_rdev) return;
    if (const std::optional<std::string> console =
            system_console_name(static_cast<dev_t>(real), files))
        refuse_as_console(path, *console);
}

// Pseudo-terminal slaves: the Unix 98 majors (136-143) and the old BSD one (3).
bool is_pty_slave(int fd) {
    struct stat st {};
    if (fstat(fd, &st) < 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::open(pc::Machine& machine, const std::string& path,
                                                 const SystemFiles& files) {
    if (machine.clock() != pc::ClockKind::real) {
        throw std::logic_error("a host serial device needs a machine on the real clock");
    }
    const std::optional<struct stat> named = refuse_system_console(path, files);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // EBUSY: another program holds it under TIOCEXCL.
        if (err == EBUSY) throw DeviceFailure::worded(in_use(path), "in use by another program");
        throw DeviceFailure(path, reason(err), cause_of_open_error(err));
    }
    std::unique_ptr<SerialDevice> device(new SerialDevice(machine, path, fd));
    device->acquire(named, files);  // on failure the destructor gives back what was taken
    return device;
}

SerialDevice::SerialDevice(pc::Machine& machine, std::string path, int fd)
    : machine_(machine), path_(std::move(path)), fd_(fd) {}

SerialDevice::~SerialDevice() {
    release();
}

void SerialDevice::acquire(const std::optional<struct stat>& named, const SystemFiles& files) {
    refuse_opened_console(fd_, path_, named, files);
    // The lock first: TIOCEXCL does not stop root, the lock stops everyone
    // who asks for it (another loader, most terminal programs).
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
    } else if (errno == EWOULDBLOCK) {
        throw DeviceFailure::worded(in_use(path_), "in use by another program");
    }  // a file system without locks: TIOCEXCL alone must do
    // The lock belongs to the node: through another node of the same device
    // (made with mknod) root gets past both. The tty tells that another has
    // taken it for exclusive use.
    int taken = 0;
    if (ioctl(fd_, TIOCGEXCL, &taken) == 0 && taken != 0) {
        throw DeviceFailure::worded(in_use(path_), "in use by another program");
    }
    is_pty_ = is_pty_slave(fd_);
    enter_raw_mode();
    if (ioctl(fd_, TIOCEXCL) == 0) {
        exclusive_ = true;
    } else if (!is_missing_capability(errno)) {
        fail_errno("cannot get exclusive use", errno);
    }
    latency_ = std::make_unique<LowLatency>(fd_, files.sys);
    const std::optional<int> before = latency_->timer_before();
    const std::optional<int> now = latency_->timer_now();
    if (before && now && *now != *before) {
        note("latency timer " + std::to_string(*now) + " ms while open (" +
             std::to_string(*before) + " ms before)");
    }

    self_ = std::make_shared<SerialDevice*>(this);
    machine_.add_idle_hook([weak = std::weak_ptr<SerialDevice*>(self_)] {
        if (auto self = weak.lock()) (*self)->on_idle();
    });
    update_watch();
}

std::unique_ptr<QueuedSerialLine> open_serial_device(pc::Machine& machine,
                                                     const std::string& path) {
    return SerialDevice::open(machine, path);
}

std::string default_serial_device(int com) {
    return "/dev/ttyS" + std::to_string(com - 1);
}

void SerialDevice::release() noexcept {
    if (fd_ < 0) return;
    self_.reset();
    // First, as it takes no time: what follows may be cut short by the
    // watchdog of a signal. Before the descriptor goes: its number may be
    // another file's next.
    if (latency_) latency_->restore();
    latency_.reset();
    // Ended by a signal, the program must be gone within the watchdog's
    // time: the last bytes get what is left of it.
    if (exit_signal_caught() != 0) close_deadline_ = monotonic_now() + kCloseWithinSignal;
    if (!failed_) flush_for_close();
    if (watching_) fd_wait(machine_).unwatch(fd_);
    watching_ = false;
    // A working device sends its last bytes first. What a failed or stalled
    // one still holds is dropped, and close() would wait for it (for the
    // port's closing_wait, 30 s, where the driver cannot drop what its USB
    // transfers hold, as cdc-acm): then it waits only briefly.
    bool sent = !failed_;
    if (raw_) {
        sent = sent && wait_until_sent(drain_limit()) == Drain::sent;
        if (!sent) tcflush(fd_, TCOFLUSH);
        while (tcsetattr(fd_, TCSANOW, &original_) < 0 && errno == EINTR) {
        }
    }
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    if (locked_) flock(fd_, LOCK_UN);
    {
        std::optional<CallDeadline> closing;
        if (!sent) closing.emplace(kCloseWithUnsent);
        ::close(fd_);
    }
    fd_ = -1;
}

void SerialDevice::fail(const std::string& what, DeviceFailure::Cause cause) {
    failed_ = true;
    if (watching_) fd_wait(machine_).unwatch(fd_);
    watching_ = false;
    in_.clear();
    out_.clear();
    // A pty's far end may close; a real device that stops answering this way
    // has gone (an adapter unplugged, its power lost).
    if (cause == DeviceFailure::Cause::gone && is_pty_) cause = DeviceFailure::Cause::other;
    throw DeviceFailure(path_, what, cause);
}

void SerialDevice::fail_errno(const std::string& what, int err) {
    const bool gone = err == EIO || err == ENODEV || err == ENXIO;
    fail(what + ": " + reason(err),
         gone ? DeviceFailure::Cause::gone : DeviceFailure::Cause::other);
}

void SerialDevice::apply_modem_lines(const pc::ModemLines& lines) {
    if (!has_modem_lines_) return;
    drain_kernel_queue();
    // TIOCM_* bits in an int, as the ioctls take them; never our ModemLines.
    int raise = 0;
    int lower = 0;
    (lines.dtr ? raise : lower) |= TIOCM_DTR;
    (lines.rts ? raise : lower) |= TIOCM_RTS;
    const struct {
        unsigned long request;
        int* bits;
    } steps[] = {{TIOCMBIS, &raise}, {TIOCMBIC, &lower}};
    for (const auto& step : steps) {
        if (*step.bits == 0 || ioctl(fd_, step.request, step.bits) == 0) continue;
        if (is_missing_capability(errno)) {
            has_modem_lines_ = false;
            note("the device has no DTR and RTS (" + reason(errno) + "): left as they are");
            return;
        }
        fail_errno("setting DTR and RTS failed", errno);
    }
}

void SerialDevice::apply_break(bool on) {
    if (!has_break_) return;
    drain_kernel_queue();
    if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0) return;
    if (is_missing_capability(errno)) {
        has_break_ = false;
        note(std::string("the device has no break (") + reason(errno) + "): none sent");
        return;
    }
    fail_errno(on ? "setting break failed" : "clearing break failed", errno);
}

}  // namespace host
