/*
 * Runs a TCP connection over Winsock, with one event object that stands for all network events of
 * the socket. connect() starts Winsock, creates the event and tries the addresses in turn; the
 * same event then serves wait() and watch(). Winsock records a network event once and stays quiet
 * until a matching call re-enables it, so the event alone does not tell the present state. wait()
 * therefore asks select() as well, and watch() makes its first callback report input without
 * waiting for an event.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h, which must come first
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "host/net/name_lookup.h"
#include "host/net/tcp_socket.h"
#include "host/platform/device_failure.h"
#include "host/platform/handle_wait_w32.h"
#include "host/platform/signals_w32.h"
#include "host/platform/wait_time.h"
#include "host/platform/win32_error.h"

namespace host {

// Has no destructor of its own: connect() closes the event if it fails, and ~TcpSocket() closes
// both members. The watch callback keeps a raw pointer to this object.
struct TcpSocket::Handle {
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT event = WSA_INVALID_EVENT;  // FD_READ, FD_WRITE, FD_CLOSE
    bool poke = false;                   // the next callback looks for input anyway
};

namespace {

// Runs WSAStartup() once per process and keeps its result, so after a failure each later connect()
// throws the same reason. The error is the return value itself, not WSAGetLastError().
void start_winsock() {
    static std::once_flag once;
    static int error = 0;
    std::call_once(once, [] {
        WSADATA data{};
        error = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (error != 0) throw DeviceFailure("cannot start Winsock: " + win32_reason(error));
}

// Readiness now, without waiting.
TcpSocket::Ready look(SOCKET s, bool readable, bool writable) {
    fd_set reads;
    fd_set writes;
    fd_set errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    if (readable) FD_SET(s, &reads);
    if (writable) FD_SET(s, &writes);
    // Always asked for, which also keeps the three sets from all being empty, a case select()
    // refuses. An error counts as readable so that the next receive fetches its reason.
    FD_SET(s, &errors);
    timeval none{0, 0};
    TcpSocket::Ready ready;
    // Winsock ignores the first argument, the highest descriptor plus one on other systems.
    if (select(0, &reads, &writes, &errors, &none) > 0) {
        ready.readable = FD_ISSET(s, &reads) || FD_ISSET(s, &errors);
        ready.writable = FD_ISSET(s, &writes) != 0;
    }
    return ready;
}

// A connected socket, or DeviceFailure.
SOCKET connect_to(const std::string& url, const std::string& host, std::uint16_t port_number,
                  pc::Nanos timeout, WSAEVENT event) {
    // The deadline is shared by all addresses; running out of time on one ends the whole attempt
    // instead of moving to the next.
    const ConnectTargets targets = look_up_to_connect(url, host, port_number, timeout);
    const auto deadline = targets.deadline;
    std::string failure = "no address";
    for (const addrinfo* ai = targets.addresses.get(); ai != nullptr; ai = ai->ai_next) {
        const SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (s == INVALID_SOCKET) {
            failure = win32_reason(WSAGetLastError());
            continue;
        }
        // Non-blocking from here on; the event says when it is connected.
        WSAEventSelect(s, event, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE);
        int err = 0;
        if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0)
            err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            err = 0;
            // Events are read before the clock, so a connection made just as time runs out still
            // counts. The wait's result is not needed: each turn reads the events again, and a
            // wake-up left over from an earlier address costs one extra turn.
            for (;;) {
                WSANETWORKEVENTS events{};
                WSAEnumNetworkEvents(s, event, &events);
                if (events.lNetworkEvents & FD_CONNECT) {
                    // 0 when the connection was made, otherwise the reason it failed, such as
                    // WSAECONNREFUSED.
                    err = events.iErrorCode[FD_CONNECT_BIT];
                    break;
                }
                const int left = ms_until(deadline);
                if (left == 0) {
                    closesocket(s);
                    throw DeviceFailure(url + ": no connection within " + seconds_text(timeout));
                }
                HANDLE handles[] = {event};
                wait_or_exit(handles, 1, static_cast<DWORD>(left));
            }
        }
        if (err == 0) {
            // Characters go out as the UART sends them, not when a segment fills.
            const BOOL one = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                       sizeof one);
            return s;
        }
        failure = win32_reason(err);
        closesocket(s);
    }
    throw DeviceFailure(url + ": " + failure);
}

// Takes the error code as an argument because it must be fetched right after the failed call,
// before another Winsock call can change it.
TcpSocket::Io io_failed(int error) {
    TcpSocket::Io io;
    if (error == WSAEWOULDBLOCK) {
        io.would_block = true;
    } else {
        io.error = win32_reason(error);
    }
    return io;
}

}  // namespace

std::unique_ptr<TcpSocket> TcpSocket::connect(const std::string& url, const std::string& host,
                                              std::uint16_t port, pc::Nanos timeout) {
    start_winsock();
    auto handle = std::make_unique<Handle>();
    handle->event = WSACreateEvent();
    if (handle->event == WSA_INVALID_EVENT)
        throw DeviceFailure(url + ": " + win32_reason(WSAGetLastError()));
    // Catches everything, including the ProgramExit a termination signal raises during the wait,
    // so that the event is closed on every way out.
    try {
        handle->socket = connect_to(url, host, port, timeout, handle->event);
    } catch (...) {
        WSACloseEvent(handle->event);
        throw;
    }
    return std::unique_ptr<TcpSocket>(new TcpSocket(std::move(handle)));
}

TcpSocket::TcpSocket(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

TcpSocket::~TcpSocket() {
    // First, because the watch is registered under the event and its callback uses the Handle that
    // goes away with this object.
    unwatch();
    closesocket(handle_->socket);
    WSACloseEvent(handle_->event);
}

TcpSocket::Io TcpSocket::receive(std::uint8_t* buffer, std::size_t size) {
    // Winsock takes the length as an int, so larger sizes are cut to 1 << 30: a 3 GiB buffer is
    // offered as 1 GiB. As a read of 0 bytes would look like the end of the stream, `size` must be
    // above 0.
    const int n = recv(handle_->socket, reinterpret_cast<char*>(buffer),
                       static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n == SOCKET_ERROR) return io_failed(WSAGetLastError());
    Io io;
    io.n = static_cast<std::size_t>(n);
    io.closed = n == 0;
    return io;
}

TcpSocket::Io TcpSocket::send(const std::uint8_t* data, std::size_t size) {
    // Sends at most 1 << 30 bytes a call and possibly fewer than asked; the caller goes on from
    // `n`.
    const int n = ::send(handle_->socket, reinterpret_cast<const char*>(data),
                         static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n == SOCKET_ERROR) return io_failed(WSAGetLastError());
    Io io;
    io.n = static_cast<std::size_t>(n);
    return io;
}

TcpSocket::Ready TcpSocket::wait(bool readable, bool writable, int timeout_ms,
                                 bool signals_end_it) {
    const SOCKET s = handle_->socket;
    Ready ready = look(s, readable, writable);
    if (ready.readable || ready.writable) return ready;
    // The event is set by what happens from now on; look once more for what
    // came before it was cleared.
    WSANETWORKEVENTS events{};
    WSAEnumNetworkEvents(s, handle_->event, &events);
    ready = look(s, readable, writable);
    if (ready.readable || ready.writable) return ready;
    HANDLE handles[] = {handle_->event};
    if (signals_end_it) {
        wait_or_exit(handles, 1, static_cast<DWORD>(timeout_ms));
    } else {
        // A timeout_ms of -1 turns into INFINITE in the cast.
        WaitForMultipleObjects(1, handles, FALSE, static_cast<DWORD>(timeout_ms));
    }
    // select() has the last word, whatever ended the wait; after a time-out both flags are
    // normally false.
    return look(s, readable, writable);
}

void TcpSocket::watch(pc::Machine& machine, bool readable, bool writable, Callback callback) {
    watched_by_ = &machine;
    Handle* h = handle_.get();
    // Network events come once until the call that re-enables them: input
    // already there when input is asked for again is looked for at once.
    if (readable) {
        // Setting the event by hand wakes the machine's wait with no network event behind it. If
        // no input is there after all, the receive just reports that it would block.
        h->poke = true;
        WSASetEvent(h->event);
    }
    handle_wait(machine).watch(h->event, [h, readable, writable, callback = std::move(callback)] {
        WSANETWORKEVENTS events{};
        // Also resets the event; left set, it would wake the machine again and again.
        WSAEnumNetworkEvents(h->socket, h->event, &events);
        Ready ready;
        ready.readable = h->poke || (events.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0;
        ready.writable = (events.lNetworkEvents & FD_WRITE) != 0;
        h->poke = false;
        // When input was not asked for, FD_READ is masked out and only a hang-up shows as
        // readable.
        if (!readable) ready.readable = (events.lNetworkEvents & FD_CLOSE) != 0;
        // With nothing asked for, events other than a hang-up are swallowed here.
        if (!writable && !readable && !ready.readable) return;
        callback(ready);
    });
}

void TcpSocket::unwatch() {
    // Makes a second call harmless, as when the destructor follows an explicit unwatch().
    if (watched_by_ == nullptr) return;
    handle_wait(*watched_by_).unwatch(handle_->event);
    watched_by_ = nullptr;
}

}  // namespace host
