// kxsim's RFC 2217 server with the simulated receiver behind it, against the
// loader's own client line, on 127.0.0.1 at a free port. The server's
// machine runs in a thread of its own; its simulator is looked at only once
// that thread has ended.
#include "host/net/rfc2217_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "host/net/rfc2217_line.h"
#include "sim/sentence.h"
#include "sim/settings.h"
#include "support/pump.h"

namespace host {
namespace {

using kxtest::pump;

sim::Settings settings_of(const std::string& text) {
    sim::Settings s;
    EXPECT_EQ(sim::parse_settings(text, s), "");
    return s;
}

class SimServer {
  public:
    explicit SimServer(const std::string& settings)
        : simulator(machine, settings_of(settings)),
          server(machine, simulator, "127.0.0.1:0"),
          thread_([this] {
              while (!stop_) machine.run_until(machine.now() + 2 * pc::kMillisecond);
              const pc::Nanos hang = machine.now() + 10 * pc::kSecond;
              while (!settled_() && machine.now() < hang)
                  machine.run_until(machine.now() + 2 * pc::kMillisecond);
          }) {}
    ~SimServer() { finish(); }
    // Ends the server's thread once `settled` holds there (say, once the
    // server has seen the client's close, which takes its own time).
    void finish(std::function<bool()> settled = [] { return true; }) {
        if (!thread_.joinable()) return;
        settled_ = std::move(settled);
        stop_ = true;
        thread_.join();
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(server.port()); }

    // At most 2 ms ahead of the host, as kxsim's.
    pc::Machine machine{
        pc::Machine::Options{.clock = pc::ClockKind::real, .real_lead = 2 * pc::kMillisecond}};
    sim::Simulator simulator;
    Rfc2217Server server;

  private:
    std::function<bool()> settled_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Receiver : pc::LineReceiver {
    std::string got;
    bool can_receive() const override { return true; }
    void receive(std::uint8_t b) override { got.push_back(static_cast<char>(b)); }
};

pc::LineSettings at(std::uint32_t baud) {
    return pc::LineSettings{.baud = baud, .divisor = static_cast<std::uint16_t>(115200 / baud)};
}

class Rfc2217ServerTest : public ::testing::Test {
  protected:
    void connect(SimServer& sim) {
        line = Rfc2217Line::open(machine, sim.url());
        line->attach(&rx);
    }
    void send(const std::string& text) {
        for (char c : text) line->transmit(static_cast<std::uint8_t>(c));
    }
    void lines(bool dtr, bool rts, bool brk) {
        line->set_modem_lines({dtr, rts});
        line->set_break(brk);
    }
    bool got(const std::string& text, pc::Nanos limit = 10 * pc::kSecond) {
        return pump(
            machine, [&] { return rx.got.find(text) != std::string::npos; }, limit);
    }

    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    Receiver rx;
    std::unique_ptr<Rfc2217Line> line;
    const std::string prt = sim::frame_sentence("$PQNDQ,PRT");
};

// Rates and lines reach the simulator where the client made them in the
// stream, and the adapter sees its line-signal pattern across the network.
TEST_F(Rfc2217ServerTest, RatesAndLinesKeepTheirPlaceAndThePatternCrosses) {
    SimServer sim("port=B,baud=9600,ir_answer=FF");  // an answer to be escaped
    connect(sim);
    EXPECT_TRUE(line->has_modem_lines());
    EXPECT_TRUE(line->has_break());

    line->set_settings(at(9600));
    lines(true, true, false);
    send(prt);
    // Changed right behind the sentence and back: its bytes still go at 9600.
    line->set_settings(at(19200));
    line->set_settings(at(9600));
    ASSERT_TRUE(got("$PQNDR,PRT,B,5*")) << rx.got;
    EXPECT_EQ(line->server_baud(), 9600u);

    // Sent at 19200 between two changes: lost or garbled on the way.
    rx.got.clear();
    line->set_settings(at(19200));
    send(prt);
    line->set_settings(at(9600));
    EXPECT_FALSE(got("$PQNDR,PRT", 400 * pc::kMillisecond)) << rx.got;

    // T1, break with RTS off, T1 again, DTR off; then F0 at 9600.
    rx.got.clear();
    lines(true, true, false);
    lines(true, false, true);
    lines(true, true, false);
    lines(false, true, false);
    line->transmit(0xF0);
    ASSERT_TRUE(got("\xFF")) << "no handshake answer";
    pump(
        machine, [] { return false; }, 50 * pc::kMillisecond);
    EXPECT_EQ(rx.got, "\xFF");  // one byte: the doubled IAC undone

    line.reset();
    sim.finish([&] { return sim.server.sessions_ended() == 1; });
    EXPECT_EQ(sim.server.sessions_ended(), 1);
    EXPECT_FALSE(sim.server.connected());
    EXPECT_EQ(sim.server.state().lines, pc::ModemLines{});  // the port closed: lines off
    EXPECT_GT(sim.simulator.characters_lost() + sim.simulator.characters_garbled(), 0u);
    const auto& t = sim.simulator.transcript();
    EXPECT_EQ(std::count_if(t.begin(), t.end(),
                            [](const sim::TranscriptEntry& e) {
                                return e.direction == sim::Direction::to_receiver &&
                                       e.kind == sim::SentenceKind::prt_query &&
                                       e.status == sim::FrameStatus::ok;
                            }),
              1);
}

// Bytes to the receiver take their wire time at the rate set; a second
// client is served once the first has gone.
TEST_F(Rfc2217ServerTest, PacesAsOnAWireAndServesTheNextClient) {
    SimServer sim("port=A,baud=9600");
    connect(sim);
    line->set_settings(at(9600));
    const pc::Nanos start = machine.now();
    send(prt);
    ASSERT_TRUE(got("$PQNDR,PRT,A,5*"));
    // 17 characters out and 21 back at 9600 are near 40 ms on a wire.
    EXPECT_GE(machine.now() - start, 35 * pc::kMillisecond);
    line.reset();

    rx.got.clear();
    connect(sim);
    line->set_settings(at(9600));
    send(prt);
    EXPECT_TRUE(got("$PQNDR,PRT,A,5*"));
    line.reset();
    sim.finish([&] { return sim.server.sessions_ended() == 2; });
    EXPECT_EQ(sim.server.sessions_ended(), 2);
}

TEST(Rfc2217ServerAddress, BadOrUnboundAddressesAreRefused) {
    pc::Machine machine{pc::Machine::Options{.clock = pc::ClockKind::real}};
    sim::Simulator simulator(machine, sim::Settings{});
    for (const char* address : {"127.0.0.1", "127.0.0.1:70000", ":7000", "[::1:7000"}) {
        try {
            Rfc2217Server server(machine, simulator, address);
            ADD_FAILURE() << address << " accepted";
        } catch (const DeviceFailure& e) {
            EXPECT_NE(std::string(e.what()).find("not an address to listen on"), std::string::npos)
                << e.what();
        }
    }
    // An address of no interface of this machine (TEST-NET-1).
    try {
        Rfc2217Server server(machine, simulator, "192.0.2.1:7000");
        ADD_FAILURE() << "bound 192.0.2.1";
    } catch (const DeviceFailure& e) {
        EXPECT_NE(std::string(e.what()).find("192.0.2.1:7000: cannot listen: "), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace host
