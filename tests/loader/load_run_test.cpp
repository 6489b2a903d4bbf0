// The load run end to end against a scripted boot loader already at the
// loading rate: the normal road with its screen and wire transcript, and the
// ways a load fails, each with its exit message and exit status.
#include <string>
#include <vector>

#include "load_fixture.h"
#include "loader/hvld_men.h"
#include "loader/hvld_men_menus.h"
#include "pc/keyboard.h"

namespace {

using pc::kMillisecond;
using pc::kSecond;

const std::string kRec1 = LdBody({0x00, 0x00, 0x00, 0x01, 0x11, 0x12, 0x13, 0x14});
const std::string kRec2 = LdBody({0x00, 0x00, 0x04, 0x01, 0x51, 0x52, 0x53, 0x54});
const std::string kRec3 = LdBody({0x00, 0x00, 0x08, 0x01, 0x31, 0x32, 0x33, 0x34});

class LoadRunTest : public LoadFixture {
  protected:
    void SetUp() override {
        LoadFixture::SetUp();
        OpenAtLoadingRate();
        BootLoader();
    }
    std::string ThreeRecords(const std::string& between = "") {
        return SRec('0', 0, {0x48, 0x56}) + "\n" + SRec('1', 0x0100, {0x11, 0x12, 0x13, 0x14}) +
               "\n" + between + SRec('1', 0x0104, {0x51, 0x52, 0x53, 0x54}) + "\n" +
               SRec('1', 0x0108, {0x31, 0x32, 0x33, 0x34}) + "\n" + SRec('9', 0x0100, {}) + "\n";
    }
    int Run() { return LoaderMenu(&config, LDS_IDLE); }
    void ExpectFailed(const char* exit_msg) {
        EXPECT_STREQ(ExitMsg, exit_msg);
        EXPECT_FALSE(LoadCompleted());
        EXPECT_EQ(ExitStatus, EXIT_FAILED);
        // The run still reaches its closing step.
        EXPECT_EQ(machine.screen().at(24, 11).ch, 175);
    }
};

TEST_F(LoadRunTest, NormalRoadFromTheBootLoader) {
    UseFile(ThreeRecords());
    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(Bodies(), (std::vector<std::string>{"$PQNDQ,RID",  // the load-mode check
                                                  "$PQNDQ,RID", "$PQNDHV,START_LOAD", kRec1, kRec2,
                                                  kRec3, "$PQNDS,CHKSUM", "$PQNDQ,CHKSUM",
                                                  "$PQNDHV,LOAD_COMPLETE"}));
    for (const Heard& h : heard) EXPECT_EQ(h.baud, 115200u) << h.body;
    // Each sentence answers the reply to the one before: nothing waited for
    // a time-out.
    for (std::size_t i = 1; i < heard.size(); ++i)
        EXPECT_LT(heard[i].start - heard[i - 1].end, 100 * kMillisecond) << heard[i].body;

    EXPECT_STREQ(ExitMsg, "Done!");
    EXPECT_TRUE(LoadCompleted());
    EXPECT_EQ(ExitStatus, EXIT_OK);

    const pc::TextScreen& screen = machine.screen();
    EXPECT_EQ(screen.text_at(41, 13, 1), "1");
    EXPECT_EQ(screen.text_at(41, 14, 6), "115200");
    EXPECT_EQ(screen.text_at(43, 8, 13), "      5 lines");
    for (int row : {4, 6, 8}) EXPECT_EQ(screen.at(24, row).ch, ' ') << row;
    EXPECT_EQ(screen.at(24, 11), (pc::Cell{175, 0x9F}));
    EXPECT_EQ(screen.text_at(26, 11, 11), "CLEANING UP");
    for (int row : {4, 6, 8, 11}) EXPECT_EQ(screen.at(26, row).attr, 0x4E) << row;
    for (int col = 26; col <= 45; ++col) EXPECT_EQ(screen.at(col, 9), (pc::Cell{0xB0, 0x4F}));
    EXPECT_EQ(screen.text_at(49, 9, 6), "100.0%");
    EXPECT_EQ(screen.text_at(57, 20, 4), "1a2b");
    EXPECT_EQ(WindowRows(), (std::vector<std::string>{
                                "Application Checksum  1a2b", "PC: Send Cmd:  LOAD_COMPLETE", "",
                                "Load Complete... Sending Cleanup Sequence."}));
}

TEST_F(LoadRunTest, NakedRecordGoesOutAgainAndTheLoadCompletes) {
    record_replies = {"$PQNDR,ACK", "$PQNDR,NAK", "$PQNDR,NAK"};
    UseFile(ThreeRecords());
    EXPECT_EQ(Run(), 0);
    // A NAK is the reply to the only copy on the way: nothing is left to
    // settle before the next record.
    EXPECT_EQ(BodiesFrom(3),
              (std::vector<std::string>{kRec1, kRec2, kRec2, kRec2, kRec3, "$PQNDS,CHKSUM",
                                        "$PQNDQ,CHKSUM", "$PQNDHV,LOAD_COMPLETE"}));
    EXPECT_TRUE(LoadCompleted());
    EXPECT_EQ(ExitStatus, EXIT_OK);
}

TEST_F(LoadRunTest, RejectedRecordTerminatesTheLoad) {
    record_replies = {"$PQNDR,ACK", "$PQNDR,LOAD_RECORD_REJECT"};
    UseFile(ThreeRecords());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BodiesFrom(3), (std::vector<std::string>{kRec1, kRec2, "$PQNDHV,TERMINATE_LOAD"}));
    ExpectFailed("Load Terminated... Program aborted!");
}

TEST_F(LoadRunTest, UndecodableLineBringsTerminateLoadAtTheNextReadTimeOut) {
    UseFile(ThreeRecords("\n"));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BodiesFrom(3), (std::vector<std::string>{kRec1, "$PQNDHV,TERMINATE_LOAD"}));
    // 181 ticks (about 9.9 s) after the ACK to the last record sent.
    const pc::Nanos ack = Find(kRec1)->end + kReplyDelay;
    const pc::Nanos gap = Find("$PQNDHV,TERMINATE_LOAD")->start - ack;
    EXPECT_GT(gap, 9800 * kMillisecond);
    EXPECT_LT(gap, 10200 * kMillisecond);
    ExpectFailed("Load Terminated... Program aborted!");
}

TEST_F(LoadRunTest, LateReadyStartsTheRecordsAtTheFirstDataLine) {
    ready_delay = 25 * kSecond;  // two read time-outs pass while it erases
    UseFile(ThreeRecords());
    EXPECT_EQ(Run(), 0);
    // Nothing goes out while it may be erasing.
    EXPECT_EQ(BodiesFrom(2),
              (std::vector<std::string>{"$PQNDHV,START_LOAD", kRec1, kRec2, kRec3, "$PQNDS,CHKSUM",
                                        "$PQNDQ,CHKSUM", "$PQNDHV,LOAD_COMPLETE"}));
    EXPECT_GT(Find(kRec1)->start - Find("$PQNDHV,START_LOAD")->end, ready_delay);
    EXPECT_TRUE(LoadCompleted());
    EXPECT_EQ(ExitStatus, EXIT_OK);
}

// What comes while it erases, READY apart, is no answer to START_LOAD: a PRT
// reply, a sentence this program does not know, a line of noise. Nothing
// goes out, and the late READY starts the records.
TEST_F(LoadRunTest, WhatComesWhileItErasesBringsNoSecondStartLoad) {
    ready_delay = 25 * kSecond;
    const auto boot_loader = answer;
    answer = [&](const Heard& h) -> std::string {
        if (h.body == "$PQNDHV,START_LOAD") {
            line.deliver_after(5 * kSecond, Frame("$PQNDR,PRT,A,9"));
            line.deliver_after(12 * kSecond, Frame("$PQNDR,BUSY"));
            line.deliver_after(19 * kSecond, std::string_view("x7\r\n"));
        }
        return boot_loader(h);
    };
    UseFile(ThreeRecords());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BodiesFrom(2),
              (std::vector<std::string>{"$PQNDHV,START_LOAD", kRec1, kRec2, kRec3, "$PQNDS,CHKSUM",
                                        "$PQNDQ,CHKSUM", "$PQNDHV,LOAD_COMPLETE"}));
    EXPECT_TRUE(LoadCompleted());
}

// A garbled reply where READY was due: the receiver has done with
// START_LOAD, so it goes again at once.
TEST_F(LoadRunTest, AGarbledReadyStartsTheLoadAgain) {
    const auto boot_loader = answer;
    int starts = 0;
    answer = [&](const Heard& h) -> std::string {
        if (h.body == "$PQNDHV,START_LOAD" && ++starts == 1) return "$PQNDR,READY*";
        return boot_loader(h);
    };
    UseFile(ThreeRecords());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BodiesFrom(2), (std::vector<std::string>{"$PQNDHV,START_LOAD", "$PQNDHV,START_LOAD",
                                                       kRec1, kRec2, kRec3, "$PQNDS,CHKSUM",
                                                       "$PQNDQ,CHKSUM", "$PQNDHV,LOAD_COMPLETE"}));
    EXPECT_LT(Find("$PQNDHV,START_LOAD", 1)->start - Find("$PQNDHV,START_LOAD")->end,
              100 * kMillisecond);
    EXPECT_TRUE(LoadCompleted());
    EXPECT_EQ(FlashIncomplete(), 0);
}

// No word after START_LOAD: it goes again once the longest an erase may take
// (the communication time-out, 1091 ticks) has passed, at the first read
// time-out after it (1267 ticks); the third such silence ends the load.
TEST_F(LoadRunTest, SilenceAfterStartLoadIsACommunicationFailure) {
    ready_delay = 3600 * kSecond;  // never within the run
    UseFile(ThreeRecords());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BodiesFrom(2), std::vector<std::string>(3, "$PQNDHV,START_LOAD"));
    for (int i = 1; i < 3; ++i) {
        const pc::Nanos gap =
            Find("$PQNDHV,START_LOAD", i)->start - Find("$PQNDHV,START_LOAD", i - 1)->end;
        EXPECT_GT(gap, pc::tick_time(1266)) << i;
        EXPECT_LT(gap, pc::tick_time(1268)) << i;
    }
    const pc::Nanos silent = machine.now() - Find("$PQNDHV,START_LOAD", 2)->end;
    EXPECT_GT(silent, pc::tick_time(1266));
    EXPECT_LT(silent, pc::tick_time(1268) + kSecond);
    EXPECT_NE(WindowText().find("START_LOAD: no reply within the time-out 3 times"),
              std::string::npos)
        << WindowText();
    EXPECT_NE(WindowText().find("Can't communicate with the receiver!"), std::string::npos)
        << WindowText();
    ExpectFailed("Can't communicate with the receiver... Program aborted!");
}

// Replies that hold a wait without moving it on count toward the limit of
// unusable ones, so that a peer sending them now and then ends the wait
// rather than keeping it for as long as it goes on: lines of noise while a
// record sent twice is settled (no PRT answer), ACKs to the checksum query.
TEST_F(LoadRunTest, NoiseWhileARecordIsSettledEndsTheLoad) {
    const auto boot_loader = answer;
    int records = 0;
    bool noise_started = false;
    answer = [&](const Heard& h) -> std::string {
        if (h.body == kRec1 && ++records == 1) return "";  // a read time-out: sent again
        if (h.body == "$PQNDQ,PRT") {
            if (!noise_started)
                for (int i = 1; i <= 600; ++i)
                    line.deliver_after(i * 5 * kSecond, std::string_view("x\r\n"));
            noise_started = true;
            return "";
        }
        return boot_loader(h);
    };
    UseFile(ThreeRecords());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(BodiesFrom(3),
              (std::vector<std::string>{kRec1, kRec1, "$PQNDQ,PRT", "$PQNDHV,TERMINATE_LOAD"}));
    // The twentieth line, about 100 s after the query.
    const pc::Nanos held = Find("$PQNDHV,TERMINATE_LOAD")->start - Find("$PQNDQ,PRT")->end;
    EXPECT_GT(held, 99 * kSecond);
    EXPECT_LT(held, 101 * kSecond);
    EXPECT_NE(WindowText().find("Record: no usable reply 20 times"), std::string::npos)
        << WindowText();
    ExpectFailed("Load Terminated... Program aborted!");
}

// The settling's unusable lines are the settled record's: the next record
// has its own limit of 20, here 10 NAKs after 15 lines of noise.
TEST_F(LoadRunTest, ARecordAfterANoisySettlingHasAllItsRefusals) {
    const auto boot_loader = answer;
    int rec1 = 0;
    int rec2 = 0;
    answer = [&](const Heard& h) -> std::string {
        if (h.body == kRec1 && ++rec1 == 1) return "";  // a read time-out: sent again
        if (h.body == kRec2 && ++rec2 <= 10) return "$PQNDR,NAK";
        if (h.body == "$PQNDQ,PRT") {
            for (int i = 1; i <= 15; ++i)
                line.deliver_after(i * 100 * kMillisecond, std::string_view("x\r\n"));
            line.deliver_after(1600 * kMillisecond, Frame(boot_loader(h)));
            return "";
        }
        return boot_loader(h);
    };
    UseFile(ThreeRecords());
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(rec2, 11);
    EXPECT_TRUE(LoadCompleted()) << WindowText();
    EXPECT_EQ(ExitStatus, EXIT_OK);
}

TEST_F(LoadRunTest, AChecksumQueryAnsweredAckEndsAfterTwenty) {
    const auto boot_loader = answer;
    int queries = 0;
    answer = [&](const Heard& h) -> std::string {
        if (h.body == "$PQNDQ,CHKSUM") return ++queries <= 40 ? "$PQNDR,ACK" : "";
        return boot_loader(h);
    };
    EXPECT_EQ(CheckSumQuery(&config), -1);
    std::vector<std::string> expected(21, "$PQNDQ,CHKSUM");
    expected[0] = "$PQNDS,CHKSUM";
    EXPECT_EQ(Bodies(), expected);
    EXPECT_NE(machine.screen().dump_text().find("No usable reply 20 times."), std::string::npos)
        << machine.screen().dump_text();
}

TEST_F(LoadRunTest, ImpossibleLoadEndsThroughTheOrderlyExitWithStatus1) {
    answer = [](const Heard& h) -> std::string {
        return h.body == "$PQNDQ,RID" ? "$PQNDR,ACK" : "";
    };
    UseFile(ThreeRecords());
    machine.keyboard().press_at(5 * kSecond, pc::keys::ascii('x'));
    EXPECT_EQ(ExitStatusOf([&] { Run(); }), EXIT_FAILED);
    EXPECT_EQ(Bodies(), std::vector<std::string>{"$PQNDQ,RID"});
    EXPECT_EQ(fp, nullptr);  // closed by the orderly exit
}

}  // namespace
