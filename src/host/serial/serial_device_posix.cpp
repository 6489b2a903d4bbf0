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

#include "host/platform/fd_wait_posix.h"
#include "host/serial/low_latency_posix.h"
#include "host/serial/system_console_posix.h"
#include "pc/machine.h"

namespace host {

namespace {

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

// Refuses the system's console however it is named, before anything is
// opened: an open alone can change its lines.
void refuse_system_console(const std::string& path, const std::filesystem::path& sys_root) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
    const std::optional<std::string> console = system_console_name(st.st_rdev, sys_root);
    if (!console) return;
    const std::string named = "/dev/" + *console;
    const std::string message = path == named ? path + " is the system console"
                                              : path + " is the system console (" + named + ")";
    throw DeviceFailure::worded(message, "the system console (" + named + ")",
                                DeviceFailure::Cause::system_console);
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
                                                 const std::filesystem::path& sys_root) {
    if (machine.clock() != pc::ClockKind::real) {
        throw std::logic_error("a host serial device needs a machine on the real clock");
    }
    refuse_system_console(path, sys_root);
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
    device->acquire(sys_root);  // on failure the destructor gives back what was taken
    return device;
}

SerialDevice::SerialDevice(pc::Machine& machine, std::string path, int fd)
    : machine_(machine), path_(std::move(path)), fd_(fd) {}

SerialDevice::~SerialDevice() {
    release();
}

void SerialDevice::acquire(const std::filesystem::path& sys_root) {
    // The lock first: TIOCEXCL does not stop root, the lock stops everyone
    // who asks for it (another loader, most terminal programs).
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
    } else if (errno == EWOULDBLOCK) {
        throw DeviceFailure::worded(in_use(path_), "in use by another program");
    }  // a file system without locks: TIOCEXCL alone must do
    is_pty_ = is_pty_slave(fd_);
    enter_raw_mode();
    if (ioctl(fd_, TIOCEXCL) == 0) {
        exclusive_ = true;
    } else if (!is_missing_capability(errno)) {
        fail_errno("cannot get exclusive use", errno);
    }
    latency_ = std::make_unique<LowLatency>(fd_, sys_root);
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
    if (!failed_) flush_for_close();
    if (watching_) fd_wait(machine_).unwatch(fd_);
    watching_ = false;
    // Before the descriptor goes: its number may be another file's next.
    if (latency_) latency_->restore();
    latency_.reset();
    if (raw_) {
        // A failed device may never drain; a working one sends its last bytes first.
        while (tcsetattr(fd_, failed_ ? TCSANOW : TCSADRAIN, &original_) < 0 && errno == EINTR) {
        }
    }
    if (exclusive_) ioctl(fd_, TIOCNXCL);
    if (locked_) flock(fd_, LOCK_UN);
    ::close(fd_);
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

// Waits until the kernel has sent everything written so far.
void SerialDevice::drain_kernel_queue() {
    while (tcdrain(fd_) < 0) {
        if (errno != EINTR) fail_errno("waiting for output to be sent", errno);
    }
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
