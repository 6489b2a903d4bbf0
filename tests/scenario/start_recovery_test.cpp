// The start of a load against the simulated receiver, when START_LOAD or its
// READY goes astray or the erase is slow: the load recovers where the
// receiver is healthy, no START_LOAD goes out while the receiver may still be
// erasing, and no record is ever stored and then erased by a second
// START_LOAD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/named_case.h"
#include "support/scenario.h"

namespace {

using kxtest::Scenario;
using pc::kSecond;

// The communication time-out: the longest the receiver may take to answer
// START_LOAD.
constexpr pc::Nanos kCommTimeout = pc::tick_time(1091);

struct StartRoad {
    const char* name;
    const char* receiver;
    int start_loads;  // START_LOAD sentences the receiver hears
    int erases;
    // From the end of the first START_LOAD to the READY that starts the
    // records, in milliseconds (within 100 ms).
    int ready_ms;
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
    pc::Nanos first_start = -1;
    pc::Nanos last_start = -1;
    bool answered = false;  // the receiver answered the last START_LOAD
    pc::Nanos ready = -1;   // the last READY before the first record
    for (const sim::TranscriptEntry& e : s.receiver().transcript()) {
        if (e.direction == sim::Direction::to_receiver) {
            if (e.kind == sim::SentenceKind::start_load) {
                ++start_loads;
                // Again only once the receiver has answered the last one, or
                // after the longest an erase may take.
                EXPECT_TRUE(last_start < 0 || answered || e.end - last_start >= kCommTimeout)
                    << "START_LOAD " << start_loads << " while the receiver may be erasing\n"
                    << s.receiver().transcript_text();
                if (first_start < 0) first_start = e.end;
                last_start = e.end;
                answered = false;
            }
            if (e.kind == sim::SentenceKind::load_record) records_out = true;
        }
        if (e.direction == sim::Direction::to_pc && e.kind == sim::SentenceKind::start_load) {
            answered = true;
            if (!records_out && e.status == sim::FrameStatus::ok) ready = e.end;
        }
        if (e.direction == sim::Direction::event && e.text() == "flash erased") {
            ++erases;
            EXPECT_FALSE(records_out) << "erased after a record went out\n"
                                      << s.receiver().transcript_text();
        }
    }
    EXPECT_EQ(start_loads, r.start_loads) << s.receiver().transcript_text();
    EXPECT_EQ(erases, r.erases) << s.receiver().transcript_text();
    ASSERT_GE(ready, 0) << s.receiver().transcript_text();
    EXPECT_NEAR(static_cast<double>(ready - first_start) / pc::kMillisecond, r.ready_ms, 100)
        << s.receiver().transcript_text();
    for (const auto& [address, byte] : fw.bytes) {
        ASSERT_TRUE(s.receiver().flash().written(address)) << std::hex << address;
        ASSERT_EQ(s.receiver().flash().read(address), byte) << std::hex << address;
    }
    EXPECT_EQ(s.row(1).substr(0, 5), "Done!") << s.screen_text();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, StartRecovery,
    ::testing::Values(
        // Never heard: nothing tells whether it is erasing, so START_LOAD
        // goes again only after the longest an erase may take.
        StartRoad{"LostStartLoad", "silent=START_LOAD:1", 2, 1, 71100},
        StartRoad{"LostStartLoadSlowErase", "silent=START_LOAD:1,erase_ms=15000,busy_prt=1", 2, 1,
                  84600},
        // The receiver spoke, garbled: it is idle; erasing again is harmless
        // before any record.
        StartRoad{"GarbledReady", "bad_crc=START_LOAD:1", 2, 2, 3000},
        // A 15 s erase, and a receiver that answers PRT meanwhile: READY
        // at 15 s, whatever it does with the rest of what it hears.
        StartRoad{"SlowEraseRestartedBySecondStart", "erase_ms=15000,busy=restart,busy_prt=1", 1, 1,
                  15000},
        StartRoad{"SlowEraseNakingWhileBusy", "erase_ms=15000,busy=nak,busy_prt=1", 1, 1, 15000},
        StartRoad{"SlowEraseIgnoringWhileBusy", "erase_ms=15000,busy=ignore,busy_prt=1", 1, 1,
                  15000},
        StartRoad{"SlowEraseQueuingWhileBusy", "erase_ms=15000,busy=queue,busy_prt=1", 1, 1, 15000},
        // Deaf while it erases, or queuing all it hears.
        StartRoad{"SlowErase", "erase_ms=25000", 1, 1, 25000},
        StartRoad{"SlowEraseQueued", "erase_ms=25000,busy=queue", 1, 1, 25000},
        // A garbled READY after a slow erase: START_LOAD again at once.
        StartRoad{"SlowEraseQueuedGarbledReady", "erase_ms=25000,busy=queue,bad_crc=START_LOAD:1",
                  2, 2, 50000},
        // The second READY comes while the first record awaits its ACK.
        StartRoad{"ReadyTwice", "ready_twice=1", 1, 1, 1500}),
    kxtest::CaseName{});

// A receiver that never takes START_LOAD, though it answers every PRT
// query, gets it three times, a whole communication time-out apart; the
// third silence ends the load as a communication failure, and the last lines
// say why and that the flash may hold part of a program.
TEST(StartRecovery, AStartLoadNeverTakenEndsAfterTheThirdSilence) {
    Scenario s("mode=boot,baud=115200,silent=START_LOAD,busy_prt=1");
    s.write_file("fw.hex", kxtest::make_firmware(512).text);
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 1);
    std::vector<pc::Nanos> starts;
    for (const sim::TranscriptEntry& e : s.receiver().transcript())
        if (e.direction == sim::Direction::to_receiver && e.kind == sim::SentenceKind::start_load)
            starts.push_back(e.end);
    ASSERT_EQ(starts.size(), 3u) << s.receiver().transcript_text();
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], kCommTimeout) << i;
    EXPECT_TRUE(s.has_line("START_LOAD: no reply within the time-out 3 times")) << s.lines_text();
    EXPECT_EQ(s.row(1).substr(0, 55), "Can't communicate with the receiver... Program aborted!");
    EXPECT_TRUE(s.row(2).starts_with(
        "The receiver's flash holds an incomplete program; a new load is needed."))
        << s.screen_text();
    EXPECT_EQ(s.receiver().records_stored(), 0);
}

}  // namespace
