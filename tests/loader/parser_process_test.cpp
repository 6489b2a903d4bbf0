// One reception step of the load loop: dispatch, resend, give up.
#include <cstdint>
#include <string>
#include <vector>

#include "loader/ld_codes.h"
#include "loader/parser_send.h"
#include "parser_fixture.h"

namespace {

using pc::kMillisecond;
using pc::tick_time;
using Bodies_ = std::vector<std::string>;

const char kRid[] = "$PQNDQ,RID";

class ProcessTest : public ParserFixture {
  protected:
    // Each test starts with the port open at 9600 and a fresh communication time-out.
    // DispatchesOrResendsEachReplyLine repeats both calls by hand after each Restart().
    void SetUp() override {
        ParserFixture::SetUp();
        Open(9600);
        ResetCommTimeout();
    }
};

TEST_F(ProcessTest, DispatchesOrResendsEachReplyLine) {
    struct Case {
        const char* what;
        int state;
        std::vector<std::string> lines;  // reply bodies, 100 ms apart; '*' in one garbles it
        int result;
        Bodies_ sent;
    };
    // Each list of lines closes with a reply that makes the step return, so no case has to wait
    // for a time-out. In "garbled, resent" the bad line at 100 ms brings one RID and the wait goes
    // on; the NAK at 200 ms brings the second and ends the step. While the checksum is being
    // calculated a bad line brings nothing, and the single frame sent is the query that follows
    // the ACK.
    const Case cases[] = {
        {"NAK to RID", LDS_RID_SENT, {"$PQNDR,NAK"}, LDS_RID_SENT, {kRid}},
        {"garbled, resent",
         LDS_RID_SENT,
         {"$PQNDR,NAK*", "$PQNDR,NAK"},
         LDS_RID_SENT,
         {kRid, kRid}},
        {"unrecognised, resent",
         LDS_RID_SENT,
         {"$PQNDR,BUSY", "$PQNDR,NAK"},
         LDS_RID_SENT,
         {kRid, kRid}},
        {"PRT and SID change nothing",
         LDS_RID_SENT,
         {"$PQNDR,PRT,A,9", "$PQNDR,SID,1", "$PQNDR,NAK"},
         LDS_RID_SENT,
         {kRid}},
        {"unexpected ACK", LDS_RID_SENT, {"$PQNDR,ACK"}, LDS_EXIT, {}},
        {"NAK to LOAD_COMPLETE",
         LDS_COMPLETE_SENT,
         {"$PQNDR,NAK"},
         LDS_COMPLETE_SENT,
         {"$PQNDHV,LOAD_COMPLETE"}},
        {"garbled while calculating: nothing resent",
         LDS_CHKSUM_REQUESTED,
         {"$PQNDR,ACK*", "$PQNDR,ACK"},
         LDS_CHKSUM_QUERIED,
         {"$PQNDQ,CHKSUM"}},
        {"a state outside the table", LDS_STATE_COUNT, {"$PQNDR,NAK"}, LDS_EXIT, {}},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp() has already prepared the first case. The later ones need the restart because
        // Bodies() collects all frames heard, and c.sent lists those of one case only.
        if (!first) {
            Restart();
            Open(9600);
            ResetCommTimeout();
        }
        first = false;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            line.deliver_after(static_cast<pc::Nanos>(i + 1) * 100 * kMillisecond,
                               Frame(c.lines[i]));
        EXPECT_EQ(process_rcvr_msg(1, c.state, 1), c.result);
        Drain();
        EXPECT_EQ(Bodies(), c.sent);
        // The clock is compared as an absolute time, which works because a case begins close to
        // time zero. A run past 181 ticks would mean that a time-out, not a reply line, had caused
        // a resend.
        EXPECT_LT(machine.now(), tick_time(181));  // no read time-out on the way
    }
}

TEST_F(ProcessTest, ASilentReceiverGetsAResendPerReadTimeOutUntilTheCommTimeOut) {
    const pc::Nanos start = machine.now();
    EXPECT_EQ(process_rcvr_msg(1, LDS_RID_SENT, 1), -1);
    // Read time-outs at about 181, 362, ... 1086 ticks bring six resends; the
    // seventh, past 1091 ticks, gives up.
    ASSERT_EQ(Bodies(), Bodies_(6, kRid));
    // A time-out counted in whole ticks may begin in the middle of one, so 181 ticks can last
    // little more than 180. The shortfall can recur in each round: resend i = 5 may come anywhere
    // from tick 1080 to tick 1086, plus 5 ms.
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const pc::Nanos t = heard[i].start - start;
        EXPECT_GE(t, tick_time(180 * static_cast<std::int64_t>(i + 1))) << i;
        EXPECT_LE(t, tick_time(181 * static_cast<std::int64_t>(i + 1)) + 5 * kMillisecond) << i;
    }
    EXPECT_GE(machine.now() - start, tick_time(7 * 180));
    EXPECT_LE(machine.now() - start, tick_time(7 * 181));
    // Giving up here leaves the notice of the last resend in the window, unlike the checksum wait,
    // which ends with an "Abort." row.
    EXPECT_EQ(WindowRows()[2], "No response from receiver. Send Msg again");
    EXPECT_EQ(WindowRows()[3], "Re-send RID...");
}

TEST_F(ProcessTest, TheChecksumWaitRenewsTheRequestThreeTimesThenGivesUp) {
    // The retry count outlives a call, so nothing is restarted between rounds. Each call sits
    // through two read time-outs, about 362 ticks, sends the request again and returns the
    // unchanged state for the caller to step again.
    for (int retry = 1; retry <= 3; ++retry) {
        SCOPED_TRACE(retry);
        const pc::Nanos start = machine.now();
        EXPECT_EQ(process_rcvr_msg(1, LDS_CHKSUM_REQUESTED, 1), LDS_CHKSUM_REQUESTED);
        const pc::Nanos took = machine.now() - start;
        Drain();
        // The first read time-out (181 ticks) is inside the 273; the second is not.
        EXPECT_GE(took, tick_time(2 * 180));
        EXPECT_LE(took, tick_time(2 * 181));
        EXPECT_EQ(Bodies(), Bodies_(static_cast<std::size_t>(retry), "$PQNDS,CHKSUM"));
        EXPECT_NE(WindowText().find("Ask Boot to calculate checksum again"), std::string::npos);
    }
    // With the three renewals used up, the fourth call sends nothing more and reports failure.
    EXPECT_EQ(process_rcvr_msg(1, LDS_CHKSUM_REQUESTED, 1), -1);
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(WindowRows()[3], "No response from receiver. Abort.");
}

TEST_F(ProcessTest, TheFifthRidReplyOfTheRunEndsTheProgram) {
    const std::string rid_reply = "$PQNDR,RID,HVAPP,0107";
    // The answer callback holds this counter by reference, so setting it again later in the test
    // makes the receiver talk again.
    int replies_left = 2;
    answer = [&](const Heard& h) -> std::string {
        if (h.body != kRid || replies_left == 0) return "";
        --replies_left;
        return rid_reply;
    };
    // Two RID replies, each resent, and a NAK end the first step.
    SendRID(1);
    // Two seconds leave room for both RID exchanges before the NAK closes the step. The resend
    // that the NAK causes gets no answer, as replies_left is 0 by then.
    line.deliver_after(2 * pc::kSecond, Frame("$PQNDR,NAK"));
    EXPECT_EQ(process_rcvr_msg(1, LDS_RID_SENT, 1), LDS_RID_SENT);
    Drain();
    EXPECT_EQ(RatesOf(kRid).size(), 4u);  // sent, resent twice, NAK's resend
    // The count carries over: the third and fourth replies are resent, the
    // fifth ends the program.
    replies_left = 2;
    // This line is the third reply. Its resend draws the fourth, whose resend draws the fifth,
    // which is why two more frames are heard before the exit.
    line.deliver_after(100 * kMillisecond, Frame(rid_reply));
    const std::size_t before = heard.size();
    const pc::Nanos key_at = machine.now() + 10 * pc::kSecond;
    std::string shown;
    // The window is copied 1 ms before the key is pressed, while the program still waits for it.
    // The later check on the clock shows that the exit did wait for that key.
    machine.schedule_at(key_at, [&] { shown = WindowText(); });
    machine.keyboard().press_at(key_at + kMillisecond, pc::keys::ascii('x'));
    EXPECT_EQ(ExitStatusOf([&] { process_rcvr_msg(1, LDS_RID_SENT, 1); }), EXIT_FAILED);
    EXPECT_GE(machine.now(), key_at);
    EXPECT_EQ(heard.size() - before, 2u);
    EXPECT_EQ(shown,
              "Cannot get into boot! The Interface Block is corrupted.|"
              "Recover the Interface Block and try again.|Type any key to exit.");
    EXPECT_EQ(DCBArr[1].uart_base, 0);
}

}  // namespace
