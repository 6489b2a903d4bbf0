// Host serial device: writing the output queue, reading into the input queue,
// the descriptor callback.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "host/platform/call_deadline_posix.h"
#include "host/platform/fd_wait_posix.h"
#include "host/platform/signals_posix.h"
#include "host/serial/serial_device_posix.h"
#include "host/serial/termios_rates_posix.h"
#include "pc/machine.h"
#include "pc/time.h"

namespace host {

namespace {

// How long closing waits for buffered bytes that the device will not take.
constexpr pc::Nanos kCloseFlushLimit = 500 * pc::kMillisecond;

// A wait for the kernel to send its queue: twice the time its bytes and an
// adapter's own buffer take at the line's rate, in the longest frame (12
// bits: start, 8 data, parity, 2 stop), and some seconds for the adapter's
// and the USB's turns.
constexpr pc::Nanos kAdapterBuffer = 1024;  // bytes
constexpr pc::Nanos kBitsPerByte = 12;
constexpr pc::Nanos kDrainSlack = 2 * pc::kSecond;
constexpr std::uint32_t kSlowestRate = 300;  // for a rate outside the table

std::string seconds_text(pc::Nanos n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(n) / pc::kSecond);
    return buffer;
}

}  // namespace

// --- draining ----------------------------------------------------------------------

pc::Nanos SerialDevice::drain_limit() const {
    const std::uint32_t baud = std::max(termios_baud(cfgetospeed(&current_)), kSlowestRate);
    // What was written since the last drain, or less where the driver tells
    // (TIOCOUTQ; cdc-acm tells the size of its busy buffers instead).
    std::size_t queued = unsent_;
    int in_kernel = 0;
    if (ioctl(fd_, TIOCOUTQ, &in_kernel) == 0 && in_kernel >= 0)
        queued = std::min(queued, static_cast<std::size_t>(in_kernel));
    const pc::Nanos bytes = static_cast<pc::Nanos>(queued) + kAdapterBuffer;
    const pc::Nanos limit = kDrainSlack + 2 * bytes * kBitsPerByte * pc::kSecond / baud;
    if (close_deadline_ == 0) return limit;
    return std::max<pc::Nanos>(0, std::min(limit, close_deadline_ - monotonic_now()));
}

SerialDevice::Drain SerialDevice::wait_until_sent(pc::Nanos limit, int* error) noexcept {
    const CallDeadline deadline(limit);
    while (tcdrain(fd_) < 0) {
        if (errno != EINTR) {
            if (error != nullptr) *error = errno;
            return Drain::failed;
        }
        if (exit_signal_caught() != 0) return Drain::ending;
        if (deadline.passed()) return Drain::stalled;
    }
    unsent_ = 0;
    return Drain::sent;
}

void SerialDevice::drain_kernel_queue() {
    const pc::Nanos limit = drain_limit();
    int error = 0;
    switch (wait_until_sent(limit, &error)) {
        case Drain::sent:
            return;
        case Drain::failed:
            fail_errno("waiting for output to be sent", error);
        case Drain::ending:
            throw pc::ProgramExit{128 + exit_signal_caught()};
        case Drain::stalled:
            fail("the device sends nothing: " + std::to_string(unsent_) +
                 " bytes written have not left after " + seconds_text(limit) +
                 " s (the adapter or the line has stalled)");
    }
}

// --- output ----------------------------------------------------------------------

bool SerialDevice::flush() {
    for (apply_leading_changes(); !out_.empty(); apply_leading_changes()) {
        std::vector<std::uint8_t>& bytes = out_.front().bytes;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.erase(bytes.begin(), bytes.begin() + n);
                unsent_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                blocked_ = true;
                update_watch();
                return false;
            }
            fail_errno("writing failed", n < 0 ? errno : EIO);
        }
        out_.pop_front();
    }
    blocked_ = false;
    update_watch();
    return true;
}

void SerialDevice::on_idle() {
    if (!failed_ && !blocked_ && !out_.empty()) flush();
}

// Best effort: the program is ending, so wait a little for a slow reader and
// then give up rather than hang.
void SerialDevice::flush_for_close() noexcept {
    try {
        const pc::Nanos deadline =
            close_deadline_ != 0 ? close_deadline_ : monotonic_now() + kCloseFlushLimit;
        while (!flush()) {
            const pc::Nanos left = deadline - monotonic_now();
            if (left <= 0) return;
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(left / pc::kMillisecond) + 1) < 0 &&
                errno != EINTR) {
                return;
            }
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        }
    } catch (...) {
        // The device failed while closing: nothing more to send it.
    }
}

// --- input and events --------------------------------------------------------------

void SerialDevice::on_events(short revents) {
    if (failed_) return;
    if (revents & POLLNVAL) fail("the device is no longer open");
    if (revents & (POLLIN | POLLHUP | POLLERR)) read_input();  // a read tells why
    if (revents & POLLHUP)
        fail("the device hung up (closed at the far end or unplugged)", DeviceFailure::Cause::gone);
    if (revents & POLLERR) fail("the device reports an error");
    if (revents & POLLOUT) flush();
}

void SerialDevice::read_input() {
    std::uint8_t buffer[256];
    while (in_.size() < kInputQueueLimit) {
        const std::size_t room = std::min(sizeof buffer, kInputQueueLimit - in_.size());
        const ssize_t n = ::read(fd_, buffer, room);
        if (n > 0) {
            in_.insert(in_.end(), buffer, buffer + n);
            if (static_cast<std::size_t>(n) < room) break;
            continue;
        }
        if (n == 0)
            fail("the device hung up (closed at the far end or unplugged)",
                 DeviceFailure::Cause::gone);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        fail_errno("reading failed", errno);
    }
    deliver();
    update_watch();
}

// Input is polled while the queue has room, output while a write would have
// blocked. With neither, the descriptor stays in the poll set with no events,
// so a hang-up is still reported.
void SerialDevice::update_watch() {
    if (failed_ || fd_ < 0) return;
    short events = 0;
    if (in_.size() < kInputQueueLimit) events |= POLLIN;
    if (blocked_) events |= POLLOUT;
    if (watching_ && events == watched_events_) return;
    fd_wait(machine_).watch(fd_, events, [this](short revents) { on_events(revents); });
    watching_ = true;
    watched_events_ = events;
}

}  // namespace host
