// kxsim's RFC 2217 server against clients that misbehave: each connects
// and floods, never reading. The server must stay bounded (a bounded read a
// wakeup, bounded queues), take what a serial port would take at its pace,
// and drop a client that breaks the protocol's bounds with a line to the log.
// And raw clients that agree and send data in one piece, or go with bytes
// and a rate change still on their way to the receiver.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "host/net/rfc2217_server.h"
#include "host/net/telnet_codec.h"
#include "support/pump.h"

namespace host {
namespace {

using namespace telnet;
using kxtest::pump;

Bytes repeated(const Bytes& unit, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// A client socket that sends without blocking and never reads.
class FloodingClient {
  public:
    explicit FloodingClient(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~FloodingClient() { close(fd_); }
    // Sends what the socket takes of `piece` now; false once the server has
    // closed the connection.
    bool send_some(const Bytes& piece) {
        const ssize_t n = send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // What the server has sent so far, its end of stream included.
    std::string read_all() {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }

  private:
    int fd_ = -1;
};

// The server on a real-clock machine, its log kept.
struct Served {
    Served() {
        server.set_log([this](const std::string& line) { log.push_back(line); });
    }
    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    sim::Simulator simulator{machine, sim::Settings{}};
    Rfc2217Server server{machine, simulator, "127.0.0.1:0"};
    std::vector<std::string> log;
};

TEST(Rfc2217ServerHostile, AClientBeyondTheBoundsIsDropped) {
    const std::string commands =
        "client dropped: Telnet commands without end (more than 1000 at once or 100 a second)";
    const struct Case {
        const char* name;
        Bytes piece;          // sent again and again
        std::string dropped;  // the log line, or "" when the client is to stay
    } cases[] = {
        {"NOP without end", repeated({kIac, kNop}, 2048), commands},
        {"option changes without end",
         repeated({kIac, kWill, kOptBinary, kIac, kWont, kOptBinary}, 512), commands},
        {"requests without end, their answers unread",
         [] {
             Bytes b;
             for (int i = 0; i < 400; ++i) append_com_port(b, set_baudrate(9600));
             return b;
         }(),
         commands},
        {"a subnegotiation without end",
         [] {
             Bytes b{kIac, kSb, kOptComPort};
             const Bytes x = repeated({'x'}, 4096);
             b.insert(b.end(), x.begin(), x.end());
             return b;
         }(),
         "client dropped: a subnegotiation longer than 256 bytes"},
        // Far faster than the line (no rate set: 115200's 11,520 characters
        // a second, twice that allowed): cut off, as the loader cuts off
        // such a server, rather than served from its TCP window for ages.
        {"data faster than the line", repeated({'U'}, 65536),
         "client dropped: data faster than the line's 11520 characters a second could carry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served served;
        auto& [machine, simulator, server, log] = served;
        FloodingClient client(server.port());

        std::size_t most_backlog = 0;
        std::size_t most_output = 0;
        bool closed = false;
        pump(
            machine,
            [&] {
                closed = !client.send_some(c.piece);
                most_backlog = std::max(most_backlog, server.backlog());
                most_output = std::max(most_output, server.pending_output());
                return !log.empty() && closed;
            },
            1500 * pc::kMillisecond);
        if (c.dropped.empty()) {
            EXPECT_TRUE(log.empty()) << log.front();
            EXPECT_TRUE(server.connected());
        } else {
            EXPECT_EQ(log, std::vector<std::string>{c.dropped});
            EXPECT_TRUE(closed) << "the connection was not closed";
            EXPECT_EQ(server.sessions_ended(), 1);
        }
        EXPECT_LE(most_backlog, Rfc2217Server::kBacklogLimit + 4096);
        EXPECT_LE(most_output, Rfc2217Server::kOutputLimit + 16 * 1024);
    }
}

// A client that wrote megabytes and left does not hold the one port while
// they drain at the line's pace (hours at 9600): it is cut off, and the next
// client gets the port.
TEST(Rfc2217ServerHostile, AClientThatFloodedAndLeftFreesThePort) {
    Served served;
    auto& [machine, simulator, server, log] = served;
    {
        FloodingClient flooder(server.port());
        pump(
            machine, [&] { return server.connected(); }, 1500 * pc::kMillisecond);
        Bytes burst;
        append_com_port(burst, set_baudrate(9600));
        const Bytes data = repeated({'U'}, 64 * 1024);
        burst.insert(burst.end(), data.begin(), data.end());
        // As much as the sockets take, at once; then it is gone, in good
        // order (it read what it was sent: no reset).
        for (int i = 0; i < 64; ++i) flooder.send_some(i == 0 ? burst : data);
        flooder.read_all();
    }
    pump(
        machine, [&] { return !server.connected(); }, 1500 * pc::kMillisecond);
    EXPECT_FALSE(server.connected());
    EXPECT_EQ(log, std::vector<std::string>{
                       "client dropped: data faster than the line's 960 characters a second "
                       "could carry"});

    FloodingClient next(server.port());
    pump(
        machine, [&] { return server.connected(); }, 1500 * pc::kMillisecond);
    EXPECT_TRUE(server.connected());
}

// One port, one client: a connection that comes while it is in use is told
// why it is closed.
TEST(Rfc2217ServerHostile, AClientWhileThePortIsInUseIsToldItIsBusy) {
    Served served;
    auto& [machine, simulator, server, log] = served;
    FloodingClient first(server.port());
    pump(
        machine, [&] { return server.connected(); }, 1500 * pc::kMillisecond);
    ASSERT_TRUE(server.connected());

    FloodingClient second(server.port());
    second.send_some(Bytes{kIac, kWill, kOptComPort});  // what a client says first
    std::string told;
    pump(
        machine,
        [&] {
            told += second.read_all();
            return told.size() >= std::string(Rfc2217Server::kBusyMessage).size();
        },
        1500 * pc::kMillisecond);
    EXPECT_EQ(told, Rfc2217Server::kBusyMessage);
    EXPECT_TRUE(server.connected()) << "the first client keeps the port";
    EXPECT_EQ(server.sessions_ended(), 0);
}

// The client's WILL BINARY (the answer to the server's DO) and binary data
// in one piece: the NUL after the CR is data, and reaches the receiver.
TEST(Rfc2217ServerHostile, BinaryAgreedWithinAReadRulesTheBytesAfterIt) {
    Served served;
    auto& [machine, simulator, server, log] = served;
    FloodingClient client(server.port());
    ASSERT_TRUE(pump(machine, [&] { return server.connected(); }));
    ASSERT_TRUE(client.send_some({kIac, kWill, kOptBinary, '\r', 0}));
    pump(
        machine, [&] { return simulator.characters_from_pc() >= 2; }, 200 * pc::kMillisecond);
    EXPECT_EQ(simulator.characters_from_pc(), 2u);
}

// A client gone with bytes and a rate change still on their way to the
// receiver: they go with it. The port keeps the rate the receiver's line
// has, so the next client's request for the other rate is carried out, and
// the next client's bytes are not held behind the ones that went.
TEST(Rfc2217ServerHostile, WhatAGoneClientLeftOnTheWayGoesWithIt) {
    Served served;
    auto& [machine, simulator, server, log] = served;
    {
        FloodingClient first(server.port());
        ASSERT_TRUE(pump(machine, [&] { return server.connected(); }));
        Bytes piece = repeated({'U'}, 200);  // 208 ms at 9600
        append_com_port(piece, set_baudrate(300));
        ASSERT_TRUE(first.send_some(piece));
        ASSERT_TRUE(pump(machine, [&] { return simulator.characters_from_pc() > 0; }));
    }
    ASSERT_TRUE(pump(machine, [&] { return server.sessions_ended() == 1; }));
    const std::uint64_t before = simulator.characters_from_pc();
    EXPECT_LT(before, 200u);
    EXPECT_EQ(server.state().settings.baud, 9600u);
    EXPECT_EQ(simulator.pc_settings().baud, 9600u);

    FloodingClient next(server.port());
    ASSERT_TRUE(pump(machine, [&] { return server.connected(); }));
    Bytes piece;
    append_com_port(piece, set_baudrate(300));
    piece.push_back('x');
    ASSERT_TRUE(next.send_some(piece));
    // One character at 300 baud takes 33 ms.
    EXPECT_TRUE(pump(
        machine, [&] { return simulator.characters_from_pc() > before; }, 100 * pc::kMillisecond));
    EXPECT_EQ(simulator.pc_settings().baud, 300u);
    EXPECT_TRUE(log.empty()) << log.front();
}

}  // namespace
}  // namespace host
