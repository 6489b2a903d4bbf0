// The receiver through its line: the reply to every sentence within the
// time the PC allows, load records into flash, the hand-over and port
// switch times, and the rate model of the link.
#include <gtest/gtest.h>

#include "fake_pc.h"
#include "sim/simulator.h"

namespace sim_test {
namespace {

using sim::Settings;
using sim::Simulator;

// Sends sentences to the simulated receiver through FakePc and checks replies, flash contents,
// port rates and arrival times. Rig builds machine, simulator and PC from one settings text and
// sets the PC to the rate of the cable's port, so the two understand each other until a test
// changes a rate. Sending runs the simulated clock until the last character has left, and the
// timed tests take that moment as their start. In the boot loader START_LOAD must come before load
// records, and the checksum must be calculated before it is queried.
Settings make(const std::string& text) {
    Settings s;
    const std::string error = sim::parse_settings(text, s);
    EXPECT_EQ(error, "");
    return s;
}

Nanos ticks(int n) {
    return pc::tick_time(n);
}

// FakePc starts at 9600, so the constructor body has to move it for settings such as baud=38400;
// otherwise the first request would go out at the wrong rate.
struct Rig {
    explicit Rig(const std::string& settings) : sim(m, make(settings)), pc(m, sim) {
        pc.set_baud(sim.settings().cable_baud());
    }
    pc::Machine m;
    Simulator sim;
    FakePc pc;
};

TEST(Receiver, AnswersEverySentenceWithinItsLimit) {
    struct Case {
        const char* settings;
        std::vector<std::string> before;  // asked first, replies not checked
        std::string request;
        std::string reply;  // token and data, "" for none
        Nanos limit;
    };
    // "CHKSUM,0000" is the sum of erased flash: 2^24 bytes of FF give a multiple of 65536, so the
    // low 16 bits are 0. START_LOAD and REC,S are asked in both programs because the reply depends
    // on which one is running.
    const std::vector<Case> cases = {
        {"port=B,baud=38400", {}, "$PQNDQ,PRT", "PRT,B,7", ticks(91)},
        {"version=1.23", {}, "$PQNDQ,RID", "RID,KXR-1,1.23,SN0001", ticks(181)},
        {"", {}, "$PQNDS,REC,S", "ACK", ticks(18)},
        {"", {}, "$PQNDQ,SID", "SID,KXR-1,GPS+GLO", ticks(181)},
        {"", {}, "$PQNDHV,START_LOAD", "NAK", ticks(181)},  // not in the application
        {"mode=boot,port=D,baud=115200", {}, "$PQNDQ,PRT", "PRT,D,9", ticks(91)},
        {"mode=boot", {}, "$PQNDQ,RID", "HV_LDR", ticks(181)},
        {"mode=boot", {}, "$PQNDHV,START_LOAD", "READY", ticks(181)},
        {"mode=boot", {}, "$PQNDS,CHKSUM", "ACK", ticks(181)},
        {"mode=boot", {"$PQNDS,CHKSUM"}, "$PQNDQ,CHKSUM", "CHKSUM,0000", ticks(181)},
        {"mode=boot", {}, "$PQNDQ,CHKSUM", "NAK", ticks(181)},  // nothing calculated yet
        {"mode=boot", {}, "$PQNDHV,LOAD_COMPLETE", "ACK", ticks(181)},
        {"mode=boot", {}, "$PQNDHV,TERMINATE_LOAD", "ACK", ticks(181)},
        {"mode=boot", {}, "$PQNDS,REC,S", "NAK", ticks(181)},
        {"mode=boot", {}, "$PQNDQ,BOGUS", "NAK", ticks(181)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " " + c.request);
        Rig r(c.settings);
        for (const auto& b : c.before) r.pc.ask(b);
        EXPECT_EQ(r.pc.ask_text(c.request, c.limit), c.reply) << r.sim.transcript_text();
    }
}

TEST(Receiver, SentenceWithAWrongCrcGetsNak) {
    Rig r("");
    // send() puts out the text as it stands, where send_sentence() would frame it with a matching
    // CRC. The first sentence has a wrong CRC, the second none.
    r.pc.send("$PQNDQ,PRT*0000\r\n");
    EXPECT_EQ(FakePc::text_of(r.pc.reply(ticks(91))), "NAK");
    r.pc.send("$PQNDQ,PRT*\r\n");
    EXPECT_EQ(FakePc::text_of(r.pc.reply(ticks(91))), "NAK");
    const auto& t = r.sim.transcript();
    const auto heard = std::find_if(t.begin(), t.end(), [](const sim::TranscriptEntry& e) {
        return e.direction == sim::Direction::to_receiver;
    });
    // Stops here if nothing was heard, since the lines below dereference the iterator.
    ASSERT_NE(heard, t.end());
    EXPECT_EQ(heard->status, sim::FrameStatus::bad_crc);
    EXPECT_EQ(heard->text(), "$PQNDQ,PRT*0000");
}

TEST(Receiver, LoadRecordsAreStoredAtTheirAddressWhateverTheirBytes) {
    Rig r("mode=boot,erase_ms=500");
    // Before START_LOAD nothing may be written.
    EXPECT_EQ(r.pc.ask_text(record_body({0, 0, 0, 0x10, 1, 2})), "LOAD_RECORD_REJECT");
    ASSERT_EQ(r.pc.ask_text("$PQNDHV,START_LOAD"), "READY");

    // S2 at 0x012345: 01 00 45 23, then data full of framing bytes, pad FF.
    const std::vector<std::uint8_t> awkward = {'*', '\r', '\n', '$', 0x00, '$',
                                               'P', 'Q',  'N',  'D', 'x',  0xFF};
    // Four address bytes and 12 data bytes make a count of 010 hex. The receiver has to go by that
    // count, as the LF and '$' in the data could otherwise pass for the end or start of a
    // sentence.
    std::vector<std::uint8_t> record = {0x01, 0x00, 0x45, 0x23};
    record.insert(record.end(), awkward.begin(), awkward.end());
    EXPECT_EQ(r.pc.ask_text(record_body(record)), "ACK");
    // S1 at 0x1234 with 3 data bytes and its 00 pad.
    EXPECT_EQ(r.pc.ask_text(record_body({0x00, 0x00, 0x34, 0x12, 0xA1, 0xA2, 0xA3, 0x00})), "ACK");
    // Outside the 24-bit flash.
    EXPECT_EQ(r.pc.ask_text(record_body({0x00, 0x01, 0x00, 0x00, 0x55, 0x55})),
              "LOAD_RECORD_REJECT");
    // The second address byte holds bits 24 to 31, so the record above starts at 0x01000000, just
    // past the end. This one starts at 0xFFFFFF, the last byte, and its second data byte falls
    // outside.
    EXPECT_EQ(r.pc.ask_text(record_body({0xFF, 0x00, 0xFF, 0xFF, 0x55, 0x55})),
              "LOAD_RECORD_REJECT");

    using Segment = sim::Flash::Segment;
    // Segments come in address order, so the second record stored is listed first.
    EXPECT_EQ(r.sim.flash().segments(),
              (std::vector<Segment>{{0x1234, {0xA1, 0xA2, 0xA3, 0x00}}, {0x012345, awkward}}));
    EXPECT_EQ(r.sim.records_stored(), 2);
    EXPECT_FALSE(r.sim.flash().written(0x1233));
    EXPECT_EQ(r.sim.flash().read(0x1233), 0xFF);

    // The checksum: 16-bit sum of the whole flash, erased bytes 0xFF.
    unsigned sum = 0;
    // A written byte counts as its difference from FF, because erased flash sums to 0. The FF pad
    // adds nothing, but the 00 pad adds -255; the total is -2241 - 534 = -2775, or F529 in 16
    // bits.
    for (auto b : awkward) sum += b - 0xFFu;
    for (unsigned b : {0xA1u, 0xA2u, 0xA3u, 0x00u}) sum += b - 0xFFu;
    char expected[32];
    std::snprintf(expected, sizeof expected, "CHKSUM,%04X", sum & 0xFFFF);
    EXPECT_EQ(r.pc.ask_text("$PQNDS,CHKSUM"), "ACK");
    EXPECT_EQ(r.pc.ask_text("$PQNDQ,CHKSUM"), expected);

    // START_LOAD erases again.
    ASSERT_EQ(r.pc.ask_text("$PQNDHV,START_LOAD"), "READY");
    EXPECT_EQ(r.sim.flash().written_count(), 0u);
}

TEST(Receiver, BusyWhileErasingAndCalculatingThenAnswersAfterItsTime) {
    Rig r("mode=boot,erase_ms=3000,chksum_ms=5000");
    r.pc.send_sentence("$PQNDHV,START_LOAD");
    const Nanos sent = r.m.now();
    // Goes out straight after START_LOAD, so it falls wholly inside the 3 s erase.
    r.pc.send_sentence("$PQNDQ,PRT");  // ignored while erasing
    const auto ready = r.pc.reply();
    ASSERT_TRUE(ready);
    EXPECT_EQ(FakePc::text_of(ready), "READY");
    EXPECT_GE(ready->end - sent, 3000 * kMillisecond);
    // The 100 ms above the set time leave room for the reply's own characters.
    EXPECT_LT(ready->end - sent, 3100 * kMillisecond);
    EXPECT_FALSE(r.pc.reply(kSecond));  // the PRT was not heard

    r.pc.send_sentence("$PQNDS,CHKSUM");
    const Nanos asked = r.m.now();
    const auto ack = r.pc.reply();
    ASSERT_TRUE(ack);
    EXPECT_GE(ack->end - asked, 5000 * kMillisecond);
    EXPECT_LT(ack->end - asked, 5100 * kMillisecond);
}

TEST(Receiver, FshHandsOverToTheBootLoaderAtTheCodedRateWithin600ms) {
    Rig r("port=B,baud=9600");
    ASSERT_EQ(r.pc.ask_text("$PQNDQ,RID"), "RID,KXR-1,0207,SN0001");
    r.pc.send_sentence("$PQNDS,FSH,1,8");
    const Nanos sent = r.m.now();
    // This wait also moves the clock the full 600 ms, so the checks below see the state at the
    // limit.
    EXPECT_FALSE(r.pc.reply(600 * kMillisecond));  // no reply to FSH
    EXPECT_EQ(r.sim.program(), sim::Program::boot_loader);
    EXPECT_FALSE(r.sim.busy());
    EXPECT_EQ(r.sim.port_baud(1), 57600u);
    const auto& events = r.sim.transcript();
    // Finds the entry by its wording, so a change to that text in the simulator breaks this test.
    const auto up = std::find_if(events.begin(), events.end(), [](const sim::TranscriptEntry& e) {
        return e.text().starts_with("boot loader running");
    });
    ASSERT_NE(up, events.end());
    EXPECT_LE(up->start - sent, 600 * kMillisecond);

    // The PC's 9600 no longer matches: nothing sensible comes back.
    EXPECT_EQ(r.pc.ask_text("$PQNDQ,PRT", ticks(91)), "") << r.sim.transcript_text();
    ASSERT_EQ(r.pc.change_rate(57600), 0xF4);
    EXPECT_EQ(r.pc.ask_text("$PQNDQ,PRT"), "PRT,B,8");
    EXPECT_EQ(r.pc.ask_text("$PQNDQ,RID"), "HV_LDR");
}

TEST(Receiver, SpdSwitchesTheNamedPortWithin500ms) {
    Rig r("mode=boot,port=C,baud=19200");
    r.pc.send_sentence("$PQNDS,SPD,C,9");
    const Nanos sent = r.m.now();
    EXPECT_EQ(r.sim.port_baud(2), 19200u);  // answered at the old rate until it switches
    // Counts the 500 ms from the end of the SPD sentence, less whatever time has passed since.
    r.pc.wait(500 * kMillisecond - (r.m.now() - sent));
    EXPECT_EQ(r.sim.port_baud(2), 115200u);
    ASSERT_EQ(r.pc.change_rate(115200), 0xF4);
    EXPECT_EQ(r.pc.ask_text("$PQNDQ,PRT"), "PRT,C,9");

    // Another port's rate changes without disturbing the cable's.
    r.pc.send_sentence("$PQNDS,SPD,A,4");
    r.pc.wait(500 * kMillisecond);
    EXPECT_EQ(r.sim.port_baud(0), 4800u);
    EXPECT_EQ(r.pc.ask_text("$PQNDQ,PRT"), "PRT,C,9");
}

TEST(Receiver, CharactersAtTheWrongRateAreLostOrGarbledTheSameWayForTheSameSeed) {
    auto transcript = [](const std::string& settings) {
        Rig r(settings);
        r.pc.set_baud(19200);
        for (int i = 0; i < 5; ++i) {
            EXPECT_NE(r.pc.ask_text("$PQNDQ,PRT", ticks(91)), "PRT,A,5");
        }
        EXPECT_GT(r.sim.characters_lost(), 0u);
        EXPECT_GT(r.sim.characters_garbled(), 0u);
        // The two counts join the text so that runs differing in them alone still compare unequal.
        return r.sim.transcript_text() + " lost " + std::to_string(r.sim.characters_lost()) +
               " garbled " + std::to_string(r.sim.characters_garbled());
    };
    EXPECT_EQ(transcript("seed=7"), transcript("seed=7"));
    EXPECT_NE(transcript("seed=7"), transcript("seed=8"));

    // Receiver and adapter out of step: the PC's rate matches the adapter's
    // but not the receiver's.
    Rig r("ir_baud=38400");
    r.pc.set_baud(38400);
    EXPECT_NE(r.pc.ask_text("$PQNDQ,PRT", ticks(91)), "PRT,A,5");
}

TEST(Receiver, RepliesTakeTheirWireTimeAndWaitForTheReceiveRegister) {
    Rig r("reply_ms=2");
    r.pc.hold = true;
    r.pc.send_sentence("$PQNDQ,PRT");
    const Nanos sent = r.m.now();
    r.pc.wait(100 * kMillisecond);
    EXPECT_TRUE(r.pc.received.empty());
    r.pc.hold = false;
    r.sim.receiver_ready();
    // reply(0) does not move the clock, so the whole line must have been delivered by the time
    // receiver_ready() returned, at 100 ms.
    EXPECT_EQ(FakePc::text_of(r.pc.reply(0)), "PRT,A,5");
    EXPECT_EQ(r.pc.received.front().time - sent, 100 * kMillisecond);

    Rig t("reply_ms=2");
    t.pc.send_sentence("$PQNDQ,PRT");
    const Nanos t0 = t.m.now();
    ASSERT_TRUE(t.pc.reply());
    // "$PQNDR,PRT,A,5*XXXX\r\n": 21 characters of 10 bits at 9600.
    EXPECT_EQ(t.pc.received.front().time - t0, 2 * kMillisecond + 10 * kSecond / 9600);
    // The last character arrives at 2 ms + 21.875 ms = 23.875 ms, which leaves no gaps between
    // characters.
    EXPECT_EQ(t.pc.received.back().time - t0, 2 * kMillisecond + 21 * 10 * kSecond / 9600);
}

// Asked back to back with queries shorter than their answers (RID, 17
// characters, answered with 35), the receiver cannot keep up; it drops what
// its transmit buffer cannot hold instead of falling ever further behind, so
// the answer to a query after a minute of it still comes within the time
// the buffer takes on the wire, and the transcript says so.
TEST(Receiver, AskedFasterThanItsRepliesLeaveItDropsRatherThanFallBehind) {
    Rig r("reply_ms=2");
    const std::string rid = sim::frame_sentence("$PQNDQ,RID");
    std::string minute;
    while (minute.size() < 960 * 60) minute += rid;  // 60 s at 9600
    r.pc.send(minute);
    r.pc.read_pos = r.pc.received.size();
    const Nanos asked = r.m.now();
    r.pc.send_sentence("$PQNDQ,PRT");
    std::optional<FakePc::Reply> reply = r.pc.reply(70 * kSecond);
    while (reply && FakePc::text_of(reply) != "PRT,A,5") reply = r.pc.reply(70 * kSecond);
    ASSERT_TRUE(reply);
    // The buffer (1024 bytes) takes 1.07 s at 9600.
    EXPECT_LT(reply->end - asked, 2 * kSecond);
    const std::string transcript = r.sim.transcript_text();
    EXPECT_NE(transcript.find("transmit buffer full: reply to RID dropped"), std::string::npos);
    EXPECT_NE(transcript.find("replies dropped: the transmit buffer was full"), std::string::npos);
}

}  // namespace
}  // namespace sim_test
