// The start of a load against the simulated receiver, when START_LOAD or its
// READY goes astray: the load recovers where the receiver is healthy, and no
// record is ever stored and then erased by a second START_LOAD.
#include <gtest/gtest.h>

#include <string>

#include "support/named_case.h"
#include "support/scenario.h"

namespace {

using kxtest::Scenario;
using pc::kSecond;

struct StartRoad {
    const char* name;
    const char* receiver;
    int start_loads;  // START_LOAD sentences the receiver hears
    int erases;
};
void PrintTo(const StartRoad& c, std::ostream* os) {
    *os << c.name;
}

class StartRecovery : public ::testing::TestWithParam<StartRoad> {};

TEST_P(StartRecovery, LoadsCompleteWithNoEraseAfterTheFirstRecord) {
    const StartRoad& r = GetParam();
    Scenario s(std::string("mode=boot,baud=115200,") + r.receiver);
    const auto fw = kxtest::make_firmware(2048);
    s.write_file("fw.hex", fw.text);
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 0) << s.lines_text();

    int start_loads = 0;
    int erases = 0;
    bool records_out = false;
    for (const sim::TranscriptEntry& e : s.receiver().transcript()) {
        if (e.direction == sim::Direction::to_receiver) {
            if (e.kind == sim::SentenceKind::start_load) ++start_loads;
            if (e.kind == sim::SentenceKind::load_record) records_out = true;
        }
        if (e.direction == sim::Direction::event && e.text() == "flash erased") {
            ++erases;
            EXPECT_FALSE(records_out) << "erased after a record went out\n"
                                      << s.receiver().transcript_text();
        }
    }
    EXPECT_EQ(start_loads, r.start_loads) << s.receiver().transcript_text();
    EXPECT_EQ(erases, r.erases) << s.receiver().transcript_text();
    for (const auto& [address, byte] : fw.bytes) {
        ASSERT_TRUE(s.receiver().flash().written(address)) << std::hex << address;
        ASSERT_EQ(s.receiver().flash().read(address), byte) << std::hex << address;
    }
    EXPECT_EQ(s.row(1).substr(0, 5), "Done!") << s.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Roads, StartRecovery,
                         ::testing::Values(
                             // Never heard: it answers the PRT query, so START_LOAD goes again.
                             StartRoad{"LostStartLoad", "silent=START_LOAD:1", 2, 1},
                             // The receiver spoke, garbled: it is idle; erasing again is harmless
                             // before any record.
                             StartRoad{"GarbledReady", "bad_crc=START_LOAD:1", 2, 2},
                             // Deaf while it erases: the PRT queries go unheard, READY comes late.
                             StartRoad{"SlowErase", "erase_ms=25000", 1, 1},
                             // Queuing while it erases: the PRT answers come after READY and are
                             // dropped.
                             StartRoad{"SlowEraseQueued", "erase_ms=25000,busy_queue=1", 1, 1},
                             // A queued PRT answers the query sent after a garbled READY; the
                             // answers to the earlier queries, from before, start nothing more.
                             StartRoad{"SlowEraseQueuedGarbledReady",
                                       "erase_ms=25000,busy_queue=1,bad_crc=START_LOAD:1", 2, 2},
                             // The second READY comes while the first record awaits its ACK.
                             StartRoad{"ReadyTwice", "ready_twice=1", 1, 1}),
                         kxtest::CaseName{});

// A receiver that never takes START_LOAD but answers every PRT query is not
// asked for ever: after 20 tries the load ends as a communication failure,
// and the last lines say why and that the flash may hold part of a program.
TEST(StartRecovery, AStartLoadNeverTakenEndsAfterTwentyTries) {
    Scenario s("mode=boot,baud=115200,silent=START_LOAD");
    s.write_file("fw.hex", kxtest::make_firmware(512).text);
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 1);
    EXPECT_TRUE(s.has_line("START_LOAD: no usable reply 20 times")) << s.lines_text();
    EXPECT_EQ(s.row(1).substr(0, 55), "Can't communicate with the receiver... Program aborted!");
    EXPECT_TRUE(s.row(2).starts_with(
        "The receiver's flash holds an incomplete program; a new load is needed."))
        << s.screen_text();
    EXPECT_EQ(s.receiver().records_stored(), 0);
}

}  // namespace
