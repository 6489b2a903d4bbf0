// The simulator behind an RFC 2217 server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "host/net/name_lookup.h"
#include "host/net/rfc2217_server.h"
#include "host/platform/fd_wait_posix.h"

namespace host {
namespace {

using namespace telnet;

pc::Nanos characters_time(const pc::LineSettings& s, std::int64_t k) {
    if (s.baud == 0) return 0;
    return k * s.frame_bits() * pc::kSecond / s.baud;
}

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
};

// "HOST:PORT" or "[V6]:PORT"; port 0..65535.
bool split_address(std::string_view text, Endpoint& out) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (host.empty() || port.empty() || ec != std::errc{} || end != port.data() + port.size() ||
        value > 65535) {
        return false;
    }
    out.host = std::string(host);
    out.port = static_cast<std::uint16_t>(value);
    return true;
}

void set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

Rfc2217Server::Rfc2217Server(pc::Machine& machine, sim::Simulator& simulator,
                             const std::string& address)
    : machine_(machine), simulator_(simulator), self_(std::make_shared<Rfc2217Server*>(this)) {
    Endpoint endpoint;
    if (!split_address(address, endpoint))
        throw DeviceFailure(address + ": not an address to listen on (HOST:PORT)");

    const LookupResult lookup =
        look_up_tcp(endpoint.host, endpoint.port, kLookupTimeout, AI_PASSIVE);
    if (!lookup.addresses) {
        throw DeviceFailure(address + ": cannot find " + endpoint.host + ": " +
                            (lookup.timed_out ? "no answer in time" : lookup.failure));
    }
    std::string reason = "no address";
    for (const addrinfo* a = lookup.addresses.get(); a != nullptr && listen_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) < 0 || ::listen(fd, 4) < 0) {
            reason = std::strerror(errno);
            ::close(fd);
            continue;
        }
        listen_ = fd;
    }
    if (listen_ < 0) throw DeviceFailure(address + ": cannot listen: " + reason);
    set_nonblocking(listen_);

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &length);
    char text[INET6_ADDRSTRLEN] = "";
    if (bound.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&bound);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port_ = ntohs(in6->sin6_port);
    } else {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&bound);
        inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
        port_ = ntohs(in4->sin_port);
    }
    host_ = text;

    // The PC side as a port nobody has opened: 9600 8N1, lines off.
    pace_line_ = state_.settings;
    simulator_.set_settings(state_.settings);
    simulator_.set_modem_lines(state_.lines);
    simulator_.set_break(false);
    simulator_.attach(this);
    machine_.add_idle_hook([weak = std::weak_ptr<Rfc2217Server*>(self_)] {
        if (auto self = weak.lock()) (*self)->flush();
    });
    fd_wait(machine_).watch(listen_, POLLIN,
                            [weak = std::weak_ptr<Rfc2217Server*>(self_)](short r) {
                                if (auto self = weak.lock()) (*self)->on_listen(r);
                            });
}

Rfc2217Server::~Rfc2217Server() {
    simulator_.attach(nullptr);
    if (client_ >= 0) {
        fd_wait(machine_).unwatch(client_);
        ::close(client_);
    }
    fd_wait(machine_).unwatch(listen_);
    ::close(listen_);
}

template <typename Fn>
void Rfc2217Server::later(pc::Nanos t, Fn fn) {
    machine_.schedule_at(t, [weak = std::weak_ptr<Rfc2217Server*>(self_), session = session_, fn] {
        auto self = weak.lock();
        if (self && (*self)->session_ == session) fn(**self);
    });
}

// --- connections -------------------------------------------------------------

void Rfc2217Server::on_listen(short) {
    // A bounded number a wakeup: a flood of connections must not hold the
    // machine in here.
    for (int accepted = 0; accepted < kAcceptsPerWakeup; ++accepted) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // EAGAIN, or a connection that went away before we took it
        // The client in use may have gone just before: read what it sent
        // (its end of stream too) before deciding.
        if (client_ >= 0) on_client(POLLIN);
        if (client_ >= 0) {
            turn_away(fd);  // one client at a time
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client_ = fd;
        ++session_;
        negotiator_ = Negotiator{};
        decoder_ = Decoder{};
        commands_ = RateBudget{kCommandsPerSecond, kCommandBurst};
        data_ = RateBudget{0, kDataBurst};
        offered_ = 0;
        rate_set_ = false;
        follow_data_rate();
        for (std::uint8_t option : {kOptBinary, kOptSga, kOptComPort}) {
            negotiator_.accept_local(option);
            negotiator_.accept_remote(option);
        }
        out_.clear();
        out_sent_ = 0;
        negotiator_.request_local(kOptBinary, out_);
        negotiator_.request_remote(kOptBinary, out_);
        negotiator_.request_local(kOptSga, out_);
        want_output_ = false;
        watched_ = -1;
        watch_client();
        flush();
    }
}

// Tells a connection that comes while the port is in use why it is closed:
// a line of text, which any client shows as data. Its end of the stream goes
// after it, and what the client sent is read first, so that the close does
// not reset the connection before the line is read.
void Rfc2217Server::turn_away(int fd) {
    const std::string_view message = kBusyMessage;
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // What is there now, and no more: a client that keeps sending must not
    // hold the machine in here.
    std::uint8_t scratch[4096];
    for (std::size_t taken = 0; taken < kReadPerWakeup;) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n <= 0) break;
        taken += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Twice what the line carries at the rate the client set (10 bits a
// character), as the loader bounds a server; until it sets one, the fastest
// standard rate's.
void Rfc2217Server::follow_data_rate() {
    const std::uint32_t baud =
        rate_set_ && state_.settings.baud != 0 ? state_.settings.baud : 115200;
    data_.set_rate(RateBudget::clock(), 2 * static_cast<std::int64_t>(baud) / 10);
}

// Counts what the client has sent since the last count: the data read
// (`data_read`, decoded) and the change in what waits in the socket unread.
// False, with the client dropped, when that is more than the line carries.
bool Rfc2217Server::count_offered(std::int64_t data_read) {
    int waiting = 0;
    if (::ioctl(client_, FIONREAD, &waiting) != 0) waiting = 0;
    const std::int64_t more = data_read + waiting - offered_;
    offered_ = waiting;  // the next count starts from what waits now
    if (more < 0) {
        data_.grant(-more);  // read as fewer characters than it took bytes (IAC IAC)
        return true;
    }
    if (more == 0 || data_.spend(RateBudget::clock(), more)) return true;
    drop_misbehaving("data faster than the line's " + std::to_string(data_.per_second() / 2) +
                     " characters a second could carry");
    return false;
}

// Input is read while what it makes has room: the items on their way to
// the simulator and the answers on their way to the client. A client that
// sends faster than the line carries (or reads nothing of what it asks for)
// waits in its own TCP window, as at a serial port's server.
bool Rfc2217Server::room_for_input() const {
    return backlog() < kBacklogLimit && pending_output() < kOutputLimit;
}

void Rfc2217Server::watch_client() {
    if (client_ < 0) return;
    const short events =
        static_cast<short>((room_for_input() ? POLLIN : 0) | (want_output_ ? POLLOUT : 0));
    if (events == watched_) return;
    watched_ = events;
    fd_wait(machine_).watch(client_, events,
                            [weak = std::weak_ptr<Rfc2217Server*>(self_)](short r) {
                                if (auto self = weak.lock()) (*self)->on_client(r);
                            });
}

void Rfc2217Server::drop_client() {
    if (client_ < 0) return;
    fd_wait(machine_).unwatch(client_);
    ::close(client_);
    client_ = -1;
    ++session_;  // what the session still had queued is not carried out
    ++sessions_ended_;
    incoming_.clear();
    admit_scheduled_ = false;
    in_flight_ = 0;
    out_.clear();
    out_sent_ = 0;
    want_output_ = false;
    // The port closed: the lines drop; the format stays as the simulator
    // has it (a change still on its way went with the session, and a
    // later request for it must still be carried out), and the wire is free
    // at once for the next client's bytes.
    state_.settings = simulator_.pc_settings();
    state_.lines = {};
    state_.brk = false;
    applied_ = state_;
    pace_line_ = state_.settings;
    last_arrival_ = pace_from_ = machine_.now();
    paced_ = 0;
    simulator_.set_break(false);
    simulator_.set_modem_lines(state_.lines);
}

void Rfc2217Server::drop_misbehaving(const std::string& what) {
    if (log_) log_("client dropped: " + what);
    drop_client();
}

void Rfc2217Server::on_client(short revents) {
    // A socket error, or a hang-up with no room to read what is left (a
    // client that read nothing and went): nothing more will come.
    if ((revents & POLLERR) || ((revents & POLLHUP) && !room_for_input())) {
        drop_client();
        return;
    }
    std::uint8_t buffer[4096];
    std::int64_t data_read = 0;
    for (std::size_t taken = 0; taken < kReadPerWakeup && room_for_input();) {
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            events_.clear();
            decoder_.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)),
                          events_, negotiator_, out_);
            const auto commands = std::count_if(events_.begin(), events_.end(), [](const Event& e) {
                return e.kind != Event::data;
            });
            for (const Event& e : events_) {
                if (e.kind == Event::data) data_read += static_cast<std::int64_t>(e.bytes.size());
            }
            if (commands > 0 && !commands_.spend(RateBudget::clock(), commands)) {
                drop_misbehaving("Telnet commands without end (more than " +
                                 std::to_string(kCommandBurst) + " at once or " +
                                 std::to_string(kCommandsPerSecond) + " a second)");
                return;
            }
            for (const Event& event : events_) handle(event);
            if (protocol_error_) {
                protocol_error_ = false;
                drop_misbehaving("a subnegotiation longer than " +
                                 std::to_string(Decoder::kMaxSubnegotiation) + " bytes");
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        drop_client();  // end of stream or an error
        return;
    }
    if (!count_offered(data_read)) return;
    if (!incoming_.empty() && !admit_scheduled_) {
        admit_scheduled_ = true;
        later(machine_.now(), [](Rfc2217Server& s) { s.admit(); });
    }
    if (revents & POLLOUT) flush();
    if (out_.size() - out_sent_ >= kFlushThreshold) flush();
    watch_client();
}

void Rfc2217Server::handle(const Event& event) {
    switch (event.kind) {
        case Event::data:
            for (std::uint8_t b : event.bytes) incoming_.push_back(Item{Item::byte, b, {}});
            break;
        case Event::negotiation:
            break;  // answered as it was decoded
        case Event::subnegotiation:
            if (event.option != kOptComPort) break;
            if (const auto message = parse_com_port(event.bytes)) request(*message);
            break;
        case Event::command:
            break;  // NOP, GA, BRK, ...: nothing for a serial port
        case Event::overlong:
            protocol_error_ = true;  // the client is dropped once its events are read
            break;
    }
}

void Rfc2217Server::request(const ComPortMessage& message) {
    const auto answer = apply_request(message, state_, kSignature);
    if (answer) append_com_port(out_, *answer);
    if (message.command == cpo::kSetBaudrate) {
        rate_set_ = true;
        follow_data_rate();
    }
    // A change waits behind the bytes read before it.
    if (!(state_.settings == applied_.settings))
        incoming_.push_back(Item{Item::settings, 0, state_});
    if (!(state_.lines == applied_.lines)) incoming_.push_back(Item{Item::lines, 0, state_});
    if (state_.brk != applied_.brk) incoming_.push_back(Item{Item::brk, 0, state_});
    applied_ = state_;
}

// --- the client's bytes to the simulator ----------------------------------------

void Rfc2217Server::admit() {
    admit_scheduled_ = false;
    const pc::Nanos now = machine_.now();
    for (const Item& item : incoming_) {
        ++in_flight_;
        if (item.kind != Item::byte) {
            if (item.kind == Item::settings) pace_line_ = item.state.settings;
            last_arrival_ = std::max(now, last_arrival_);
            pace_from_ = last_arrival_;
            paced_ = 0;
        } else {
            // Counted from the start of the run, so a long burst does not drift.
            last_arrival_ = pace_from_ + characters_time(pace_line_, ++paced_);
            if (last_arrival_ < now) {
                pace_from_ = last_arrival_ = now;
                paced_ = 0;
            }
        }
        later(last_arrival_, [item](Rfc2217Server& s) {
            --s.in_flight_;
            s.apply(item);
            s.watch_client();
        });
    }
    incoming_.clear();
}

void Rfc2217Server::apply(const Item& item) {
    switch (item.kind) {
        case Item::byte:
            simulator_.transmit(item.value);
            break;
        case Item::settings:
            simulator_.set_settings(item.state.settings);
            break;
        case Item::lines:
            simulator_.set_modem_lines(item.state.lines);
            break;
        case Item::brk:
            simulator_.set_break(item.state.brk);
            break;
    }
}

// --- the simulator's bytes to the client ----------------------------------------

bool Rfc2217Server::can_receive() const {
    return out_.size() - out_sent_ < kOutputLimit;
}

void Rfc2217Server::receive(std::uint8_t byte) {
    if (client_ < 0) return;  // nobody at the other end of the cable
    append_data(out_, byte, negotiator_.local_enabled(kOptBinary));
    if (out_.size() - out_sent_ >= kFlushThreshold) flush();
}

void Rfc2217Server::flush() {
    if (client_ < 0 || out_sent_ == out_.size()) return;
    bool sent = false;
    while (out_sent_ < out_.size()) {
        const ssize_t n =
            ::send(client_, out_.data() + out_sent_, out_.size() - out_sent_, MSG_NOSIGNAL);
        if (n > 0) {
            out_sent_ += static_cast<std::size_t>(n);
            sent = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Gone: dropped from an event of its own, since this may run inside
        // the simulator's delivery.
        out_.clear();
        out_sent_ = 0;
        later(machine_.now(), [](Rfc2217Server& s) { s.drop_client(); });
        return;
    }
    if (out_sent_ == out_.size()) {
        out_.clear();
        out_sent_ = 0;
    } else if (out_sent_ >= kOutputLimit) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_sent_));
        out_sent_ = 0;
    }
    want_output_ = out_sent_ < out_.size();
    watch_client();
    if (sent) simulator_.receiver_ready();
}

}  // namespace host
