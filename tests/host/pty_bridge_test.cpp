// The simulator on a pty master: the test plays the loader on the slave,
// setting its rate with tcsetattr and sending sentences, on a real-clock
// machine.
#include "host/serial/pty_bridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/sentence.h"

namespace {

using host::PtyBridge;
using host::PtyMaster;

sim::Settings pty_settings(std::uint32_t baud = 9600) {
    sim::Settings s;
    s.pty = true;
    s.baud[0] = baud;
    return s;  // port A, application
}

// Writes PRT queries on fd, reading nothing, for `duration` of the
// machine's running: the far end of a flood that does not read what it is
// sent. As fast as fd takes them (per_second 0), or evenly at per_second
// bytes a second. Returns the bytes written.
std::size_t flood_with_queries(pc::Machine& machine, int fd, pc::Nanos duration,
                               std::size_t per_second, const std::function<void()>& each_turn) {
    const std::string query = sim::frame_sentence("$PQNDQ,PRT");
    std::string queries;
    while (queries.size() + query.size() <= 4096) queries += query;
    std::size_t written = 0;
    const pc::Nanos start = machine.now();
    while (machine.now() < start + duration) {
        const std::size_t at = written % queries.size();
        std::size_t count = queries.size() - at;
        if (per_second != 0) {
            const auto allowed =
                static_cast<std::size_t>(static_cast<double>(per_second) *
                                         static_cast<double>(machine.now() - start) / pc::kSecond);
            count = std::min(count, allowed > written ? allowed - written : 0);
        }
        const ssize_t n = count > 0 ? ::write(fd, queries.data() + at, count) : 0;
        if (n > 0) written += static_cast<std::size_t>(n);
        machine.run_until(machine.now() + pc::kMillisecond);
        each_turn();
    }
    return written;
}

bool has_line(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

class PtyBridgeTest : public ::testing::Test {
  protected:
    explicit PtyBridgeTest(std::uint32_t receiver_baud = 9600)
        : machine(pc::Machine::Options{pc::ClockKind::real}),
          pty(PtyMaster::create()),
          simulator(machine, pty_settings(receiver_baud)),
          bridge(machine, simulator, pty.fd()) {
        open_slave();
    }
    ~PtyBridgeTest() override { close_slave(); }

    void open_slave() { slave = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    void close_slave() {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }

    void set_slave(speed_t speed, tcflag_t cflag_on = 0, tcflag_t lflag_off = 0) {
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        t.c_cflag = (t.c_cflag & ~CSTOPB) | cflag_on;
        t.c_lflag &= ~lflag_off;
        ASSERT_EQ(tcsetattr(slave, TCSADRAIN, &t), 0);
    }

    // Runs the machine, reading what reaches the slave, until done() or
    // `limit` has passed (by default a bound on a hang, not a figure).
    bool run_until(const std::function<bool()>& done, pc::Nanos limit = 10 * pc::kSecond) {
        const pc::Nanos end = machine.now() + limit;
        while (!done()) {
            if (machine.now() >= end) return false;
            machine.run_until(machine.now() + 2 * pc::kMillisecond);
            char buffer[256];
            ssize_t n;
            while (slave >= 0 && (n = ::read(slave, buffer, sizeof buffer)) > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
                received_at.insert(received_at.end(), static_cast<std::size_t>(n),
                                   machine.host_now());
            }
        }
        return true;
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(::write(slave, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    pc::Machine machine;
    PtyMaster pty;
    sim::Simulator simulator;
    PtyBridge bridge;
    int slave = -1;
    std::string received;
    std::vector<pc::Nanos> received_at;  // the host's time (machine scale) each was read
};

TEST_F(PtyBridgeTest, SimulatorFollowsEverySettingTheSlaveMakes) {
    ASSERT_GE(slave, 0);
    struct Case {
        speed_t speed;
        tcflag_t cflag;
        std::uint32_t baud;
        std::uint8_t stop_bits;
    };
    const Case cases[] = {{B115200, 0, 115200, 1},
                          {B2400, CSTOPB, 2400, 2},
                          {B57600, 0, 57600, 1},
                          {B9600, 0, 9600, 1}};
    for (const Case& c : cases) {
        set_slave(c.speed, c.cflag);
        EXPECT_TRUE(run_until([&] {
            return simulator.pc_settings().baud == c.baud &&
                   simulator.pc_settings().stop_bits == c.stop_bits;
        })) << c.baud;
        EXPECT_EQ(simulator.pc_settings().divisor, 115200 / c.baud);
    }

    // A far end that clears EXTPROC is still followed, and EXTPROC comes back.
    set_slave(B38400, 0, EXTPROC);
    EXPECT_TRUE(run_until([&] { return simulator.pc_settings().baud == 38400; }));
    set_slave(B19200);
    EXPECT_TRUE(run_until([&] { return simulator.pc_settings().baud == 19200; }));
    termios t{};
    ASSERT_EQ(tcgetattr(pty.fd(), &t), 0);
    EXPECT_TRUE(t.c_lflag & EXTPROC);
}

// A sentence written in one burst reaches the simulator paced at 9600 and
// its reply comes back on the slave. On a busy host the machine may run an
// arrival late, never early: its last byte is at least the sentence's wire
// time after the write, and of a few sentences the quickest spans about that
// time from its first byte to its last.
TEST_F(PtyBridgeTest, SentenceGoesPacedAndItsReplyComesBack) {
    ASSERT_GE(slave, 0);
    set_slave(B9600);
    ASSERT_TRUE(run_until([&] { return simulator.pc_settings().baud == 9600; }));
    const std::string prt = sim::frame_sentence("$PQNDQ,PRT");
    const std::string reply = sim::frame_sentence("$PQNDR,PRT,A,5");
    const pc::Nanos character = 10 * pc::kSecond / 9600;
    const pc::Nanos wire = static_cast<pc::Nanos>(prt.size() - 1) * character;
    pc::Nanos quickest = INT64_MAX;
    for (int attempt = 0; attempt < 5 && quickest >= wire + 20 * pc::kMillisecond; ++attempt) {
        received.clear();
        simulator.clear_transcript();
        const pc::Nanos written = machine.now();
        send(prt);
        ASSERT_TRUE(run_until([&] { return received.size() >= reply.size(); }));
        EXPECT_EQ(received, reply);

        const sim::TranscriptEntry* heard = nullptr;
        for (const auto& e : simulator.transcript()) {
            if (e.direction == sim::Direction::to_receiver) heard = &e;
        }
        ASSERT_NE(heard, nullptr);
        EXPECT_GE(heard->end - written, wire + character);
        quickest = std::min(quickest, heard->end - heard->start);
    }
    EXPECT_LT(quickest, wire + 20 * pc::kMillisecond);
}

// The machine runs ahead of the host's clock (real_lead, 10 ms here), and
// the simulator hands the bridge a reply's bytes that early; none reaches
// the slave before its time on the wire.
TEST_F(PtyBridgeTest, NoByteReachesTheSlaveBeforeItsTimeOnTheWire) {
    ASSERT_GE(slave, 0);
    ASSERT_GE(machine.options().real_lead, 10 * pc::kMillisecond);
    set_slave(B9600);
    ASSERT_TRUE(run_until([&] { return simulator.pc_settings().baud == 9600; }));
    const std::string reply = sim::frame_sentence("$PQNDR,PRT,A,5");
    for (int i = 0; i < 5; ++i) {
        received.clear();
        received_at.clear();
        simulator.clear_transcript();
        send(sim::frame_sentence("$PQNDQ,PRT"));
        ASSERT_TRUE(run_until([&] { return received.size() >= reply.size(); }));
        ASSERT_EQ(received, reply);
        const sim::TranscriptEntry* answer = nullptr;
        for (const auto& e : simulator.transcript()) {
            if (e.direction == sim::Direction::to_pc) answer = &e;
        }
        ASSERT_NE(answer, nullptr);
        for (std::size_t b = 0; b < reply.size(); ++b) {
            const pc::Nanos due =
                answer->start + static_cast<pc::Nanos>(b + 1) * 10 * pc::kSecond / 9600;
            EXPECT_GE(received_at[b], due) << "byte " << b;
        }
    }
}

TEST_F(PtyBridgeTest, AtARateTheAdapterIsNotAtNothingIsUnderstood) {
    ASSERT_GE(slave, 0);
    set_slave(B19200);
    ASSERT_TRUE(run_until([&] { return simulator.pc_settings().baud == 19200; }));
    const std::string prt = sim::frame_sentence("$PQNDQ,PRT");
    send(prt);
    EXPECT_TRUE(run_until([&] {
        return simulator.characters_lost() + simulator.characters_garbled() == prt.size();
    }));
    run_until([] { return false; }, 100 * pc::kMillisecond);
    EXPECT_EQ(received.find("$PQNDR,PRT"), std::string::npos);
}

TEST_F(PtyBridgeTest, SlaveClosedIsAHangUpUntilItIsOpenedAgain) {
    ASSERT_GE(slave, 0);
    close_slave();
    EXPECT_TRUE(run_until([&] { return bridge.hung_up(); }));
    open_slave();
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(run_until([&] { return !bridge.hung_up(); }));

    set_slave(B9600);
    send(sim::frame_sentence("$PQNDQ,PRT"));
    const std::string reply = sim::frame_sentence("$PQNDR,PRT,A,5");
    EXPECT_TRUE(run_until([&] { return received.size() >= reply.size(); }));
    EXPECT_EQ(received, reply);
}

// A receiver at 115200, for what takes long at 9600.
class FastPtyBridgeTest : public PtyBridgeTest {
  protected:
    FastPtyBridgeTest() : PtyBridgeTest(115200) {}
};

// A far end that writes without end, far faster than the line: the bridge
// keeps no more than a burst of it (the rest is dropped, as a UART would
// lose it, and told, and kept out of the I/O log), and a sentence after the
// flood is answered at once, not behind the flood.
TEST_F(FastPtyBridgeTest, AFloodIsDroppedBeyondWhatTheLineCarries) {
    ASSERT_GE(slave, 0);
    set_slave(B115200);
    ASSERT_TRUE(run_until([&] { return simulator.pc_settings().baud == 115200; }));
    std::vector<std::string> log;
    bridge.set_log([&](const std::string& line) { log.push_back(line); });
    std::size_t observed = 0;
    bridge.set_io_observer([&](char direction, const std::uint8_t*, std::size_t count, pc::Nanos) {
        if (direction == 'R') observed += count;
    });

    const std::string flood(4096, 'x');
    std::size_t written = 0;
    std::size_t most_backlog = 0;
    const pc::Nanos end = machine.now() + pc::kSecond;
    while (machine.now() < end) {
        const ssize_t n = ::write(slave, flood.data(), flood.size());
        if (n > 0) written += static_cast<std::size_t>(n);
        machine.run_until(machine.now() + pc::kMillisecond);
        most_backlog = std::max(most_backlog, bridge.backlog());
    }
    // The line carries 11,520 characters a second, after a burst of 4096.
    EXPECT_GT(written, 200u * 1024) << "no flood";
    EXPECT_LE(most_backlog, static_cast<std::size_t>(PtyBridge::kLineBurst) + 2 * 11520);
    EXPECT_GT(bridge.dropped(), written / 2);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(),
              "pty: the far end writes faster than the line carries (11520 characters a second): "
              "dropping what is too much");

    // What was kept goes on at the line's pace: a sentence after the flood
    // (once the writer has stopped and the line has room again) is heard
    // within the time the kept burst takes on the wire.
    run_until([] { return false; }, 100 * pc::kMillisecond);
    EXPECT_EQ(observed, written - bridge.dropped());
    const pc::Nanos sent = machine.now();
    send(sim::frame_sentence("$PQNDQ,PRT"));
    const std::string reply = sim::frame_sentence("$PQNDR,PRT,A,9");  // 115200
    ASSERT_TRUE(run_until([&] { return received.find(reply) != std::string::npos; }))
        << simulator.transcript_text().substr(0, 2000);
    EXPECT_LT(machine.now() - sent, 2 * pc::kSecond);
    // Told twice for the whole flood: when it began, and what it cost once
    // it was over.
    ASSERT_TRUE(run_until([&] { return log.size() >= 2; }, 3 * pc::kSecond));
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(log.back(), "pty: " + std::to_string(bridge.dropped()) +
                              " bytes dropped, more than the line carries");
}

// A far end that sends queries and reads none of the answers: what it is
// not reading is dropped once the bridge's output is full, so neither the
// bridge nor the simulator piles it up, and once it reads again a query is
// answered at once.
TEST_F(FastPtyBridgeTest, AFarEndThatDoesNotReadLosesWhatItIsSent) {
    ASSERT_GE(slave, 0);
    set_slave(B115200);
    ASSERT_TRUE(run_until([&] { return simulator.pc_settings().baud == 115200; }));
    std::vector<std::string> log;
    bridge.set_log([&](const std::string& line) { log.push_back(line); });

    std::size_t most_waiting = 0;
    // Just within what the line carries, so that the queries arrive whole:
    // 64 KB of output and the pty's own buffer fill in about 8 s.
    flood_with_queries(machine, slave, 10 * pc::kSecond, 11000,
                       [&] { most_waiting = std::max(most_waiting, simulator.waiting_for_pc()); });
    EXPECT_GT(bridge.unread(), 0u);
    EXPECT_LE(most_waiting, 4096u);
    EXPECT_TRUE(has_line(log, "pty: the far end does not read what the line sends: dropping it"))
        << log.size();

    run_until([] { return false; }, 200 * pc::kMillisecond);
    tcflush(slave, TCIFLUSH);
    run_until([] { return false; }, 200 * pc::kMillisecond);  // what the bridge still had
    received.clear();
    const pc::Nanos sent = machine.now();
    send(sim::frame_sentence("$PQNDQ,PRT"));
    const std::string reply = sim::frame_sentence("$PQNDR,PRT,A,9");
    EXPECT_TRUE(run_until([&] { return received.find(reply) != std::string::npos; }));
    EXPECT_LT(machine.now() - sent, 2 * pc::kSecond);
    bridge.set_log({});  // the log goes before the bridge
}

}  // namespace

// On a device (here a pty slave; the test is the PC on the master) kxsim
// answers the handshake and follows the adapter to its new rate.
TEST(DeviceBridge, AnswersTheHandshakeAndFollowsTheAdaptersRate) {
    pc::Machine machine(pc::Machine::Options{pc::ClockKind::real});
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    sim::Simulator simulator(machine, pty_settings());
    {
        host::DeviceBridge bridge(machine, simulator, ptsname(master));
        auto master_speed = [&] {
            termios t{};
            EXPECT_EQ(tcgetattr(master, &t), 0);
            return cfgetospeed(&t);
        };
        EXPECT_EQ(master_speed(), speed_t{B9600});

        std::string received;
        auto run_until = [&](const std::function<bool()>& done) {
            const pc::Nanos end = machine.now() + 10 * pc::kSecond;  // only a hang takes it
            while (!done() && machine.now() < end) {
                machine.run_until(machine.now() + 2 * pc::kMillisecond);
                char buffer[64];
                ssize_t n;
                while ((n = ::read(master, buffer, sizeof buffer)) > 0) {
                    received.append(buffer, static_cast<std::size_t>(n));
                }
            }
            return done();
        };
        const unsigned char handshake = 0xF0;
        ASSERT_EQ(::write(master, &handshake, 1), 1);
        EXPECT_TRUE(run_until([&] { return !received.empty(); }));
        EXPECT_EQ(received, "\xF4");

        const unsigned char command[] = {0x36, 0x64, 0x42, 0x12, 0x58, 0xA6, 0x73, 0xE5,
                                         0x66, 0x35, 0x86, 0x51, 0x81, 0x90, 0x11};
        ASSERT_EQ(::write(master, command, sizeof command), static_cast<ssize_t>(sizeof command));
        EXPECT_TRUE(run_until([&] { return bridge.rate() == 115200; }));
        EXPECT_EQ(simulator.pc_settings().baud, 115200u);
        EXPECT_TRUE(run_until([&] { return master_speed() == speed_t{B115200}; }));
    }
    ::close(master);
}

// What stands in for a device (a pty slave here; the test is the far end on
// the master) is held to the line's bounds as a pty is: a far end writing
// queries at memory speed and reading none of the answers has what the line
// could not carry dropped, and what it does not read, and neither the bridge
// nor the simulator keeps more than a burst of either.
TEST(DeviceBridge, AFloodingFarEndIsHeldToTheLine) {
    pc::Machine machine(pc::Machine::Options{pc::ClockKind::real});
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    sim::Simulator simulator(machine, pty_settings(115200));
    std::vector<std::string> log;
    {
        host::DeviceBridge bridge(machine, simulator, ptsname(master));
        bridge.set_log([&](const std::string& line) { log.push_back(line); });
        std::size_t most_backlog = 0;
        std::size_t most_waiting = 0;
        std::size_t most_output = 0;
        const auto watch = [&] {
            most_backlog = std::max(most_backlog, bridge.backlog());
            most_waiting = std::max(most_waiting, simulator.waiting_for_pc());
            most_output = std::max(most_output, bridge.pending_output());
        };
        // At memory speed, then just within the line's rate, so that the
        // queries arrive whole and their answers fill the device.
        const std::size_t written = flood_with_queries(machine, master, pc::kSecond, 0, watch);
        EXPECT_GT(written, 256u * 1024) << "no flood";
        EXPECT_GT(bridge.dropped(), written / 2);
        flood_with_queries(machine, master, 4 * pc::kSecond, 11000, watch);
        EXPECT_LE(most_backlog, static_cast<std::size_t>(host::DeviceBridge::kLineBurst));
        EXPECT_GT(bridge.unread(), 0u);
        EXPECT_LE(most_output, host::DeviceBridge::kOutputLimit);
        EXPECT_LE(most_waiting, 4096u);
        EXPECT_TRUE(has_line(log,
                             "device: the far end writes faster than the line carries (11520 "
                             "characters a second): dropping what is too much"));
        EXPECT_TRUE(
            has_line(log, "device: the far end does not read what the line sends: dropping it"));

        // Read again, the far end gets its answer at once.
        std::string received;
        auto run_reading = [&](pc::Nanos limit, const std::function<bool()>& done) {
            const pc::Nanos end = machine.now() + limit;
            while (!done() && machine.now() < end) {
                machine.run_until(machine.now() + 2 * pc::kMillisecond);
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(master, buffer, sizeof buffer)) > 0)
                    received.append(buffer, static_cast<std::size_t>(n));
            }
            return done();
        };
        run_reading(500 * pc::kMillisecond, [] { return false; });
        received.clear();
        const std::string prt = sim::frame_sentence("$PQNDQ,PRT");
        const pc::Nanos sent = machine.now();
        ASSERT_EQ(::write(master, prt.data(), prt.size()), static_cast<ssize_t>(prt.size()));
        const std::string reply = sim::frame_sentence("$PQNDR,PRT,A,9");
        ASSERT_TRUE(run_reading(10 * pc::kSecond,
                                [&] { return received.find(reply) != std::string::npos; }));
        EXPECT_LT(machine.now() - sent, 2 * pc::kSecond);
    }
    ::close(master);
}
