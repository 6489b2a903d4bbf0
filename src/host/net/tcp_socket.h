#pragma once
// A non-blocking TCP connection, as a network serial port (Rfc2217Line)
// uses it: BSD sockets and poll() on POSIX systems (tcp_socket_posix.cpp),
// Winsock with WSAEventSelect and the machine's handle wait on Windows
// (tcp_socket_w32.cpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/time.h"

namespace pc {
class Machine;
}

namespace host {

class TcpSocket {
  public:
    // What a wait found. `readable` is also set for a hang-up or an error
    // (the next receive tells which).
    struct Ready {
        bool readable = false;
        bool writable = false;
    };
    // The result of one receive or send: `n` bytes (0 and `closed` for the
    // end of the stream), or it would block, or the system's reason.
    struct Io {
        std::size_t n = 0;
        bool would_block = false;
        bool closed = false;
        std::string error;
    };
    using Callback = std::function<void(Ready)>;

    // Connects to HOST:PORT (a numeric address or a name the system looks
    // up) within `timeout`, with Nagle's delay off. A termination signal
    // caught by the SignalGuard ends the wait at once (pc::ProgramExit).
    // Throws DeviceFailure: "<url>: cannot find HOST: <reason>",
    // "<url>: no connection within 5 s", "<url>: <reason>".
    static std::unique_ptr<TcpSocket> connect(const std::string& url, const std::string& host,
                                              std::uint16_t port, pc::Nanos timeout);
    ~TcpSocket();  // closes (and stops being watched)
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    Io receive(std::uint8_t* buffer, std::size_t size);
    Io send(const std::uint8_t* data, std::size_t size);

    // Blocks until the socket is readable or writable as asked, at most
    // `timeout_ms`; with `signals_end_it`, a termination signal ends the
    // wait at once (pc::ProgramExit). Nothing ready: a time-out.
    Ready wait(bool readable, bool writable, int timeout_ms, bool signals_end_it);

    // Watched by `machine`'s wait: `callback` runs when the socket is ready
    // as asked (asked for nothing, it is still told of a hang-up). A new
    // watch replaces the last.
    void watch(pc::Machine& machine, bool readable, bool writable, Callback callback);
    void unwatch();

    struct Handle;  // the platform's socket

  private:
    explicit TcpSocket(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
    pc::Machine* watched_by_ = nullptr;
};

}  // namespace host
