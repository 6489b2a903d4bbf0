// Each fault switch does what it says, alone and together.
#include <gtest/gtest.h>

#include "fake_pc.h"
#include "sim/simulator.h"

namespace sim_test {
namespace {

// Sets fault switches through the settings text, sends requests from FakePc and compares the
// replies with what the switch should cause. make() parses the text and fails the test on an
// error; Rig then builds machine, simulator and PC from it, so faults and their counts start
// afresh with each Rig. The table test covers switches that change or suppress a reply, and the
// later tests those that need a clock, a seed or the adapter. FakePc starts at 9600, the rate the
// receiver answers at here.
sim::Settings make(const std::string& text) {
    sim::Settings s;
    EXPECT_EQ(sim::parse_settings(text, s), "");
    return s;
}

// Members are built in the order declared: the simulator needs the machine, and the PC needs both
// and attaches itself to the simulator. Another order would have a constructor use an object not
// yet built.
struct Rig {
    explicit Rig(const std::string& settings) : sim(m, make(settings)), pc(m, sim) {}
    pc::Machine m;
    sim::Simulator sim;
    FakePc pc;
};

// Address bytes 00 00 00 10 mean 0x001000; the two data bytes 12 34 follow.
const std::string kRecord = record_body({0x00, 0x00, 0x00, 0x10, 0x12, 0x34});

TEST(Faults, Dialogues) {
    struct Step {
        std::string request;  // "LD": a small load record
        std::string reply;    // token and data; "" none within 3 s; "bad" a reply with a wrong CRC
    };
    struct Case {
        const char* settings;
        std::vector<Step> steps;
    };
    const std::string rid = "RID,KXR-1,0207,SN0001";
    // The steps of a case share one receiver, so counts run on from step to step. A ":1" limits a
    // fault to one sentence; without it the fault stays. nak and reject number records, and a
    // resend after NAK keeps its number: with nak=1,reject=2 the second LD is the resend of record
    // 1 and gets ACK, and the third is record 2.
    const Case cases[] = {
        {"silent=PRT", {{"$PQNDQ,PRT", ""}, {"$PQNDQ,RID", rid}, {"$PQNDQ,PRT", ""}}},
        {"silent=RID:1", {{"$PQNDQ,RID", ""}, {"$PQNDQ,RID", rid}}},
        {"mode=boot,silent=START_LOAD", {{"$PQNDHV,START_LOAD", ""}, {"$PQNDQ,PRT", "PRT,A,5"}}},
        {"mode=boot,silent=LD:1", {{"$PQNDHV,START_LOAD", "READY"}, {"LD", ""}, {"LD", "ACK"}}},
        // "@k": from the k-th sentence of the kind on, here for one.
        {"mode=boot,silent=LD@2:1",
         {{"$PQNDHV,START_LOAD", "READY"}, {"LD", "ACK"}, {"LD", ""}, {"LD", "ACK"}}},
        {"bad_crc=PRT@2",
         {{"$PQNDQ,PRT", "PRT,A,5"}, {"$PQNDQ,PRT", "bad"}, {"$PQNDQ,PRT", "bad"}}},
        {"bad_crc=PRT:1", {{"$PQNDQ,PRT", "bad"}, {"$PQNDQ,PRT", "PRT,A,5"}}},
        {"bad_crc=RID", {{"$PQNDQ,RID", "bad"}, {"$PQNDQ,RID", "bad"}, {"$PQNDQ,PRT", "PRT,A,5"}}},
        {"mode=boot,refuse_start=1",
         {{"$PQNDHV,START_LOAD", "NAK"}, {"$PQNDHV,START_LOAD", "NAK"}}},
        {"mode=boot,reject_chksum=calc", {{"$PQNDS,CHKSUM", "LOAD_RECORD_REJECT"}}},
        {"mode=boot,reject_chksum=query",
         {{"$PQNDS,CHKSUM", "ACK"}, {"$PQNDQ,CHKSUM", "LOAD_RECORD_REJECT"}}},
        {"mode=boot,nak=2",
         {{"$PQNDHV,START_LOAD", "READY"},
          {"LD", "ACK"},
          {"LD", "NAK"},
          {"LD", "ACK"},
          {"LD", "ACK"}}},
        {"mode=boot,nak_always=1", {{"$PQNDHV,START_LOAD", "READY"}, {"LD", "NAK"}, {"LD", "NAK"}}},
        {"mode=boot,reject=2",
         {{"$PQNDHV,START_LOAD", "READY"}, {"LD", "ACK"}, {"LD", "LOAD_RECORD_REJECT"}}},
        {"stuck_app=1", {{"$PQNDS,FSH,0,5", ""}, {"$PQNDQ,RID", rid}, {"$PQNDQ,RID", rid}}},
        // The second READY is the next reply read.
        {"mode=boot,ready_twice=1", {{"$PQNDHV,START_LOAD", "READY"}, {"LD", "READY"}}},
        {"mode=boot,nak=1,reject=2,silent=PRT,bad_crc=QCHKSUM",
         {{"$PQNDHV,START_LOAD", "READY"},
          {"LD", "NAK"},
          {"LD", "ACK"},
          {"LD", "LOAD_RECORD_REJECT"},
          {"$PQNDQ,PRT", ""},
          {"$PQNDS,CHKSUM", "ACK"},
          {"$PQNDQ,CHKSUM", "bad"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Rig r(c.settings);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.request);
            const std::string got = r.pc.ask_text(step.request == "LD" ? kRecord : step.request,
                                                  step.reply.empty() ? 3 * kSecond : 10 * kSecond);
            if (step.reply == "bad") {
                // text_of() puts the damaged frame after "bad:", so just the prefix can be
                // compared.
                EXPECT_TRUE(got.starts_with("bad:")) << got;
            } else {
                EXPECT_EQ(got, step.reply) << r.sim.transcript_text();
            }
        }
    }
}

TEST(Faults, LateReplyComesAfterItsDelay) {
    Rig r("late=PRT:1,late_ms=6000");
    r.pc.send_sentence("$PQNDQ,PRT");
    const Nanos sent = r.m.now();
    // 91 ticks are about 5 s, short of the 6 s delay, so this wait ends empty and the next one
    // takes up the late reply.
    EXPECT_FALSE(r.pc.reply(pc::tick_time(91)));
    const auto late = r.pc.reply();
    ASSERT_TRUE(late);
    EXPECT_GE(late->end - sent, 6000 * kMillisecond);
    EXPECT_LT(late->end - sent, 6100 * kMillisecond);
    r.pc.send_sentence("$PQNDQ,PRT");
    const Nanos again = r.m.now();
    const auto prompt = r.pc.reply();
    ASSERT_TRUE(prompt);
    EXPECT_LT(prompt->end - again, 100 * kMillisecond);
}

TEST(Faults, DroppedBytesFollowTheSeed) {
    auto answered = [](const std::string& settings) {
        Rig r(settings);
        std::string pattern;
        for (int i = 0; i < 40; ++i)
            pattern += r.pc.ask_text("$PQNDQ,PRT", kSecond) == "PRT,A,5" ? '1' : '0';
        return pattern;
    };
    const std::string a = answered("drop=0.02,seed=3");
    EXPECT_EQ(a, answered("drop=0.02,seed=3"));
    // These two checks keep the comparison from being trivial: a pattern of nothing but 0 or
    // nothing but 1 could match itself without the seed playing a part.
    EXPECT_NE(a.find('0'), std::string::npos);
    EXPECT_NE(a.find('1'), std::string::npos);
    EXPECT_NE(a, answered("drop=0.02,seed=4"));
    EXPECT_EQ(answered("drop=0"), std::string(40, '1'));
}

// Line noise hits bytes both ways: some replies are lost, some come
// garbled (a wrong CRC), the rest whole; by the seed, every time.
TEST(Faults, NoiseLosesOrCorruptsBytesBothWays) {
    auto answered = [](const std::string& settings) {
        Rig r(settings);
        std::string pattern;
        for (int i = 0; i < 200; ++i) {
            const std::string got = r.pc.ask_text("$PQNDQ,PRT", kSecond);
            // 'x' covers whatever else comes back, whether a damaged frame or a NAK to a request
            // that arrived damaged.
            pattern += got == "PRT,A,5" ? '1' : got.empty() ? '0' : 'x';
        }
        return pattern;
    };
    const std::string a = answered("noise=0.02,seed=5");
    EXPECT_EQ(a, answered("noise=0.02,seed=5"));
    for (char outcome : {'0', '1', 'x'}) EXPECT_NE(a.find(outcome), std::string::npos) << a;
    EXPECT_EQ(answered("noise=0"), std::string(200, '1'));
}

// What arrives during a 3 s erase, by the busy switches: PRT, RID and
// START_LOAD again 1 s in. Each reply with the whole second it came in.
TEST(Faults, WhatArrivesWhileBusy) {
    struct Case {
        const char* settings;
        const char* replies;
    };
    const Case cases[] = {
        {"", "3 READY"},
        {"busy=ignore", "3 READY"},
        {"busy=ignore,busy_prt=1", "1 PRT,A,5; 3 READY"},
        {"busy=nak", "1 NAK; 1 NAK; 1 NAK; 3 READY"},
        {"busy=nak,busy_prt=1", "1 PRT,A,5; 1 NAK; 1 NAK; 3 READY"},
        // READY 3 s after the second START_LOAD.
        {"busy=restart", "4 READY"},
        {"busy=restart,busy_prt=1", "1 PRT,A,5; 4 READY"},
        // In order once done; the queued START_LOAD erases again.
        {"busy=queue", "3 READY; 3 PRT,A,5; 3 HV_LDR; 6 READY"},
        {"busy=queue,busy_prt=1", "1 PRT,A,5; 3 READY; 3 HV_LDR; 6 READY"},
        // busy_prt alone: heard while busy, the rest ignored.
        {"busy_prt=1", "1 PRT,A,5; 3 READY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Rig r(std::string("mode=boot,erase_ms=3000,") + c.settings);
        const pc::Nanos t0 = r.m.now();
        r.pc.send_sentence("$PQNDHV,START_LOAD");
        r.m.run_until(t0 + kSecond);
        r.pc.send_sentence("$PQNDQ,PRT");
        r.pc.send_sentence("$PQNDQ,RID");
        r.pc.send_sentence("$PQNDHV,START_LOAD");
        std::string replies;
        while (const auto reply = r.pc.reply(4 * kSecond)) {
            if (!replies.empty()) replies += "; ";
            replies += std::to_string((reply->end - t0) / kSecond) + " " + FakePc::text_of(reply);
        }
        EXPECT_EQ(replies, c.replies) << r.sim.transcript_text();
    }
}

// A receiver that queues what it hears while busy holds 32 sentences: what
// a peer sends beyond them during a long erase is lost, not kept.
TEST(Faults, TheBusyQueueIsBounded) {
    Rig r("mode=boot,erase_ms=60000,busy=queue");
    r.pc.send_sentence("$PQNDHV,START_LOAD");
    for (int i = 0; i < 100; ++i) r.pc.send_sentence("$PQNDQ,PRT");
    int answers = 0;
    while (const auto reply = r.pc.reply(70 * kSecond))
        if (FakePc::text_of(reply) == "PRT,A,5") ++answers;
    EXPECT_EQ(answers, 32);
    EXPECT_NE(r.sim.transcript_text().find("busy: PRT dropped, the queue is full"),
              std::string::npos);
}

// A far end that changes the line's settings as fast as it can (a pty's
// tcsetattr in a loop) cannot fill the log: 50 changes a second are noted,
// then how many more came and the settings they left.
TEST(Faults, AFloodOfSettingChangesIsNotedInPart) {
    pc::Machine m;
    sim::Simulator sim(m, sim::Settings{});
    FakePc pc(m, sim);
    const auto notes = [&] {
        std::vector<std::string> out;
        for (const auto& e : sim.transcript())
            if (e.direction == sim::Direction::event && e.text().rfind("pc: ", 0) == 0)
                out.push_back(e.text());
        return out;
    };
    pc.wait(2 * kSecond);
    sim.clear_transcript();
    // A search's few changes are each noted.
    for (std::uint32_t baud : {2400u, 4800u, 19200u}) pc.set_baud(baud);
    EXPECT_EQ(notes(), (std::vector<std::string>{"pc: 2400 8N1", "pc: 4800 8N1", "pc: 19200 8N1"}));
    pc.wait(2 * kSecond);
    sim.clear_transcript();
    for (int i = 0; i < 10000; ++i) {
        pc.set_baud(i % 2 == 0 ? 9600 : 38400);
        pc.wait(50 * pc::kMicrosecond);  // 20000 a second, for half a second
    }
    pc.wait(2 * kSecond);
    const std::vector<std::string> got = notes();
    ASSERT_EQ(got.size(), 51u);
    EXPECT_EQ(got[49], "pc: 38400 8N1");
    EXPECT_EQ(got[50], "pc: 9950 more setting changes, too fast to note each; now 38400 8N1");
}

TEST(Faults, AdapterSilentOrAnsweringF6KeepsItsRate) {
    struct Case {
        const char* settings;
        int answer;
    };
    // On no answer or F6, change_rate() gives up after 10 trials without sending the set-up
    // sequence, so the adapter stays at 9600; F5 is taken like F4.
    for (const Case c :
         {Case{"ir_answer=none", -1}, Case{"ir_answer=F6", 0xF6}, Case{"ir_answer=F5", 0xF5}}) {
        SCOPED_TRACE(c.settings);
        Rig r(c.settings);
        EXPECT_EQ(r.pc.change_rate(38400), c.answer);
        EXPECT_EQ(r.sim.adapter_baud(), c.answer == 0xF5 ? 38400u : 9600u);
    }
}

}  // namespace
}  // namespace sim_test
