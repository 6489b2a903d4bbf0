// kxsim's RFC 2217 server, with the simulated receiver behind it, against a
// client that sends what the input says. Each run starts a server on
// 127.0.0.1 and connects a client, which sends fuzzed bytes, requests and
// negotiation, reads what the server sends, goes and comes back, and has a
// second client knock while it is there; the machine runs on the real clock
// in short steps. Beyond memory safety:
// - the port's state is one a UART can have, and once nothing waits on its
//   way to the simulator, the simulator's line settings are that state's;
// - queues stay within their bounds;
// - besides the simulator's data, what the server sends decodes to
//   COM-PORT-OPTION answers and Telnet negotiation only, its negotiation
//   answers bounded whatever the client repeats;
// - a client dropped for breaking the bounds is told of in one printable
//   log line; a second client is closed at once while one is connected.
//
// Input: steps, each a byte whose low 3 bits say what (0 the client sends a
// run of raw bytes, 1 the machine runs, 2 the client reads, 3 a second
// client knocks, 4 the client goes (a reset or a close) and another comes,
// 5 a COM-PORT-OPTION request, 6 a negotiation command, 7 data escaped)
// and whose high 5 bits are its argument.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/net/rfc2217_server.h"
#include "net_peer.h"
#include "pc/machine.h"
#include "sim/simulator.h"

namespace {

using namespace host::telnet;
using kxfuzz::Check;

// Without waiting: while the server's backlog is full, the connection
// comes when the kernel retries.
int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    Check(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
          errno == EINPROGRESS);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// True once the peer has closed the connection (end of stream or a reset).
bool Closed(int fd) {
    std::uint8_t byte;
    for (;;) {
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

class Run {
  public:
    explicit Run(kxfuzz::Script& script) : script_(script) {
        server_.set_log([this](const std::string& line) { log_.push_back(line); });
        client_ = Connect(server_.port());
    }
    ~Run() {
        kxfuzz::CloseWithReset(client_);
        kxfuzz::CloseWithReset(knocker_);
    }

    void go() {
        while (script_.more()) {
            step(script_.next());
            check();
        }
    }

  private:
    void sends(std::span<const std::uint8_t> bytes) { kxfuzz::SendSome(client_, bytes); }

    void step(std::uint8_t op) {
        const std::uint8_t arg = op >> 3;
        switch (op & 7) {
            case 0:
                sends(script_.run());
                break;
            case 1:
                machine_.run_until(machine_.now() + (arg + 1) * 20 * pc::kMicrosecond);
                break;
            case 2:
                reads();
                break;
            case 3:
                knocks();
                break;
            case 4:
                // The server sees the end at its next wakeup; a new session
                // starts at the one after.
                if ((arg & 1) != 0) {
                    kxfuzz::CloseWithReset(client_);
                } else {
                    ::close(client_);
                }
                client_ = Connect(server_.port());
                view_ = kxfuzz::PeerView{};
                answers_ = 0;
                break;
            case 5: {
                ComPortMessage request;
                request.command = static_cast<std::uint8_t>(arg % 13);
                if (request.command == cpo::kSignature) {
                    const auto text = script_.run();
                    request.text.assign(text.begin(), text.end());
                } else {
                    for (std::size_t n = com_port_value_size(request.command); n > 0; --n) {
                        request.value = (request.value << 8) | script_.next();
                    }
                }
                Bytes wire;
                append_com_port(wire, request);
                sends(wire);
                break;
            }
            case 6: {
                Bytes wire;
                append_negotiation(wire, static_cast<std::uint8_t>(kWill + arg % 4),
                                   script_.next());
                sends(wire);
                break;
            }
            case 7: {
                Bytes wire;
                append_data(wire, script_.run(), (arg & 1) != 0);
                sends(wire);
                break;
            }
        }
    }

    // What the server sent this client: answers and negotiation only (the
    // simulator's data aside), and no more negotiation than one answer of
    // each kind for each option and side, beyond its own three requests.
    void reads() {
        const std::size_t first = view_.events.size();
        view_.read(kxfuzz::ReceiveAll(client_));
        for (std::size_t i = first; i < view_.events.size(); ++i) {
            const Event& e = view_.events[i];
            if (e.kind == Event::negotiation) {
                Check(++answers_ <= 3 + 4 * 256);
                continue;
            }
            Check(e.kind == Event::subnegotiation && e.option == kOptComPort);
            const auto answer = parse_com_port(e.bytes);
            Check(answer.has_value() && answer->from_server);
        }
    }

    // A second client while the first is connected is closed at once
    // (unless the first turns out to have gone meanwhile).
    void knocks() {
        kxfuzz::CloseWithReset(knocker_);
        const bool busy = server_.connected();
        const int ended = server_.sessions_ended();
        knocker_ = Connect(server_.port());
        const auto held = [&] { return busy && server_.sessions_ended() == ended; };
        for (int i = 0; i < 100 && held() && !Closed(knocker_); ++i) {
            machine_.run_until(machine_.now() + 20 * pc::kMicrosecond);
        }
        if (held()) Check(Closed(knocker_));
    }

    void check() {
        const pc::LineSettings& s = server_.state().settings;
        Check(s.baud > 0 && s.divisor >= 1);
        Check(s.data_bits >= 5 && s.data_bits <= 8);
        Check(s.stop_bits == 1 || s.stop_bits == 2);
        if (server_.backlog() == 0) Check(simulator_.pc_settings() == s);
        Check(server_.backlog() <= host::Rfc2217Server::kBacklogLimit + 3 * 4096);
        Check(server_.pending_output() <= host::Rfc2217Server::kOutputLimit + 16 * 1024);
        for (const std::string& line : log_) {
            Check(line.starts_with("client dropped: ") && kxfuzz::Printable(line));
        }
    }

    kxfuzz::Script& script_;
    pc::Machine machine_{pc::Machine::Options{.clock = pc::ClockKind::real, .real_lead = 0}};
    sim::Simulator simulator_{machine_, sim::Settings{}};
    host::Rfc2217Server server_{machine_, simulator_, "127.0.0.1:0"};
    std::vector<std::string> log_;
    int client_ = -1;
    int knocker_ = -1;
    kxfuzz::PeerView view_;  // the server's stream, as this client reads it
    int answers_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::Script script{data, size};
    Run(script).go();
    return 0;
}
