// A line or a receiver that keeps failing, against the simulated receiver:
// every resend is bounded, every run ends by itself with a line that names
// the cause, and the last lines say when the receiver's flash holds part of
// a program. Noise during the baud search is asked again, not taken for
// another device.
#include <gtest/gtest.h>

#include <string>

#include "support/scenario.h"

namespace {

using kxtest::Scenario;
using pc::kSecond;

constexpr const char* kFlashIncomplete =
    "The receiver's flash holds an incomplete program; a new load is needed.";

int SentCount(Scenario& s, sim::SentenceKind kind) {
    int n = 0;
    for (const sim::TranscriptEntry& e : s.receiver().transcript())
        if (e.direction == sim::Direction::to_receiver && e.kind == kind) ++n;
    return n;
}

struct Ending {
    const char* name;
    const char* receiver;
    const char* cause;         // the message-window line that names it
    const char* last_message;  // row 1 of the cleared screen
    sim::SentenceKind repeated;
    int times;  // how often that sentence went out
};

class BoundedResends : public ::testing::TestWithParam<Ending> {};

TEST_P(BoundedResends, EndByThemselvesNamingTheCause) {
    const Ending& e = GetParam();
    Scenario s(std::string("mode=boot,baud=115200,") + e.receiver);
    s.write_file("fw.hex", kxtest::make_firmware(1024).text);
    // Only the closing prompt is answered: nothing else may need a key.
    s.press_every(20 * kSecond, pc::keys::ascii(' '), 20 * kSecond);

    EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 1) << s.lines_text();
    EXPECT_TRUE(s.has_line(e.cause)) << s.lines_text();
    EXPECT_TRUE(s.row(1).starts_with(e.last_message)) << s.screen_text();
    EXPECT_TRUE(s.row(2).starts_with(kFlashIncomplete)) << s.screen_text();
    EXPECT_EQ(SentCount(s, e.repeated), e.times) << s.receiver().transcript_text();
    EXPECT_LT(s.machine().now(), 600 * kSecond);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BoundedResends,
    ::testing::Values(
        // During the record stream: ended as a rejected record is.
        Ending{"RecordNakedEveryTime", "nak_always=3", "Record refused 20 times",
               "Load Terminated... Program aborted!", sim::SentenceKind::load_record, 2 + 20},
        Ending{"RecordRepliesGarbledEveryTime", "bad_crc=LD", "Record: no usable reply 20 times",
               "Load Terminated... Program aborted!", sim::SentenceKind::load_record, 20},
        // Elsewhere: a communication failure.
        Ending{"ChecksumQueryGarbledEveryTime", "bad_crc=QCHKSUM",
               "Checksum query: no usable reply 20 times",
               "Can't communicate with the receiver... Program aborted!",
               sim::SentenceKind::chksum_query, 20},
        Ending{"LoadCompleteGarbledEveryTime", "bad_crc=LOAD_COMPLETE",
               "LOAD_COMPLETE: no usable reply 20 times",
               "Can't communicate with the receiver... Program aborted!",
               sim::SentenceKind::load_complete, 20},
        Ending{"TerminateLoadGarbledEveryTime", "reject=2,bad_crc=TERMINATE_LOAD",
               "TERMINATE_LOAD: no usable reply 20 times",
               "Can't communicate with the receiver... Program aborted!",
               sim::SentenceKind::terminate_load, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// A PRT reply that fails its CRC during the start-up search is line noise:
// asked again at the same rate, and the load goes on.
TEST(LineNoise, AGarbledPrtReplyIsAskedAgain) {
    Scenario s("mode=app,baud=38400,bad_crc=PRT:2");
    const auto fw = kxtest::make_firmware(512);
    s.write_file("fw.hex", fw.text);
    s.press_every(20 * kSecond, pc::keys::ascii(' '), 20 * kSecond);

    EXPECT_EQ(s.run({"-c1", "-r38400", "fw.hex"}), 0) << s.lines_text();
    EXPECT_TRUE(s.has_line("PC: Msg Rejected due to checksum mismatch")) << s.lines_text();
    EXPECT_EQ(s.receiver().records_stored(), 16);
}

// ESC while records go out: the exit status stays, and the last lines say
// what is left in the receiver. ESC before START_LOAD says nothing of it.
TEST(LineNoise, EscAfterStartLoadSaysTheFlashHoldsPartOfAProgram) {
    for (const bool during_load : {true, false}) {
        SCOPED_TRACE(during_load ? "during the load" : "during the search");
        Scenario s(during_load ? "mode=boot,baud=9600" : "mode=app,baud=38400");
        s.write_file("fw.hex", kxtest::make_firmware(16 * 1024).text);
        s.key_at((during_load ? 20 : 2) * kSecond, pc::keys::escape);

        EXPECT_EQ(s.run({"-c1", "-r9600", "fw.hex"}), 2);
        EXPECT_TRUE(s.row(1).starts_with("ESC pressed, program aborted!")) << s.screen_text();
        EXPECT_EQ(s.row(2).starts_with(kFlashIncomplete), during_load) << s.screen_text();
        if (during_load) {
            EXPECT_GT(s.receiver().records_stored(), 0);
        }
    }
}

}  // namespace
