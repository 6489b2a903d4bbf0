// The RFC 2217 client line (a network serial port) against a server that
// sends what the input says. Each run opens the line to a server on
// 127.0.0.1 that agrees to the negotiation and then sends fuzzed bytes,
// while the UART's side changes the line and transmits, the receiver takes
// or holds bytes, and the machine runs on the real clock in short steps.
// Beyond memory safety:
// - the UART receives exactly the data the server sent, in order, as a
//   Telnet receiver reads it (a prefix, while bytes are held or once the
//   line has cut the server off);
// - the server receives exactly the bytes the UART transmitted, in order
//   (a prefix: the server may hold the output), and every subnegotiation
//   the line sends is a COM-PORT-OPTION request;
// - a failure is a DeviceFailure naming the port and saying "connection
//   lost" or "server misbehaves", and the line is inert afterwards;
// - queues stay within their bounds, and every notice is printable text.
//
// Input: a set-up byte (bit 0: requests time out at once, else never within
// a run; bit 1: the receiver holds bytes at first), a run of bytes the server
// sends with its agreement, then steps: a byte whose low 3 bits say what
// (0 the server sends a run, 1 the machine runs for 20 us: one look at the
// socket, as good as a longer one, the line's times being now or a minute
// away, 2 new line settings, 3 DTR/RTS, 4 break, 5 the UART transmits a run,
// 6 the receiver holds or takes, 7 the server reads and answers the
// requests) and whose high 5 bits are its argument.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/net/rfc2217_line.h"
#include "net_peer.h"
#include "pc/machine.h"

namespace {

using namespace host::telnet;
using kxfuzz::Check;

// One listening socket for every run.
struct Listener {
    int fd = -1;
    std::string url;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        Check(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 4) == 0 &&
              getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
        url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
};

struct Receiver : pc::LineReceiver {
    bool hold = false;
    Bytes got;
    bool can_receive() const override { return !hold; }
    void receive(std::uint8_t b) override { got.push_back(b); }
};

constexpr std::uint32_t kRates[8] = {300, 1200, 9600, 19200, 38400, 57600, 115200, 921600};

// The client's side as Rfc2217Line negotiates it, for reading the server's
// stream as the line should.
kxfuzz::PeerView ClientView() {
    kxfuzz::PeerView view;
    Bytes ignored;
    view.negotiation.accept_remote(kOptEcho);
    view.negotiation.request_local(kOptBinary, ignored);
    view.negotiation.request_remote(kOptBinary, ignored);
    view.negotiation.request_local(kOptSga, ignored);
    view.negotiation.request_remote(kOptSga, ignored);
    view.negotiation.request_local(kOptComPort, ignored);
    return view;
}

class Run {
  public:
    Run(kxfuzz::Script& script, const Listener& listener) : script_(script), listener_(listener) {}
    ~Run() {
        kxfuzz::CloseWithReset(server_);
        line_.reset();
    }

    void go() {
        const std::uint8_t setup = script_.next();
        rx_.hold = (setup & 2) != 0;
        host::Rfc2217Line::Options options;
        options.connect_timeout = 2 * pc::kSecond;
        options.answer_timeout = (setup & 1) != 0 ? 0 : 60 * pc::kSecond;
        options.name = "COM1";

        Bytes opening;
        append_negotiation(opening, kDo, kOptBinary);
        append_negotiation(opening, kWill, kOptBinary);
        append_negotiation(opening, kWill, kOptSga);
        append_negotiation(opening, kDo, kOptSga);
        append_negotiation(opening, kDo, kOptComPort);
        const auto first = script_.run();
        opening.insert(opening.end(), first.begin(), first.end());
        std::thread acceptor([&] {
            pollfd p{listener_.fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            server_ = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (server_ < 0) return;
            // Each piece goes at once, as the line's own socket sends them.
            const int on = 1;
            setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            sends(opening);
        });
        try {
            line_ = host::Rfc2217Line::open(machine_, listener_.url, options);
        } catch (const host::DeviceFailure& e) {
            acceptor.join();
            // Refused, or cut off at once: said without the port's name.
            const std::string what = e.what();
            Check(what.starts_with(listener_.url + ": "));
            Check(kxfuzz::Printable(what));
            return;
        }
        acceptor.join();
        Check(server_ >= 0);
        line_->attach(&rx_);
        try {
            while (script_.more()) step(script_.next());
            finish();
        } catch (const host::DeviceFailure& e) {
            failed(e.what());
        }
        check_bounds();
    }

  private:
    void sends(std::span<const std::uint8_t> bytes) {
        sent_.read(kxfuzz::SendSome(server_, bytes));
    }

    void step(std::uint8_t op) {
        const std::uint8_t arg = op >> 3;
        switch (op & 7) {
            case 0:
                sends(script_.run());
                break;
            case 1:
                machine_.run_until(machine_.now() + 20 * pc::kMicrosecond);
                break;
            case 2: {
                pc::LineSettings s;
                s.baud = kRates[arg & 7];
                s.divisor = static_cast<std::uint16_t>(std::max<std::uint32_t>(1, 115200 / s.baud));
                const std::uint8_t format = script_.next();
                s.data_bits = static_cast<std::uint8_t>(5 + (format & 3));
                s.parity = static_cast<pc::Parity>((format >> 2) % 5);
                s.stop_bits = (format & 32) != 0 ? 2 : 1;
                line_->set_settings(s);
                break;
            }
            case 3:
                line_->set_modem_lines({.dtr = (arg & 1) != 0, .rts = (arg & 2) != 0});
                break;
            case 4:
                line_->set_break((arg & 1) != 0);
                break;
            case 5:
                for (std::uint8_t b : script_.run()) {
                    // No NUL: the server reads without BINARY, where a NUL after
                    // CR is dropped whichever way the line sent it.
                    const std::uint8_t byte = b == 0 ? 1 : b;
                    transmitted_.push_back(byte);
                    line_->transmit(byte);
                }
                break;
            case 6:
                rx_.hold = (arg & 1) != 0;
                line_->receiver_ready();
                break;
            case 7:
                serve(arg);
                break;
        }
        check_bounds();
    }

    // The server reads what the line sent and answers its requests: with
    // the value asked (arg 0), with another (1), or not at all.
    void serve(std::uint8_t arg) {
        const Bytes got = kxfuzz::ReceiveAll(server_);
        const std::size_t first = received_.events.size();
        received_.read(got);
        Bytes answers;
        for (std::size_t i = first; i < received_.events.size(); ++i) {
            const Event& e = received_.events[i];
            if (e.kind != Event::subnegotiation) continue;
            Check(e.option == kOptComPort);
            const auto request = parse_com_port(e.bytes);
            Check(request.has_value() && !request->from_server);
            if (request->command == cpo::kSignature) continue;
            if (arg % 3 == 0) append_com_port(answers, reply_to(*request, request->value));
            if (arg % 3 == 1) append_com_port(answers, reply_to(*request, script_.next()));
        }
        sends(answers);
        Check(kxfuzz::StartsWith(transmitted_, received_.data));
    }

    // The line takes the rest of what the server sent; the server reads
    // the rest of what the line sent.
    void finish() {
        rx_.hold = false;
        line_->receiver_ready();
        for (int i = 0; i < 50 && rx_.got.size() < sent_.data.size(); ++i) {
            machine_.run_until(machine_.now() + 20 * pc::kMicrosecond);
        }
        Check(rx_.got == sent_.data);
        received_.read(kxfuzz::ReceiveAll(server_));
        Check(kxfuzz::StartsWith(transmitted_, received_.data));
    }

    void failed(const std::string& what) {
        Check(what.starts_with("COM1: " + listener_.url + ": connection lost: ") ||
              what.starts_with("COM1: " + listener_.url + ": server misbehaves: "));
        Check(kxfuzz::Printable(what));
        Check(kxfuzz::StartsWith(sent_.data, rx_.got));
        // Inert from now on.
        line_->transmit('x');
        line_->set_modem_lines({.dtr = true, .rts = true});
        line_->set_break(true);
        line_->receiver_ready();
        machine_.run_until(machine_.now() + 20 * pc::kMicrosecond);
    }

    void check_bounds() {
        if (!line_) return;
        Check(line_->pending_input() <= host::Rfc2217Line::kInputQueueLimit + 4096);
        Check(line_->pending_output() <= host::Rfc2217Line::kOutputLimit);
        for (const std::string& notice : line_->notices()) Check(kxfuzz::Printable(notice));
        Check(kxfuzz::StartsWith(sent_.data, rx_.got));
    }

    kxfuzz::Script& script_;
    const Listener& listener_;
    pc::Machine machine_{pc::Machine::Options{.clock = pc::ClockKind::real, .real_lead = 0}};
    Receiver rx_;
    std::unique_ptr<host::Rfc2217Line> line_;
    int server_ = -1;
    kxfuzz::PeerView sent_ = ClientView();  // the server's stream, as the line should read it
    kxfuzz::PeerView received_;             // the line's stream, as the server reads it
    Bytes transmitted_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Listener listener;
    kxfuzz::Script script{data, size};
    Run(script, listener).go();
    return 0;
}
