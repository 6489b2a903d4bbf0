/*
 * Carries a serial line over TCP to an RFC 2217 server. open parses the URL, connects and
 * negotiates Telnet options in a blocking loop; start then hands over to socket events and an idle
 * hook. Data bytes and setting requests share out_, which flush sends in order. Input passes from
 * read_socket through the Telnet decoder into in_, and deliver hands it on as the receiver has
 * room. Requests wait in pending_ until answer or expire removes them. A broken connection or a
 * misbehaving server ends in fail, which throws; after that, calls send and deliver nothing.
 */
#include "host/net/rfc2217_line.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "host/platform/wait_time.h"

namespace host {

namespace {

constexpr std::string_view kScheme = "rfc2217://";

// The pieces one after the other (GCC 12 warns falsely on a literal plus a
// temporary string).
std::string join(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view piece : pieces) out += piece;
    return out;
}

}  // namespace

bool is_rfc2217_url(std::string_view spec) {
    return spec.starts_with(kScheme);
}

Rfc2217Address parse_rfc2217_url(std::string_view url) {
    const auto bad = [&] {
        return DeviceFailure(std::string(url) + ": not a network port (rfc2217://HOST:PORT)");
    };
    if (!is_rfc2217_url(url)) throw bad();
    std::string_view rest = url.substr(kScheme.size());
    Rfc2217Address address;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        // When ']' is the last character, the substr is empty rather than out of range, so a
        // missing port is refused here.
        if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") throw bad();
        address.host = std::string(rest.substr(1, close - 1));
        port = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) throw bad();
        address.host = std::string(rest.substr(0, colon));
        port = rest.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit without reporting an error, hence
    // the check of `end`: "80x" reads as 80 but is refused. A number too large for unsigned sets
    // `ec`.
    if (address.host.empty() || port.empty() || ec != std::errc{} ||
        end != port.data() + port.size() || value == 0 || value > 65535) {
        throw bad();
    }
    address.port = static_cast<std::uint16_t>(value);
    return address;
}

// --- lifetime ----------------------------------------------------------------

std::unique_ptr<Rfc2217Line> Rfc2217Line::open(pc::Machine& machine, const std::string& url) {
    return open(machine, url, Options{});
}

std::unique_ptr<Rfc2217Line> Rfc2217Line::open(pc::Machine& machine, const std::string& url,
                                               Options options) {
    const Rfc2217Address address = parse_rfc2217_url(url);
    auto socket = TcpSocket::connect(url, address.host, address.port, options.connect_timeout);
    std::unique_ptr<Rfc2217Line> line(
        new Rfc2217Line(machine, url, std::move(options), std::move(socket)));
    // Negotiation comes before start, while started_ is false: update_watch does nothing yet, and
    // the blocking loop alone reads the socket.
    line->negotiate();
    line->start();
    return line;
}

Rfc2217Line::Rfc2217Line(pc::Machine& machine, std::string url, Options options,
                         std::unique_ptr<TcpSocket> socket)
    : machine_(machine),
      url_(std::move(url)),
      options_(std::move(options)),
      socket_(std::move(socket)) {
    // Input is counted against data_ from the first read on, so it needs a rate before
    // negotiation: with nothing set, 2 * 115200 / 10 = 23040 bytes a second.
    update_data_rate();
}

Rfc2217Line::~Rfc2217Line() {
    // The timers' callbacks hold `this`, so none may be left to fire after the line is gone.
    for (const Pending& p : pending_) machine_.cancel(p.timer);
    socket_->unwatch();
    // The idle hook stays with the machine but holds only a weak pointer; once self_ is reset, it
    // does nothing.
    self_.reset();
    if (!failed_) flush_for_close();
}

void Rfc2217Line::negotiate() {
    using namespace telnet;
    negotiator_.accept_remote(kOptEcho);  // a server may echo; we never do
    negotiator_.request_local(kOptBinary, out_);
    negotiator_.request_remote(kOptBinary, out_);
    negotiator_.request_local(kOptSga, out_);
    negotiator_.request_remote(kOptSga, out_);
    negotiator_.request_local(kOptComPort, out_);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(options_.connect_timeout);
    const auto settled = [&] {
        // The answers about kOptSga are not waited for, as nothing below depends on them.
        return negotiator_.local_settled(kOptComPort) && negotiator_.local_settled(kOptBinary) &&
               negotiator_.remote_settled(kOptBinary);
    };
    while (!settled()) {
        const bool sent = flush();
        const int timeout = ms_until(deadline);
        // Running out of time is not yet a failure: only COM-PORT-OPTION is required below. If
        // binary mode is still unsettled, the line opens all the same, and transmit asks for its
        // state with each byte.
        if (timeout == 0) break;
        if (socket_->wait(true, !sent, timeout, true).readable) read_socket();
    }
    if (!negotiator_.local_settled(kOptComPort)) {
        throw DeviceFailure(url_ + ": the server did not answer COM-PORT-OPTION within " +
                            seconds_text(options_.connect_timeout));
    }
    if (!negotiator_.local_enabled(kOptComPort)) {
        throw DeviceFailure(url_ +
                            ": the server refuses COM-PORT-OPTION (not an RFC 2217 serial port)");
    }
    // The last read may have queued replies after the loop's last flush.
    flush();
}

void Rfc2217Line::start() {
    // From here on update_watch registers the socket, and lost words a failure as a lost
    // connection.
    started_ = true;
    self_ = std::make_shared<Rfc2217Line*>(this);
    std::weak_ptr<Rfc2217Line*> weak = self_;
    // Sends what transmit and send_request left in out_ because it was below kFlushThreshold.
    // While the socket is blocked, on_events does this instead.
    machine_.add_idle_hook([weak] {
        if (auto self = weak.lock()) {
            Rfc2217Line& line = **self;
            if (!line.failed_ && !line.blocked_ && line.pending_output() > 0) line.flush();
        }
    });
    update_watch();
}

// --- the UART's side ---------------------------------------------------------

void Rfc2217Line::attach(pc::LineReceiver* receiver) {
    receiver_ = receiver;
    // Input that came before there was a receiver has been waiting in in_.
    deliver();
}

void Rfc2217Line::set_settings(const pc::LineSettings& s) {
    if (failed_) return;
    // Divisor 0 stops the UART's bit clock: nothing is sent, the port keeps
    // its last settings.
    if (s.divisor == 0 || s.baud == 0) return;
    const auto& old = sent_settings_;
    // Only what changed is sent: going from 9600 to 19200 baud with the same format makes one
    // request, while the first call makes all four.
    if (!old || old->baud != s.baud) send_request(telnet::set_baudrate(s.baud));
    if (!old || old->data_bits != s.data_bits) send_request(telnet::set_datasize(s.data_bits));
    if (!old || old->parity != s.parity) send_request(telnet::set_parity(s.parity));
    if (!old || old->stop_bits != s.stop_bits) {
        send_request(
            telnet::set_stopsize(s.stop_bits == 2 ? telnet::cpo::kStop2 : telnet::cpo::kStop1));
    }
    sent_settings_ = s;
    update_data_rate();
}

void Rfc2217Line::set_modem_lines(const pc::ModemLines& lines) {
    using namespace telnet::cpo;
    if (failed_) return;
    const auto& old = sent_lines_;
    if (!old || old->dtr != lines.dtr)
        send_request(telnet::set_control(lines.dtr ? kDtrOn : kDtrOff));
    if (!old || old->rts != lines.rts)
        send_request(telnet::set_control(lines.rts ? kRtsOn : kRtsOff));
    sent_lines_ = lines;
}

void Rfc2217Line::set_break(bool on) {
    using namespace telnet::cpo;
    if (failed_) return;
    if (sent_break_ == on) return;
    send_request(telnet::set_control(on ? kBreakOn : kBreakOff));
    sent_break_ = on;
}

void Rfc2217Line::transmit(std::uint8_t byte) {
    if (failed_) return;
    telnet::append_data(out_, byte, negotiator_.local_enabled(telnet::kOptBinary));
    check_output();
    // While blocked_ is set, trying again is pointless: the watch for writability brings
    // on_events, which flushes.
    if (pending_output() >= kFlushThreshold && !blocked_) flush();
}

void Rfc2217Line::receiver_ready() {
    deliver();
}

void Rfc2217Line::deliver() {
    if (failed_) return;
    // The receiver is asked before each byte, since taking one may fill it; the rest stays in in_
    // until receiver_ready.
    while (receiver_ != nullptr && !in_.empty() && receiver_->can_receive()) {
        const std::uint8_t byte = in_.front();
        in_.pop_front();
        receiver_->receive(byte);
    }
    // Draining in_ below its limit may allow reading from the socket again.
    update_watch();
}

// --- requests and answers ----------------------------------------------------

void Rfc2217Line::send_request(const telnet::ComPortMessage& request) {
    telnet::append_com_port(out_, request);
    // The timer knows its request by this number, not by its place in pending_, which shifts as
    // other requests are answered.
    const std::uint64_t serial = ++request_serial_;
    const auto timer =
        machine_.schedule_after(options_.answer_timeout, [this, serial] { expire(serial); });
    pending_.push_back(Pending{request, serial, timer});
    // Its answer, and a notification or two that may follow the change, are
    // not the server's own chatter.
    commands_.grant(2);
    check_output();
    if (pending_output() >= kFlushThreshold && !blocked_) flush();
}

void Rfc2217Line::handle_subnegotiation(const telnet::ComPortMessage& m) {
    using namespace telnet::cpo;
    if (!m.from_server) return;
    switch (m.command) {
        case kSignature:
            // An empty signature is the server asking for ours; one with text tells its own and
            // needs no reply.
            if (m.text.empty()) {
                telnet::ComPortMessage signature{kSignature, false, 0, "kxloader"};
                telnet::append_com_port(out_, signature);
            }
            return;
        case kFlowcontrolSuspend:
            // Holds back all of out_, requests as well as data. Output still piles up meanwhile
            // and counts towards kOutputLimit.
            suspended_ = true;
            return;
        case kFlowcontrolResume:
            // Nothing is sent here; on_events flushes what has been waiting once the read is done.
            suspended_ = false;
            return;
        case kNotifyLinestate:
        case kNotifyModemstate:
            return;
        default:
            answer(m);
            return;
    }
}

void Rfc2217Line::answer(const telnet::ComPortMessage& reply) {
    using namespace telnet::cpo;
    // DTR, RTS and break share the command kSetControl, so their group must match too; otherwise
    // an answer about RTS could settle a request about DTR.
    const auto same_kind = [&](const Pending& p) {
        if (p.request.command != reply.command) return false;
        if (reply.command != kSetControl) return true;
        return control_group(p.request.value) == control_group(reply.value);
    };
    const bool is_break =
        reply.command == kSetControl && control_group(reply.value) == ControlGroup::brk;
    // A server may answer a run of requests with the state after the last
    // of them: an answer that matches a later request settles the earlier
    // ones of its kind too. Servers differ in the state they report after a
    // break, so any answer about the break counts as carried out.
    auto match = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
        return same_kind(p) && (p.request.value == reply.value || is_break);
    });
    const bool agreed = match != pending_.end();
    // No request of this kind asked for that value, so the oldest is taken as the one answered.
    // With 9600 and 19200 pending, a reply of 19200 settles both, 9600 only the first, and 4800
    // the first as a disagreement.
    if (!agreed) match = std::find_if(pending_.begin(), pending_.end(), same_kind);
    if (match == pending_.end()) return;  // unasked, or answered after its time-out
    // Copied because the erase below invalidates `match`.
    const telnet::ComPortMessage request = match->request;
    const auto last = std::next(match);
    for (auto it = pending_.begin(); it != last; ++it) {
        if (same_kind(*it)) machine_.cancel(it->timer);
    }
    // Works only up to the matching request: those of other kinds keep their order, and later ones
    // of the same kind go on waiting for their own answers.
    pending_.erase(std::remove_if(pending_.begin(), last, same_kind), last);
    if (request.command == kSetBaudrate) {
        // Taken even when it differs from the request, since the server's actual rate decides how
        // fast input may come.
        server_baud_ = reply.value;
        update_data_rate();
    }
    if (agreed) return;
    if (request.command == kSetControl) {
        refused(request, "refused");
    } else {
        notice(url_ + ": asked for " + telnet::describe(request) + ", the server set " +
               telnet::describe(reply));
    }
}

void Rfc2217Line::expire(std::uint64_t serial) {
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const Pending& p) { return p.serial == serial; });
    if (it == pending_.end()) return;
    const telnet::ComPortMessage request = it->request;
    pending_.erase(it);
    if (request.command == telnet::cpo::kSetControl) {
        refused(request, "not answered");
    } else {
        notice(url_ + ": the server did not answer " + telnet::describe(request) + " within " +
               seconds_text(options_.answer_timeout));
    }
}

// A control the server would not carry out: that line is missing.
void Rfc2217Line::refused(const telnet::ComPortMessage& request, const char* why) {
    using telnet::cpo::ControlGroup;
    bool* has = nullptr;
    const char* name = "";
    switch (telnet::cpo::control_group(request.value)) {
        case ControlGroup::dtr:
            has = &has_dtr_, name = "DTR";
            break;
        case ControlGroup::rts:
            has = &has_rts_, name = "RTS";
            break;
        case ControlGroup::brk:
            has = &has_break_, name = "break";
            break;
        default:
            break;
    }
    if (has == nullptr) {
        notice(url_ + ": the server " + why + " " + telnet::describe(request));
        return;
    }
    // Each line is reported missing once; a later refusal, such as DTR off after DTR on, stays
    // silent.
    if (!*has) return;
    *has = false;
    notice(url_ + ": the server does not drive " + name + " (" + telnet::describe(request) + " " +
           why + "); going on without it");
}

void Rfc2217Line::notice(const std::string& text) {
    // The same text is kept and shown only once, so a setting that fails repeatedly does not
    // repeat its notice.
    if (std::find(notices_.begin(), notices_.end(), text) != notices_.end()) return;
    notices_.push_back(text);
    if (notice_handler_) notice_handler_(text);
}

// --- the socket ----------------------------------------------------------------

void Rfc2217Line::handle_input(std::span<const std::uint8_t> bytes) {
    using namespace telnet;
    // Replies to option negotiation go straight into out_ during decoding, which is why
    // check_output follows at the end.
    decoder_.feed(bytes, events_, negotiator_, out_);
    // The first pass only counts. Both budgets are checked before the second pass acts, so input
    // over the limit is neither queued nor answered.
    std::size_t data = 0;
    std::size_t commands = 0;
    for (const Event& e : events_) {
        switch (e.kind) {
            case Event::data:
                data += e.bytes.size();
                break;
            case Event::overlong:
                events_.clear();
                // Ends in the throw in fail, so control does not run on into the default case.
                misbehaves(join({"a subnegotiation longer than ",
                                 std::to_string(Decoder::kMaxSubnegotiation), " bytes"}));
            default:
                ++commands;
                break;
        }
    }
    count_commands(commands);
    count_data(data);
    for (const Event& e : events_) {
        switch (e.kind) {
            case Event::data:
                in_.insert(in_.end(), e.bytes.begin(), e.bytes.end());
                break;
            case Event::subnegotiation:
                if (e.option == kOptComPort) {
                    if (const auto m = parse_com_port(e.bytes)) handle_subnegotiation(*m);
                }
                break;
            case Event::negotiation:  // answered as it was decoded
            case Event::command:
            case Event::overlong:
                break;
        }
    }
    events_.clear();
    check_output();
}

void Rfc2217Line::count_commands(std::size_t n) {
    if (n == 0 || commands_.spend(RateBudget::clock(), static_cast<std::int64_t>(n))) return;
    events_.clear();
    misbehaves(join({"Telnet commands without end (more than ", std::to_string(kCommandBurst),
                     " at once or ", std::to_string(kCommandsPerSecond), " a second)"}));
}

void Rfc2217Line::count_data(std::size_t n) {
    if (n == 0 || data_.spend(RateBudget::clock(), static_cast<std::int64_t>(n))) return;
    events_.clear();
    // The budget is twice the line's rate, so halving it gives the plain figure: 9600 baud makes a
    // budget of 1920 and a message of 960.
    misbehaves(join({"data faster than the line's ", std::to_string(data_.per_second() / 2),
                     " characters a second could carry"}));
}

// Twice what the faster of the rate asked for and the rate the server set
// can carry (10 bits a character: a start bit, 8 data bits, a stop bit):
// pacing on the way may bunch characters, never multiply them. Until a
// rate is set, the fastest standard one. The server's word counts up to
// the fastest rate a serial port has: an answer of 4 Gbaud must not lift
// the bound.
void Rfc2217Line::update_data_rate() {
    const std::uint32_t server = std::min(server_baud_, kFastestBaud);
    // If 9600 was asked for and the server reports 19200, the faster counts: 2 * 19200 / 10 = 3840
    // bytes a second.
    std::uint32_t baud = std::max(sent_settings_ ? sent_settings_->baud : 0u, server);
    if (baud == 0) baud = 115200;
    data_.set_rate(RateBudget::clock(), 2 * static_cast<std::int64_t>(baud) / 10);
}

void Rfc2217Line::check_output() {
    if (pending_output() <= kOutputLimit) return;
    misbehaves(join({"it takes nothing of what is sent (", std::to_string(pending_output() / 1024),
                     " KB waiting)"}));
}

void Rfc2217Line::read_socket() {
    std::uint8_t buffer[4096];
    // The bound on one call keeps a server that sends without pause from holding up the machine;
    // what is left in the socket waits for the next wakeup.
    for (std::size_t taken = 0; taken < kReadPerWakeup;) {
        const TcpSocket::Io io = socket_->receive(buffer, sizeof buffer);
        if (io.n > 0) {
            taken += io.n;
            handle_input(std::span<const std::uint8_t>(buffer, io.n));
            // Checked after each chunk, so in_ can pass the limit by part of a chunk. update_watch
            // then stops asking for input until deliver has made room.
            if (in_.size() >= kInputQueueLimit) return;
            continue;
        }
        // lost throws, so a closed connection does not reach the tests below it.
        if (io.closed) lost("the server closed the connection");
        if (io.would_block) return;
        lost(io.error);
    }
}

// A partial send only moves out_sent_ forward; the bytes stay in out_ until flush clears it, once
// all have gone. An empty Io means everything was sent.
TcpSocket::Io Rfc2217Line::send_buffered() {
    while (out_sent_ < out_.size()) {
        const TcpSocket::Io io = socket_->send(out_.data() + out_sent_, out_.size() - out_sent_);
        if (io.would_block || !io.error.empty()) return io;
        out_sent_ += io.n;
    }
    return {};
}

bool Rfc2217Line::flush() {
    // blocked_ is left alone because the socket is not what holds the output back; watching for
    // writability would wake the line for nothing.
    if (suspended_ && out_sent_ < out_.size()) return false;
    if (const TcpSocket::Io io = send_buffered(); io.would_block) {
        // Makes update_watch ask for writability and keeps transmit, send_request and the idle
        // hook from trying in the meantime.
        blocked_ = true;
        update_watch();
        return false;
    } else if (!io.error.empty()) {
        lost(io.error);
    }
    out_.clear();
    out_sent_ = 0;
    if (blocked_) {
        blocked_ = false;
        update_watch();
    }
    return true;
}

void Rfc2217Line::flush_for_close() noexcept {
    // The last bytes of a program (its final sentence) still reach the server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Uses send_buffered rather than flush, whose failures throw, which must not happen in a
    // destructor. A send error leaves would_block false and simply ends the loop.
    while (!suspended_ && send_buffered().would_block) {
        const int timeout = ms_until(deadline);
        if (timeout == 0 || !socket_->wait(false, true, timeout, false).writable) return;
    }
}

void Rfc2217Line::on_events(TcpSocket::Ready ready) {
    if (failed_) return;
    if (ready.readable) {
        read_socket();
        deliver();
    }
    // Reading may have queued replies or ended a suspension, so output is tried even when the
    // socket was only reported readable.
    if (ready.writable || pending_output() > 0) flush();
    update_watch();
}

void Rfc2217Line::update_watch() {
    if (!started_ || failed_) return;
    const bool readable = in_.size() < kInputQueueLimit;
    const int events = (readable ? 1 : 0) | (blocked_ ? 2 : 0);
    // deliver comes here after each run of bytes, so an unchanged set is not registered again. Bit
    // 1 stands for reading and bit 2 for writing; both together make 3.
    if (events == watched_events_) return;
    watched_events_ = events;
    socket_->watch(machine_, readable, blocked_,
                   [this](TcpSocket::Ready ready) { on_events(ready); });
}

std::string Rfc2217Line::prefix() const {
    return started_ && !options_.name.empty() ? options_.name + ": " + url_ : url_;
}

void Rfc2217Line::lost(const std::string& why) {
    fail(prefix() + (started_ ? ": connection lost: " : ": ") + why + said_before_open());
}

// What a server that closes before it is open wrote: often why (a port in
// use). Its first line, as data (the host shows it escaped).
std::string Rfc2217Line::said_before_open() const {
    constexpr std::size_t kMost = 100;
    // Until the line is open no receiver takes from in_, so it still begins with the first data
    // the server sent.
    if (started_ || in_.empty()) return {};
    std::string text;
    for (const std::uint8_t byte : in_) {
        // "port busy\r\n" becomes: saying "port busy". Text that starts with a line break adds
        // nothing, and a long line is cut at 100 characters.
        if (byte == '\r' || byte == '\n' || text.size() == kMost) break;
        text.push_back(static_cast<char>(byte));
    }
    return text.empty() ? std::string() : ", saying \"" + text + "\"";
}

void Rfc2217Line::misbehaves(const std::string& what) {
    fail(prefix() + ": server misbehaves: " + what);
}

void Rfc2217Line::fail(const std::string& message) {
    // Set before the throw, so that the destructor does not try to flush and later calls return
    // early.
    failed_ = true;
    socket_->unwatch();
    for (const Pending& p : pending_) machine_.cancel(p.timer);
    // Emptied so that the destructor does not cancel the same timers again.
    pending_.clear();
    throw DeviceFailure(message);
}

}  // namespace host
