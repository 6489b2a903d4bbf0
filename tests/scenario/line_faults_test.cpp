// A line or a receiver that keeps failing, against the simulated receiver:
// every resend is bounded, every run ends by itself with a line that names
// the cause, and the last lines say when the receiver's flash holds part of
// a program. Noise during the baud search is asked again, not taken for
// another device.
#include <gtest/gtest.h>

#include <string>

#include "support/named_case.h"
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
void PrintTo(const Ending& c, std::ostream* os) {
    *os << c.name;
}

class BoundedResends : public ::testing::TestWithParam<Ending> {};

TEST_P(BoundedResends, EndByThemselvesNamingTheCause) {
    const Ending& e = GetParam();
    Scenario s(std::string("mode=boot,baud=115200,") + e.receiver);
    s.write_file("fw.hex", kxtest::make_firmware(1024).text);
    // Only the closing prompt is answered: nothing else may need a key.
    s.answer_prompts();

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
    kxtest::CaseName{});

// Replies carry no number: a reply that comes after the read time-out, or a
// garbled line that answers nothing, puts a second copy of a record on the
// way, and the second copy's reply must not be taken for the next record's
// (a NAK or a lost record would then be left out of a load that ends
// "Done!"); a query answered late is answered twice, and the second answer
// must not end a healthy load (after a late RID reply, with the flash
// erased). Each road ends with every byte of the file in flash.
struct PairingRoad {
    const char* name;
    const char* receiver;
};
void PrintTo(const PairingRoad& c, std::ostream* os) {
    *os << c.name;
}

class LateOrStrayReplies : public ::testing::TestWithParam<PairingRoad> {};

TEST_P(LateOrStrayReplies, TheImageIsWholeWhenTheLoadEndsDone) {
    Scenario s(std::string("mode=boot,baud=115200,") + GetParam().receiver);
    const auto fw = kxtest::make_firmware(512);
    s.write_file("fw.hex", fw.text);
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 0) << s.lines_text();
    for (const auto& [address, byte] : fw.bytes) {
        ASSERT_TRUE(s.receiver().flash().written(address)) << std::hex << address << "\n"
                                                           << s.receiver().transcript_text();
        ASSERT_EQ(s.receiver().flash().read(address), byte) << std::hex << address;
    }
    EXPECT_EQ(s.row(1).substr(0, 5), "Done!") << s.screen_text();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LateOrStrayReplies,
    ::testing::Values(
        // The first record's ACK comes after the read time-out, when the record
        // has gone again; the second record is lost on the line.
        PairingRoad{"LateAckThenLostRecord", "late=LD:1,late_ms=12000,silent=LD@3:1"},
        // ... or refused once.
        PairingRoad{"LateAckThenNak", "late=LD:1,late_ms=12000,nak=3"},
        // A garbled second READY while the first record awaits its ACK.
        PairingRoad{"GarbledSecondReady", "ready_twice=1,bad_crc=START_LOAD@2:1,silent=LD@3:1"},
        // The answers to the PRT queries of a slow erase, queued and garbled,
        // come while the first record awaits its ACK.
        PairingRoad{"GarbledQueuedProbeAnswers",
                    "erase_ms=25000,busy=queue,bad_crc=PRT@2:2,silent=LD@3:1"},
        // The load-mode check's RID answered after its time-out: the RID wait
        // and START_LOAD meet the answers to its two queries.
        PairingRoad{"LateRidAnswer", "late=RID:1,late_ms=12000"},
        // The checksum calculation's ACK after its time-out, the value's
        // after the read time-out: each query went twice.
        PairingRoad{"LateChecksumCalculated", "late=CHKSUM:1,late_ms=20000"},
        PairingRoad{"LateChecksumValue", "late=QCHKSUM:1,late_ms=12000"}),
    kxtest::CaseName{});

// A PRT reply that fails its CRC during the start-up search is line noise:
// asked again at the same rate, and the load goes on.
TEST(LineNoise, AGarbledPrtReplyIsAskedAgain) {
    Scenario s("mode=app,baud=38400,bad_crc=PRT:2");
    const auto fw = kxtest::make_firmware(512);
    s.write_file("fw.hex", fw.text);
    s.answer_prompts();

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
