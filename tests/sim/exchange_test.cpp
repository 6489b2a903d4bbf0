// The exchange a load makes, from the application at its rate to a completed
// load at 115200, against the simulator on the simulated clock.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_pc.h"
#include "sim/simulator.h"

namespace sim_test {
namespace {

using sim::SentenceKind;

// Plays a whole load through FakePc and the simulator, checking replies, rates, flash and
// transcript on the way, then plays it again and demands the same transcript. run_load() does the
// work with a new machine each time and hands back the flash through its pointer. s2_record() lays
// out the address as bits 16-23, zero, bits 0-7, bits 8-15: 0x010018 becomes 01 00 18 00. Order
// matters: the receiver's port changes rate before the adapter does, and START_LOAD comes before
// the records.
std::vector<std::uint8_t> s2_record(std::uint32_t address, std::vector<std::uint8_t> data) {
    if (data.size() % 2) data.push_back(0xFF);  // the pad after an odd S2 line
    data.insert(data.begin(),
                {static_cast<std::uint8_t>(address >> 16), 0, static_cast<std::uint8_t>(address),
                 static_cast<std::uint8_t>(address >> 8)});
    return data;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so do
// not compile in a function that returns a string.
std::string run_load(std::vector<sim::Flash::Segment>* flash) {
    sim::Settings settings;
    // The boot loader comes up at 38400 whatever FSH asks, so the PC must
    // move it with SPD and then move the adapter.
    EXPECT_EQ(sim::parse_settings("port=B,baud=38400,boot_baud=38400,erase_ms=2500,chksum_ms=4000",
                                  settings),
              "");
    pc::Machine m;
    sim::Simulator sim(m, settings);
    FakePc pc(m, sim);
    pc.set_baud(38400);

    // The limit counts from the moment the request's last character has left, since ask_text()
    // sends before it waits.
    auto expect = [&](const std::string& body, const std::string& reply, int ticks) {
        SCOPED_TRACE(body);
        EXPECT_EQ(pc.ask_text(body, pc::tick_time(ticks)), reply) << sim.transcript_text();
    };
    expect("$PQNDQ,PRT", "PRT,B,7", 91);
    const auto rid = pc.ask("$PQNDQ,RID", pc::tick_time(181));
    EXPECT_TRUE(rid && rid->sentence.fields.size() >= 2);
    if (rid) {
        // In "RID,KXR-1,0207,SN0001" the version follows "RID," (4 characters) and "KXR-1," (6),
        // so it starts at offset 10.
        EXPECT_EQ(FakePc::text_of(rid).substr(4 + 6, 4), "0207");  // data characters 7-10
    }
    expect("$PQNDS,REC,S", "ACK", 18);
    pc.send_sentence("$PQNDS,FSH,1,9");
    pc.wait(600 * kMillisecond);
    EXPECT_EQ(sim.program(), sim::Program::boot_loader);
    expect("$PQNDQ,PRT", "PRT,B,7", 91);
    // Has to go out while the PC and the adapter are still at 38400; change_rate() then moves the
    // adapter and, last, the PC.
    pc.send_sentence("$PQNDS,SPD,B,9");
    pc.wait(500 * kMillisecond);
    EXPECT_EQ(sim.port_baud(1), 115200u);
    EXPECT_EQ(pc.change_rate(115200), 0xF4);
    EXPECT_EQ(sim.adapter_baud(), 115200u);
    expect("$PQNDQ,PRT", "PRT,B,9", 91);
    expect("$PQNDQ,RID", "HV_LDR", 181);
    expect("$PQNDHV,START_LOAD", "READY", 181);

    const std::vector<std::uint8_t> a(16, 0x11), b = {'*', '\r', '\n', '$', 0, 1, 2, 3},
                                                 c = {0xAA, 0xBB, 0xCC};
    for (const auto& rec :
         {s2_record(0x010000, a), s2_record(0x010010, b), s2_record(0x010018, c)}) {
        expect(record_body(rec), "ACK", 181);
    }
    expect("$PQNDS,CHKSUM", "ACK", 181);
    // Erased flash of 2^24 FF bytes sums to 0 in 16 bits, so a written byte counts as its
    // difference from FF. Here that is -3808 - 1933 - 204 = -5945, or E8C7 after the mask.
    unsigned sum = 0;
    for (const auto* d : {&a, &b, &c}) {
        for (auto byte : *d) sum += byte - 0xFFu;
    }
    char chksum[32];
    std::snprintf(chksum, sizeof chksum, "CHKSUM,%04X", sum & 0xFFFF);  // the pad is 0xFF: adds 0
    expect("$PQNDQ,CHKSUM", chksum, 181);
    expect("$PQNDHV,LOAD_COMPLETE", "ACK", 181);

    // Both directions are in the transcript, in order, all well formed.
    std::vector<SentenceKind> heard;
    int replies = 0;
    for (const auto& e : sim.transcript()) {
        if (e.direction == sim::Direction::to_receiver) {
            heard.push_back(e.kind);
            EXPECT_EQ(e.status, sim::FrameStatus::ok) << e.text();
        }
        if (e.direction == sim::Direction::to_pc) ++replies;
    }
    using K = SentenceKind;
    EXPECT_EQ(heard, (std::vector<K>{K::prt_query, K::rid_query, K::rec_stop, K::fsh, K::prt_query,
                                     K::spd, K::prt_query, K::rid_query, K::start_load,
                                     K::load_record, K::load_record, K::load_record, K::chksum_calc,
                                     K::chksum_query, K::load_complete}));
    EXPECT_EQ(replies, 13);  // all but FSH and SPD
    EXPECT_NE(sim.transcript_text().find(" --  adapter: rate 115200\n"), std::string::npos);
    EXPECT_EQ(sim.state_text(), "program=boot port=B baud=115200 adapter=115200 pc=115200");
    if (std::getenv("KX_SHOW_TRANSCRIPT")) std::fputs(sim.transcript_text().c_str(), stdout);
    *flash = sim.flash().segments();
    return sim.transcript_text();
}

TEST(Exchange, ScriptedLoadRunsToCompletionTheSameWayTwice) {
    std::vector<sim::Flash::Segment> flash;
    const std::string first = run_load(&flash);
    std::vector<std::uint8_t> image(16, 0x11);
    for (std::uint8_t byte :
         std::vector<std::uint8_t>{'*', '\r', '\n', '$', 0, 1, 2, 3, 0xAA, 0xBB, 0xCC, 0xFF}) {
        image.push_back(byte);
    }
    // The three records adjoin, so 16 + 8 + 3 data bytes and the pad form one segment of 28.
    EXPECT_EQ(flash, (std::vector<sim::Flash::Segment>{{0x010000, image}}));

    std::vector<sim::Flash::Segment> again;
    EXPECT_EQ(run_load(&again), first);
}

}  // namespace
}  // namespace sim_test
