// The RFC 2217 client line against a small server in a thread of the test,
// on 127.0.0.1 at an ephemeral port. The machine runs on the real clock; the
// test pumps it until what it waits for has happened.
#include "host/net/rfc2217_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "pc/machine.h"
#include "support/loopback_server.h"
#include "support/pump.h"

namespace host {
namespace {

using kxtest::pump;

using namespace telnet;

// What the server saw, in arrival order: a data byte or a COM-PORT request.
struct Record {
    // True for a data byte, which is then in `byte`; false for a request, which is then in
    // `message`. The comparison covers all three fields, so the unused one has to hold its empty
    // value for two records to be equal.
    bool is_data;
    std::uint8_t byte;
    ComPortMessage message;
    bool operator==(const Record&) const = default;
};
Record data(std::uint8_t b) {
    return {true, b, {}};
}
Record request(const ComPortMessage& m) {
    return {false, 0, m};
}

struct ServerPolicy {
    bool refuse_com_port = false;
    bool silent = false;  // accepts the connection, says nothing
    // The answer to a request; nullopt: no answer. Default: the value asked.
    std::function<std::optional<ComPortMessage>(const ComPortMessage&)> reply = {};
};

class TestServer : public kxtest::LoopbackServer {
  public:
    using Policy = ServerPolicy;

    // Members are initialised before the constructor body runs, so the policy, the mutex and the
    // queues exist by the time start() can hand a client to serve().
    explicit TestServer(Policy policy = {}) : policy_(std::move(policy)) {
        start([this](int client) { serve(client); });
    }
    // Stopping belongs here and not in the base destructor: by the time that one runs, the members
    // serve() works on are already destroyed.
    ~TestServer() override { stop(); }

    // Returns a copy made under the lock, since the server thread may append while the test looks
    // at the result.
    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // The bytes as they came off the socket, before decoding, so that escapes and framing can be
    // checked without relying on the decoder.
    Bytes raw() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }
    // True once COM-PORT is agreed for the client's side and BINARY for both directions, as the
    // server's negotiator sees it. SGA is requested too but not waited for.
    bool client_negotiated() const {
        std::lock_guard lock(mutex_);
        return negotiator_.remote_enabled(kOptComPort) && negotiator_.remote_enabled(kOptBinary) &&
               negotiator_.local_enabled(kOptBinary);
    }
    // Queues bytes for the server thread, which gives each queued piece a send() of its own on its
    // next pass. Nothing is escaped on the way: a caller that wants a 0xFF data byte writes it
    // doubled.
    void send_raw(const Bytes& bytes) {
        std::lock_guard lock(mutex_);
        to_send_.push_back(bytes);
    }
    void drop_client() { drop_ = true; }

  private:
    // Runs on the server's thread for one client. Each pass looks at the drop flag, sends what the
    // test queued, sends the answers the previous pass gathered in `out`, then waits briefly for
    // input and decodes it.
    void serve(int fd) {
        Bytes out;
        {
            // The test thread reads the negotiator through client_negotiated(), so even the
            // opening requests are made under the lock.
            std::lock_guard lock(mutex_);
            negotiator_.accept_remote(kOptBinary);
            negotiator_.accept_remote(kOptSga);
            if (!policy_.refuse_com_port) negotiator_.request_remote(kOptComPort, out);
            negotiator_.request_local(kOptBinary, out);
            negotiator_.request_local(kOptSga, out);
        }
        // The opening requests are already in `out`; emptying it keeps them off the wire, so the
        // client gets a connection and not one byte.
        if (policy_.silent) out.clear();
        Decoder decoder;
        // Takes the client's bytes as binary from the first read on, whatever the negotiation has
        // reached.
        decoder.set_binary(true);
        while (!stopping()) {
            if (drop_) {
                close(fd);
                // Marks the descriptor as closed, so the close after the loop does not run a
                // second time on a number the process may have reused by then.
                fd = -1;
                break;
            }
            {
                std::lock_guard lock(mutex_);
                for (const Bytes& b : to_send_) {
                    // MSG_NOSIGNAL turns a write to a gone client into an error return; without it
                    // SIGPIPE would end the whole test process.
                    if (send(fd, b.data(), b.size(), MSG_NOSIGNAL) < 0) ADD_FAILURE() << "send";
                }
                to_send_.clear();
            }
            if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
            out.clear();
            pollfd p{fd, POLLIN, 0};
            // The 5 ms limit is what lets the loop come back to stopping(), the drop flag and the
            // queued bytes while the client is quiet.
            if (poll(&p, 1, 5) <= 0) continue;
            std::uint8_t buffer[512];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            // Held to the end of the pass: it covers the raw bytes here and the records and
            // negotiator that handle() changes.
            std::lock_guard lock(mutex_);
            raw_.insert(raw_.end(), buffer, buffer + n);
            // A silent server still keeps the raw bytes, but decodes and answers nothing.
            if (policy_.silent) continue;
            std::vector<Event> events;
            decoder.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)),
                         events);
            for (const Event& e : events) handle(e, out);
        }
        if (fd >= 0) close(fd);
    }

    // Called with the mutex held. The mutex is not recursive, so nothing here may call records(),
    // raw() or send_raw(). Answers are appended to `out` and leave on the next pass of serve().
    void handle(const Event& e, Bytes& out) {
        switch (e.kind) {
            case Event::data:
                // One record a byte, so the result does not depend on how TCP cut the data into
                // reads.
                for (std::uint8_t b : e.bytes) records_.push_back(data(b));
                break;
            case Event::negotiation:
                negotiator_.receive(e.verb, e.option, out);
                break;
            case Event::subnegotiation: {
                const auto m = parse_com_port(e.bytes);
                if (!m) break;
                // Recorded before the answer is chosen, so a request the policy leaves unanswered
                // still shows up in records().
                records_.push_back(request(*m));
                // Without a reply function the server echoes the value asked. An empty optional
                // from the policy sends nothing, which leaves the client's request open until it
                // times out.
                const auto answer = policy_.reply ? policy_.reply(*m) : reply_to(*m, m->value);
                if (answer) append_com_port(out, *answer);
                break;
            }
            case Event::command:
            case Event::overlong:
                break;
        }
    }

    Policy policy_;
    // Set by the test thread without the mutex, hence atomic.
    std::atomic<bool> drop_{false};
    // Guards the negotiator, the records, the raw bytes and the send queue, which both threads
    // touch. Mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    Negotiator negotiator_;
    std::vector<Record> records_;
    Bytes raw_;
    std::vector<Bytes> to_send_;
};

// Stands in for the UART: `hold` makes it refuse bytes, so a test can see the line keep them back.
// Clearing it tells the line nothing; the test calls receiver_ready() for that.
struct Receiver : pc::LineReceiver {
    bool hold = false;
    Bytes got;
    bool can_receive() const override { return !hold; }
    void receive(std::uint8_t b) override { got.push_back(b); }
};

// True when the needle occurs as one unbroken run. The position is not reported, so order between
// two needles is not checked.
bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// The rate follows from the divisor: 1 gives 115200, 8 gives 14400, 12 gives 9600. The divisor
// must not be 0, as it divides.
pc::LineSettings settings(std::uint16_t divisor) {
    pc::LineSettings s;
    s.divisor = divisor;
    s.baud = 115200 / divisor;
    return s;  // 8N1
}

class Rfc2217LineTest : public ::testing::Test {
  protected:
    // The tests open their line as a local, so it is destroyed before the machine and receiver it
    // refers to.
    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    Receiver rx;
};

TEST_F(Rfc2217LineTest, NegotiatesAndKeepsChangesInTheirPlaceInTheStream) {
    TestServer server;
    auto line = Rfc2217Line::open(machine, server.url());
    line->attach(&rx);
    ASSERT_TRUE(pump(machine, [&] { return server.client_negotiated(); }));

    // The first settings cost four requests: rate, data size, parity and stop bits.
    line->set_settings(settings(1));
    for (std::uint8_t b : Bytes{'A', 0xFF, 'B'}) line->transmit(b);
    line->set_modem_lines({.dtr = true, .rts = true});
    // RTS is unchanged, so only DTR goes out: the two calls make three requests, not four.
    line->set_modem_lines({.dtr = false, .rts = true});
    line->set_break(true);
    line->set_break(false);
    line->set_settings(settings(12));  // only the rate changes
    line->transmit('C');

    // Requests and data share one stream, and this order is the point: a rate change that overtook
    // 'B', or fell behind 'C', would apply to the wrong characters.
    const std::vector<Record> expected = {
        request(set_baudrate(115200)),
        request(set_datasize(8)),
        request(set_parity(pc::Parity::none)),
        request(set_stopsize(cpo::kStop1)),
        data('A'),
        data(0xFF),
        data('B'),
        request(set_control(cpo::kDtrOn)),
        request(set_control(cpo::kRtsOn)),
        request(set_control(cpo::kDtrOff)),
        request(set_control(cpo::kBreakOn)),
        request(set_control(cpo::kBreakOff)),
        request(set_baudrate(9600)),
        data('C'),
    };
    // Waits for at least the expected number; a surplus record that has arrived by then makes the
    // comparison below fail.
    ASSERT_TRUE(pump(machine, [&] { return server.records().size() >= expected.size(); }));
    EXPECT_EQ(server.records(), expected);
    const Bytes raw = server.raw();
    // The rate travels as four bytes, high byte first: 115200 is 0x0001C200. Raw bytes are checked
    // because the server decodes with the same Telnet code, which could hide an error made on both
    // sides.
    EXPECT_TRUE(contains(raw, {kIac, kSb, 44, 1, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}));
    // 0xFF is IAC, so as data it is doubled on the wire; the records above show it once, after
    // decoding.
    EXPECT_TRUE(contains(raw, {'A', 0xFF, 0xFF, 'B'}));
    EXPECT_TRUE(contains(raw, {kIac, kSb, 44, 5, 8, kIac, kSe}));  // DTR on
    EXPECT_TRUE(contains(raw, {kIac, kSb, 44, 5, 9, kIac, kSe}));  // DTR off

    ASSERT_TRUE(pump(machine, [&] { return line->pending_answers() == 0; }));
    EXPECT_TRUE(line->has_modem_lines());
    EXPECT_TRUE(line->has_break());
    EXPECT_EQ(line->server_baud(), 9600u);
    EXPECT_TRUE(line->notices().empty());

    // From the server: 0xFF escaped, the escape split across two writes; the
    // bytes wait while the UART cannot take one.
    rx.hold = true;
    // Four bytes in two writes: 'x', then IAC IAC for a single 0xFF, then 'y'. That leaves three
    // pending bytes, and the decoder has to remember the first IAC between reads.
    server.send_raw({'x', kIac});
    server.send_raw({kIac, 'y'});
    ASSERT_TRUE(pump(machine, [&] { return line->pending_input() == 3; }));
    EXPECT_TRUE(rx.got.empty());
    rx.hold = false;
    // Hands over the waiting bytes during the call itself: the check below follows without pumping
    // the machine.
    line->receiver_ready();
    EXPECT_EQ(rx.got, (Bytes{'x', 0xFF, 'y'}));
}

// BINARY changed in the middle of a read decides how the rest of that read
// is taken: a server that leaves BINARY and sends CR as CR NUL in the same
// piece gives the UART the CR alone; back in BINARY, a NUL after CR is data.
TEST_F(Rfc2217LineTest, BinaryChangedWithinAReadRulesTheBytesAfterIt) {
    TestServer server;
    auto line = Rfc2217Line::open(machine, server.url());
    line->attach(&rx);
    ASSERT_TRUE(pump(machine, [&] { return server.client_negotiated(); }));
    // Traced: after WONT BINARY, CR NUL gives CR, and 'x' follows; after WILL BINARY, CR NUL gives
    // CR and 0. Four bytes in all. They are queued as one piece so that a single send() carries
    // both changes.
    server.send_raw({kIac, kWont, kOptBinary, '\r', 0, 'x', kIac, kWill, kOptBinary, '\r', 0});
    ASSERT_TRUE(pump(machine, [&] { return rx.got.size() >= 4; }));
    // Runs on for 20 ms after the fourth byte, so that a wrongly kept NUL would still arrive and
    // fail the exact comparison.
    machine.run_until(machine.now() + 20 * pc::kMillisecond);
    EXPECT_EQ(rx.got, (Bytes{'\r', 'x', '\r', 0}));
}

TEST_F(Rfc2217LineTest, RefusedOrUnansweredControlsAreMissingLinesNotFailures) {
    // Like a server in front of a pseudo-terminal: DTR and RTS stay off, a
    // break goes unanswered, and the rate is the nearest it has.
    TestServer::Policy policy;
    policy.reply = [](const ComPortMessage& m) -> std::optional<ComPortMessage> {
        if (m.command == cpo::kSetBaudrate) return reply_to(m, 9600);
        if (m.command != cpo::kSetControl) return reply_to(m, m.value);
        // The value of SET-CONTROL says which line it is about. DTR and RTS are answered with
        // "off" whatever was asked; a break lands in the default and gets no answer.
        switch (cpo::control_group(static_cast<std::uint8_t>(m.value))) {
            case cpo::ControlGroup::dtr:
                return reply_to(m, cpo::kDtrOff);
            case cpo::ControlGroup::rts:
                return reply_to(m, cpo::kRtsOff);
            default:
                return std::nullopt;
        }
    };
    TestServer server(policy);
    auto line =
        Rfc2217Line::open(machine, server.url(), {.answer_timeout = 300 * pc::kMillisecond});
    std::vector<std::string> told;
    line->set_notice_handler([&](const std::string& n) { told.push_back(n); });
    line->attach(&rx);

    line->set_settings(settings(8));  // 14400
    line->set_modem_lines({.dtr = true, .rts = true});
    line->set_break(true);
    line->transmit('Z');
    ASSERT_TRUE(pump(machine, [&] { return line->pending_answers() == 0; }));

    EXPECT_FALSE(line->has_dtr());
    EXPECT_FALSE(line->has_rts());
    EXPECT_FALSE(line->has_break());
    EXPECT_EQ(line->server_baud(), 9600u);
    // The handler was told the same notices, in the same order, as the line keeps.
    EXPECT_EQ(told, line->notices());
    const auto noticed = [&](const std::string& part) {
        return std::any_of(told.begin(), told.end(),
                           [&](const std::string& n) { return n.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(noticed("does not drive DTR"));
    EXPECT_TRUE(noticed("does not drive RTS"));
    EXPECT_TRUE(noticed("does not drive break (SET-CONTROL break on not answered)"));
    EXPECT_TRUE(noticed("asked for SET-BAUDRATE 14400, the server set SET-BAUDRATE 9600"));
    // One each for DTR, RTS, break and the rate. Data size, parity and stop bits were echoed as
    // asked and add none.
    EXPECT_EQ(told.size(), 4u);
    EXPECT_TRUE(told[0].starts_with(server.url() + ": ")) << told[0];

    // Data still flows; a second refusal adds no notice.
    line->set_modem_lines({.dtr = false, .rts = false});
    // Asking for DTR again draws the same "off" answer as before, and the count below must stay at
    // four.
    line->set_modem_lines({.dtr = true, .rts = false});
    ASSERT_TRUE(pump(machine, [&] { return line->pending_answers() == 0; }));
    EXPECT_EQ(told.size(), 4u);
    const auto records = server.records();
    // 'Z' was sent after the break that got no answer, so this shows that an open request does not
    // hold back the data for good.
    EXPECT_NE(std::find(records.begin(), records.end(), data('Z')), records.end());
}

TEST_F(Rfc2217LineTest, AnswersGivingTheStateAfterARunOfRequestsAreAgreement) {
    // A server that answers a run of rate changes with the last rate, and
    // every break command with "break on".
    TestServer server({.reply = [](const ComPortMessage& m) -> std::optional<ComPortMessage> {
        // The first request asks for 115200 and is told 9600, which alone would look like a
        // refusal. It matches the last rate asked, 115200 / 12 = 9600, so no notice is due.
        if (m.command == cpo::kSetBaudrate) return reply_to(m, 9600);
        if (m.command == cpo::kSetControl && m.value == cpo::kBreakOff) {
            // "Break off" is answered with "break on". The line must still count break as
            // supported, since the run also asked for "on".
            return reply_to(m, cpo::kBreakOn);
        }
        return reply_to(m, m.value);
    }});
    auto line = Rfc2217Line::open(machine, server.url());
    line->set_settings(settings(1));
    line->set_break(true);
    line->set_break(false);
    line->set_settings(settings(12));
    ASSERT_TRUE(pump(machine, [&] { return line->pending_answers() == 0; }));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(line->notices().empty()) << line->notices().front();
    EXPECT_TRUE(line->has_break());
    EXPECT_EQ(line->server_baud(), 9600u);
}

TEST_F(Rfc2217LineTest, LostConnectionIsAClearError) {
    TestServer server;
    auto line = Rfc2217Line::open(machine, server.url());
    line->attach(&rx);
    server.drop_client();
    try {
        // The condition cannot come true, so the pump ends by the exception from the line or by
        // its own limit, in which case FAIL() reports it.
        pump(machine, [] { return false; });
        FAIL() << "no error for the lost connection";
    } catch (const DeviceFailure& e) {
        EXPECT_EQ(std::string(e.what()),
                  server.url() + ": connection lost: the server closed the connection");
    }
    // Afterwards the line is inert.
    line->transmit('a');
    line->set_modem_lines({.dtr = true, .rts = true});
    machine.run_until(machine.now() + 10 * pc::kMillisecond);
}

// A server that writes a line and closes before the port is open (one in
// use, turning a client away).
class SayingServer : public kxtest::LoopbackServer {
  public:
    explicit SayingServer(std::string text) {
        // The text is moved into the lambda, which then owns it for as long as the server may call
        // it.
        start([text = std::move(text)](int client) {
            send(client, text.data(), text.size(), MSG_NOSIGNAL);
            // Ends only the sending side, so the client reads the text and then an end of stream.
            // Closing at once with the client's bytes unread could send a reset, and the client
            // might lose the text.
            shutdown(client, SHUT_WR);
            char scratch[256];
            pollfd p{client, POLLIN, 0};
            // Takes in what the client sends until it closes or is quiet for 200 ms.
            while (poll(&p, 1, 200) > 0 && recv(client, scratch, sizeof scratch, 0) > 0) {
            }
            close(client);
        });
    }
    ~SayingServer() override { stop(); }
};

TEST_F(Rfc2217LineTest, OpenFailuresNameTheReason) {
    // A port nobody listens on.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the system choose a free port, and getsockname() tells which. The socket does
    // not listen and is closed again, so a connection to that port is refused.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    close(probe);
    const std::string closed_url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    TestServer refusing({.refuse_com_port = true});
    TestServer silent({.silent = true});
    // Two lines are sent, but the expected message quotes just the first, without its line ending.
    SayingServer busy("busy: another client has this port\r\nmore\r\n");
    SayingServer mute("");
    struct Case {
        std::string url;
        std::string message;
    } cases[] = {
        {closed_url, closed_url + ": Connection refused"},
        {refusing.url(),
         refusing.url() + ": the server refuses COM-PORT-OPTION (not an RFC 2217 serial port)"},
        {silent.url(), silent.url() + ": the server did not answer COM-PORT-OPTION within 200 ms"},
        {busy.url(), busy.url() + ": the server closed the connection, saying \"busy: another "
                                  "client has this port\""},
        {mute.url(), mute.url() + ": the server closed the connection"},
        {"rfc2217://127.0.0.1", "rfc2217://127.0.0.1: not a network port (rfc2217://HOST:PORT)"},
        {"rfc2217://:7000", "rfc2217://:7000: not a network port (rfc2217://HOST:PORT)"},
        {"rfc2217://h:0", "rfc2217://h:0: not a network port (rfc2217://HOST:PORT)"},
        {"rfc2217://h:65536", "rfc2217://h:65536: not a network port (rfc2217://HOST:PORT)"},
        {"rfc2217://h:7x", "rfc2217://h:7x: not a network port (rfc2217://HOST:PORT)"},
    };
    for (const Case& c : cases) {
        try {
            // The same 200 ms appear in the message expected for the silent server, so the two
            // have to change together.
            Rfc2217Line::open(machine, c.url, {.connect_timeout = 200 * pc::kMillisecond});
            // ADD_FAILURE() rather than FAIL(), which would return and skip the remaining cases.
            ADD_FAILURE() << c.url << " opened";
        } catch (const DeviceFailure& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// The brackets around an IPv6 address are not part of the host: "[::1]:65535" gives "::1" and the
// highest port there is.
TEST(Rfc2217Url, Parses) {
    struct Case {
        const char* url;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"rfc2217://127.0.0.1:7000", "127.0.0.1", 7000},
        {"rfc2217://localhost:1", "localhost", 1},
        {"rfc2217://[::1]:65535", "::1", 65535},
    };
    for (const Case& c : cases) {
        const Rfc2217Address a = parse_rfc2217_url(c.url);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
    }
    EXPECT_TRUE(is_rfc2217_url("rfc2217://x:1"));
    EXPECT_FALSE(is_rfc2217_url("/dev/ttyUSB0"));
}

}  // namespace
}  // namespace host
