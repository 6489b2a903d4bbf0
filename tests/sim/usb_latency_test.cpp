// The PC's USB adapter (latency_ms): what the receiver sends waits in its
// buffer from the first byte of a batch until the latency is out, or until a
// USB packet's worth (62 bytes) waits; then the batch goes to the PC at once.
#include <gtest/gtest.h>

#include "fake_pc.h"
#include "sim/simulator.h"

namespace sim_test {
namespace {

struct Rig {
    explicit Rig(const std::string& settings) : sim(m, make(settings)), pc(m, sim) {
        pc.set_baud(115200);
    }
    static sim::Settings make(const std::string& text) {
        sim::Settings s;
        EXPECT_EQ(sim::parse_settings(text, s), "");
        return s;
    }
    // When each byte towards the PC arrived at the end of the wire, from
    // the transcript's replies: a byte every 10 bits from the reply's start.
    std::vector<Nanos> wire_arrivals() const {
        std::vector<Nanos> out;
        for (const auto& e : sim.transcript()) {
            if (e.direction != sim::Direction::to_pc) continue;
            for (std::size_t i = 0; i < e.bytes.size(); ++i)
                out.push_back(e.start + static_cast<Nanos>(i + 1) * 10 * kSecond / 115200);
        }
        return out;
    }
    std::vector<Nanos> received_times() const {
        std::vector<Nanos> out;
        for (const auto& r : pc.received) out.push_back(r.time);
        return out;
    }
    pc::Machine m;
    sim::Simulator sim;
    FakePc pc;
};

const std::string kBoot = "mode=boot,baud=115200";

// One PRT reply (21 bytes, 1.8 ms on the wire) at each latency: none, one
// shorter than the reply (two batches), one longer (a single batch).
TEST(UsbLatency, AReplyWaitsForTheLatencyFromTheFirstByteOfEachBatch) {
    const Nanos ms = kMillisecond;
    for (const int latency : {0, 1, 16}) {
        SCOPED_TRACE(latency);
        Rig r(kBoot + ",latency_ms=" + std::to_string(latency));
        ASSERT_EQ(r.pc.ask_text("$PQNDQ,PRT"), "PRT,A,9");
        const std::vector<Nanos> wire = r.wire_arrivals();
        const std::vector<Nanos> got = r.received_times();
        ASSERT_EQ(wire.size(), 21u);
        ASSERT_EQ(got.size(), wire.size());
        std::vector<Nanos> want = wire;
        if (latency == 1) {
            // Bytes 1 to 12 have come 1 ms after the first; byte 13 opens
            // the second batch.
            ASSERT_LT(wire[11], wire[0] + ms);
            ASSERT_GT(wire[12], wire[0] + ms);
            for (std::size_t i = 0; i < wire.size(); ++i)
                want[i] = (i < 12 ? wire[0] : wire[12]) + ms;
        } else if (latency == 16) {
            for (Nanos& t : want) t = wire[0] + 16 * ms;
        }
        EXPECT_EQ(got, want);
    }
}

// Replies back to back: the 62nd byte sends the first packet at once, the
// 63rd opens the next batch, which waits its latency out.
TEST(UsbLatency, APacketsWorthGoesAtOnce) {
    Rig r(kBoot + ",latency_ms=16");
    const std::string prt = sim::frame_sentence("$PQNDQ,PRT");
    r.pc.send(prt + prt + prt + prt);
    r.pc.wait(100 * kMillisecond);
    const std::vector<Nanos> wire = r.wire_arrivals();
    const std::vector<Nanos> got = r.received_times();
    ASSERT_EQ(wire.size(), 84u);
    ASSERT_EQ(got.size(), wire.size());
    ASSERT_LT(wire[61], wire[0] + 16 * kMillisecond);
    for (std::size_t i = 0; i < wire.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i], i < 62 ? wire[61] : wire[62] + 16 * kMillisecond);
    }
}

// The held bytes go to a PC that is slow to take them in order, none lost;
// the adapter's own handshake answer is held the same way.
TEST(UsbLatency, HeldBytesWaitForTheUartAndKeepTheirOrder) {
    Rig r("latency_ms=16");
    r.pc.hold = true;
    r.pc.set_baud(9600);
    r.pc.send_sentence("$PQNDQ,PRT");
    r.pc.wait(100 * kMillisecond);
    EXPECT_TRUE(r.pc.received.empty());
    r.pc.hold = false;
    r.sim.receiver_ready();
    EXPECT_EQ(FakePc::text_of(r.pc.reply(kSecond)), "PRT,A,5");
    EXPECT_EQ(r.pc.change_rate(9600), 0xF4);
    EXPECT_EQ(FakePc::text_of(r.pc.ask("$PQNDQ,PRT")), "PRT,A,5");
}

}  // namespace
}  // namespace sim_test
