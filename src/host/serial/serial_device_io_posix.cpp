// Host serial device: writing the output queue, reading into the input queue,
// the descriptor callback.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/platform/fd_wait_posix.h"
#include "host/serial/serial_device_posix.h"
#include "pc/machine.h"
#include "pc/time.h"

namespace host {

namespace {

// How long closing waits for buffered bytes that the device will not take.
constexpr pc::Nanos kCloseFlushLimit = 500 * pc::kMillisecond;

pc::Nanos monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<pc::Nanos>(ts.tv_sec) * pc::kSecond + ts.tv_nsec;
}

}  // namespace

// --- output ----------------------------------------------------------------------

bool SerialDevice::flush() {
    for (apply_leading_changes(); !out_.empty(); apply_leading_changes()) {
        std::vector<std::uint8_t>& bytes = out_.front().bytes;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.erase(bytes.begin(), bytes.begin() + n);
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
        const pc::Nanos deadline = monotonic_now() + kCloseFlushLimit;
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
