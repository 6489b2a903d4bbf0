/*
 * Opens a TCP connection and moves bytes over it with plain POSIX calls. connect() tries the
 * looked-up addresses in turn until one answers, then hands the descriptor to a TcpSocket, which
 * owns it until its destructor. receive() and send() share one retry loop, while wait() and
 * watch() share the translation between poll() flags and Ready. A watch is registered under the
 * descriptor's number, so it has to be removed before the descriptor is closed.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/net/name_lookup.h"
#include "host/net/tcp_socket.h"
#include "host/platform/device_failure.h"
#include "host/platform/fd_wait_posix.h"
#include "host/platform/signals_posix.h"
#include "host/platform/wait_time.h"

namespace host {

struct TcpSocket::Handle {
    int fd = -1;
};

namespace {

std::string reason(int err) {
    return std::strerror(err);
}

// A connected non-blocking TCP socket, or DeviceFailure.
int connect_to(const std::string& url, const std::string& host, std::uint16_t port_number,
               pc::Nanos timeout) {
    // One deadline serves all addresses, so a host with several does not get the full timeout for
    // each.
    const ConnectTargets targets = look_up_to_connect(url, host, port_number, timeout);
    const auto deadline = targets.deadline;
    // Holds the reason of the last address tried; this text survives only when the list is empty.
    std::string failure = "no address";
    for (const addrinfo* ai = targets.addresses.get(); ai != nullptr; ai = ai->ai_next) {
        const int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            failure = reason(errno);
            continue;
        }
        int err = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) err = errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n;
            do {
                // The time left is worked out again on each turn, so interruptions do not stretch
                // the wait.
                n = poll_or_exit(&p, 1, ms_until(deadline));
            } while (n < 0 && errno == EINTR);
            if (n == 0) {
                close(fd);
                throw DeviceFailure(url + ": no connection within " + seconds_text(timeout));
            }
            // poll() ends the wait for a refused connection as well as for a made one; SO_ERROR
            // tells them apart, leaving 0 in err on success.
            socklen_t len = sizeof err;
            if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        if (err == 0) {
            // Characters go out as the UART sends them, not when a segment fills.
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        failure = reason(err);
        close(fd);
    }
    throw DeviceFailure(url + ": " + failure);
}

// Asked for nothing this gives 0, and poll() still reports POLLHUP and POLLERR.
short poll_events(bool readable, bool writable) {
    return static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
}

// One recv() or send() without blocking, asked again when a signal
// interrupted it.
template <class Call>
TcpSocket::Io transfer(Call call) {
    TcpSocket::Io io;
    for (;;) {
        const ssize_t n = call();
        if (n >= 0) {
            io.n = static_cast<std::size_t>(n);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            io.would_block = true;
        } else {
            io.error = reason(errno);
        }
        return io;
    }
}

TcpSocket::Ready ready_of(short revents) {
    TcpSocket::Ready ready;
    ready.readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    ready.writable = (revents & POLLOUT) != 0;
    return ready;
}

}  // namespace

std::unique_ptr<TcpSocket> TcpSocket::connect(const std::string& url, const std::string& host,
                                              std::uint16_t port, pc::Nanos timeout) {
    auto handle = std::make_unique<Handle>();
    handle->fd = connect_to(url, host, port, timeout);
    return std::unique_ptr<TcpSocket>(new TcpSocket(std::move(handle)));
}

TcpSocket::TcpSocket(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

TcpSocket::~TcpSocket() {
    // Must come before close(): the system may give the same number to the next descriptor opened.
    // The watching machine must still exist here.
    unwatch();
    close(handle_->fd);
}

TcpSocket::Io TcpSocket::receive(std::uint8_t* buffer, std::size_t size) {
    TcpSocket::Io io = transfer([&] { return recv(handle_->fd, buffer, size, MSG_DONTWAIT); });
    // recv() also returns 0 when asked for 0 bytes, so `size` must be above 0 for `closed` to mean
    // the end of the stream.
    io.closed = io.n == 0 && !io.would_block && io.error.empty();
    return io;
}

TcpSocket::Io TcpSocket::send(const std::uint8_t* data, std::size_t size) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE; now
    // it comes back as an error. `n` may be less than `size`, and the caller keeps the rest.
    return transfer([&] { return ::send(handle_->fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

TcpSocket::Ready TcpSocket::wait(bool readable, bool writable, int timeout_ms,
                                 bool signals_end_it) {
    pollfd p{handle_->fd, poll_events(readable, writable), 0};
    const int n = signals_end_it ? poll_or_exit(&p, 1, timeout_ms) : poll(&p, 1, timeout_ms);
    // A failed poll() (EINTR) is no readiness: the caller looks again.
    return n > 0 ? ready_of(p.revents) : Ready{};
}

void TcpSocket::watch(pc::Machine& machine, bool readable, bool writable, Callback callback) {
    watched_by_ = &machine;
    fd_wait(machine).watch(
        handle_->fd, poll_events(readable, writable),
        [callback = std::move(callback)](short revents) { callback(ready_of(revents)); });
}

void TcpSocket::unwatch() {
    if (watched_by_ == nullptr) return;
    fd_wait(*watched_by_).unwatch(handle_->fd);
    watched_by_ = nullptr;
}

}  // namespace host
