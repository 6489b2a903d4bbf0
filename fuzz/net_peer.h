#pragma once
// What the network port targets share: the input read as a script, the far
// end's socket on 127.0.0.1, and the peer's view of a Telnet stream.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "check.h"
#include "host/net/telnet_codec.h"

namespace kxfuzz {

// The input as a script: bytes, and runs of bytes behind a length byte.
struct Script {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool more() const { return pos < size; }
    std::uint8_t next() { return pos < size ? data[pos++] : 0; }
    std::span<const std::uint8_t> run() {
        const std::size_t n = std::min<std::size_t>(next(), size - pos);
        const std::span<const std::uint8_t> out(data + pos, n);
        pos += n;
        return out;
    }
};

// Sends what the socket takes now (the far end must never block the run);
// the bytes that went.
inline std::span<const std::uint8_t> SendSome(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return bytes.first(sent);
}

// What has arrived so far.
inline host::telnet::Bytes ReceiveAll(int fd) {
    host::telnet::Bytes got;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return got;
        got.insert(got.end(), buffer, buffer + n);
    }
}

// Closed with a reset: no TIME_WAIT is left behind, so the runs of a long
// fuzzing session do not use up the ephemeral ports.
inline void CloseWithReset(int fd) {
    if (fd < 0) return;
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

inline bool Printable(const std::string& text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// A Telnet stream as its receiver should read it, decoded byte by byte with
// `negotiation` answering as it goes, so that BINARY, once agreed, decides
// how the very next byte is read (the CR NUL rule).
struct PeerView {
    host::telnet::Decoder decoder;
    host::telnet::Negotiator negotiation;
    host::telnet::Bytes data;
    std::vector<host::telnet::Event> events;  // all but data

    void read(std::span<const std::uint8_t> bytes) {
        using host::telnet::Event;
        std::vector<Event> step;
        host::telnet::Bytes answers;
        for (const std::uint8_t& b : bytes) {
            decoder.feed(std::span<const std::uint8_t>(&b, 1), step);
            for (Event& e : step) {
                if (e.kind == Event::data) {
                    data.insert(data.end(), e.bytes.begin(), e.bytes.end());
                    continue;
                }
                if (e.kind == Event::negotiation) {
                    negotiation.receive(e.verb, e.option, answers);
                    decoder.set_binary(negotiation.remote_enabled(host::telnet::kOptBinary));
                }
                events.push_back(std::move(e));
            }
            step.clear();
        }
    }
};

inline bool StartsWith(const host::telnet::Bytes& whole, const host::telnet::Bytes& part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace kxfuzz
