// The RFC 2217 client line against servers that misbehave: each negotiates
// properly, then floods, never ends what it starts, closes in the middle, or
// never answers. The line must stay bounded, cut such a server off with a
// message that says so, and keep the machine's time-outs running.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>

#include "host/net/rfc2217_line.h"
#include "pc/machine.h"
#include "support/loopback_server.h"
#include "support/pump.h"

namespace host {
namespace {

using namespace telnet;
using kxtest::pump;

// What the server sends once it has agreed to the negotiation and `start`
// has passed (the client is open by then): `next()` gives the next piece,
// `close_after` ends the connection once the first piece is out.
struct Behaviour {
    std::function<Bytes()> next{};
    bool close_after = false;
    std::chrono::milliseconds pause{0};  // between pieces
    std::chrono::milliseconds start{100};
    Bytes before_agreeing{};  // sent ahead of the agreement
    bool reset = false;       // the end a reset (RST), not a close
};

// The CPU time of the calling thread, where the line does its work: what
// the host's other work takes does not count.
pc::Nanos thread_cpu_time() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<pc::Nanos>(ts.tv_sec) * pc::kSecond + ts.tv_nsec;
}

Bytes repeated(const Bytes& unit, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

class HostileServer : public kxtest::LoopbackServer {
  public:
    explicit HostileServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        start([this](int client) { serve(client); });
    }
    ~HostileServer() override { stop(); }

  private:
    void serve(int fd) {
        // Everything the client asks for, agreed unasked.
        Bytes piece = behaviour_.before_agreeing;
        piece.insert(piece.end(), {kIac, kDo, kOptBinary, kIac, kWill, kOptBinary, kIac, kDo,
                                   kOptSga, kIac, kWill, kOptSga, kIac, kDo, kOptComPort});
        bool first = true;
        // Pieces go on a schedule of their own, so a server woken late on a
        // busy host catches up, as one behind a serial port would.
        auto next_at = std::chrono::steady_clock::time_point::max();
        while (!stopping()) {
            pollfd p{fd, static_cast<short>(POLLIN | (piece.empty() ? 0 : POLLOUT)), 0};
            if (poll(&p, 1, 5) < 0) break;
            if (p.revents & POLLIN) {
                std::uint8_t sink[4096];
                if (recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) break;  // the client left
            }
            if ((p.revents & POLLOUT) && !piece.empty()) {
                const ssize_t n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN) break;
                if (n > 0) piece.erase(piece.begin(), piece.begin() + n);
            }
            if (!piece.empty()) continue;
            if (!first && behaviour_.close_after) {
                if (behaviour_.reset) {
                    const linger hard{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                }
                break;
            }
            next_at = first ? std::chrono::steady_clock::now() + behaviour_.start
                            : next_at + behaviour_.pause;
            std::this_thread::sleep_until(next_at);
            first = false;
            if (behaviour_.next) piece = behaviour_.next();
        }
        close(fd);
    }

    Behaviour behaviour_;
};

struct Receiver : pc::LineReceiver {
    std::size_t got = 0;
    bool can_receive() const override { return true; }
    void receive(std::uint8_t) override { ++got; }
};

pc::LineSettings at(std::uint32_t baud) {
    return pc::LineSettings{.baud = baud, .divisor = static_cast<std::uint16_t>(115200 / baud)};
}

class Rfc2217HostileTest : public ::testing::Test {
  protected:
    std::unique_ptr<Rfc2217Line> open(const HostileServer& server) {
        Rfc2217Line::Options options;
        options.name = "COM1";
        options.answer_timeout = 300 * pc::kMillisecond;
        auto line = Rfc2217Line::open(machine, server.url(), options);
        line->attach(&rx);
        line->set_settings(at(9600));
        return line;
    }

    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    Receiver rx;
};

TEST_F(Rfc2217HostileTest, AServerBeyondTheBoundsOfASerialPortIsCutOff) {
    int option = 0;
    const struct Case {
        const char* name;
        Behaviour behaviour;
        std::string message;         // after "COM1: <url>: "
        std::int64_t line_rate = 0;  // a flood of data: the characters a second the line carries
    } cases[] = {
        {"option changes without end",
         {[&] {
             Bytes b;
             for (std::uint8_t verb : {kWill, kWont, kDo, kDont})
                 append_negotiation(b, verb, static_cast<std::uint8_t>(option++ % 40));
             return repeated(b, 64);
         }},
         "server misbehaves: Telnet commands without end (more than 1000 at once or 100 a "
         "second)"},
        {"NOP without end",
         {[] {
             return repeated({kIac, kNop}, 512);
         }},
         "server misbehaves: Telnet commands without end (more than 1000 at once or 100 a "
         "second)"},
        {"a subnegotiation without end",
         {[first = true]() mutable {
             Bytes b = repeated({'x'}, 1024);
             if (first) b.insert(b.begin(), {kIac, kSb, kOptComPort});
             first = false;
             return b;
         }},
         "server misbehaves: a subnegotiation longer than 256 bytes"},
        {"data faster than the line",
         {[] { return repeated({'U'}, 4096); }},
         "server misbehaves: data faster than the line's 960 characters a second could carry",
         960},
        // An answer cannot lift the bound beyond what a serial port carries.
        {"a rate no serial port has, then data at that rate",
         {[first = true]() mutable {
             Bytes b;
             if (first) append_com_port(b, {cpo::kSetBaudrate, true, 0xFFFFFFFF, {}});
             first = false;
             const Bytes data = repeated({'U'}, 4096);
             b.insert(b.end(), data.begin(), data.end());
             return b;
         }},
         "server misbehaves: data faster than the line's 92160 characters a second could carry",
         92160},
        {"closed in the middle of a reply and of a command",
         {[] { return Bytes{'$', 'P', 'R', 'T', ',', kIac, kSb, kOptComPort, 101}; }, true},
         "connection lost: the server closed the connection"},
        {"reset in the middle of a reply",
         {.next =
              [] {
                  return Bytes{'$', 'P', 'R', 'T', ','};
              },
          .close_after = true,
          .reset = true},
         "connection lost: Connection reset by peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.behaviour);
        auto line = open(server);
        rx.got = 0;
        const pc::Nanos cpu = thread_cpu_time();
        const pc::Nanos start = machine.now();
        // Far more data than twice the line's rate allows (with its burst):
        // the bound is not there.
        const auto beyond_the_bound = [&] {
            const pc::Nanos elapsed = machine.now() - start;
            const std::int64_t allowed =
                Rfc2217Line::kDataBurst + 2 * c.line_rate * elapsed / pc::kSecond;
            return c.line_rate > 0 && static_cast<std::int64_t>(rx.got) > 2 * allowed + 65536;
        };
        try {
            pump(machine, beyond_the_bound, 10 * pc::kSecond);
            // A flood of data is one only as fast as the line reads it: a
            // host too busy to read twice the line's rate never sees one.
            if (c.line_rate > 0 && !beyond_the_bound()) {
                std::printf("%s: the flood came at only %lld characters a second\n", c.name,
                            static_cast<long long>(rx.got * pc::kSecond /
                                                   std::max<pc::Nanos>(machine.now() - start, 1)));
            } else {
                ADD_FAILURE() << "not cut off, " << rx.got << " characters taken";
            }
        } catch (const DeviceFailure& e) {
            EXPECT_EQ(std::string(e.what()), "COM1: " + server.url() + ": " + c.message);
            // Cut off before it cost the line a second of work.
            EXPECT_LT(thread_cpu_time() - cpu, pc::kSecond);
        }
        // Bounded on the way: answers once per option, input as queued.
        EXPECT_LT(line->pending_output(), 4096u);
        EXPECT_LE(line->pending_input(), Rfc2217Line::kInputQueueLimit + 4096);
    }
}

TEST_F(Rfc2217HostileTest, AServerThatMisbehavesWhileNegotiatingIsNotOpened) {
    HostileServer server({.before_agreeing = repeated({kIac, kNop}, 4096)});
    try {
        open(server);
        ADD_FAILURE() << "opened";
    } catch (const DeviceFailure& e) {
        EXPECT_EQ(std::string(e.what()), server.url() +
                                             ": server misbehaves: Telnet commands without end "
                                             "(more than 1000 at once or 100 a second)");
    }
}

TEST_F(Rfc2217HostileTest, AServerThatNeverAnswersLeavesTheTimeOutsRunning) {
    HostileServer server({});
    auto line = open(server);
    line->set_modem_lines({.dtr = true, .rts = true});
    line->transmit('?');
    bool fired = false;
    machine.schedule_after(500 * pc::kMillisecond, [&] { fired = true; });
    EXPECT_TRUE(pump(
        machine, [&] { return fired; }, 2 * pc::kSecond));
    EXPECT_EQ(line->pending_answers(), 0u);  // all timed out
    EXPECT_FALSE(line->has_dtr());
    EXPECT_FALSE(line->notices().empty());
}

TEST_F(Rfc2217HostileTest, ALawfulServerAtTheLinesFullRateIsNotCutOff) {
    // 115200 baud carries 11520 characters a second: 115 every 10 ms, with a
    // modem-state notification each time, for longer than any burst covers.
    HostileServer server({[] {
                              Bytes b(115, 'A');
                              append_com_port(b, {cpo::kNotifyModemstate, true, 0x30, {}});
                              return b;
                          },
                          false, std::chrono::milliseconds(10)});
    auto line = open(server);
    line->set_settings(at(115200));
    EXPECT_FALSE(pump(
        machine, [] { return false; }, 2500 * pc::kMillisecond));
    EXPECT_GT(rx.got, 20'000u);
}

}  // namespace
}  // namespace host
