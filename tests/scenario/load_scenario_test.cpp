// Whole-program loads against the simulated receiver, on the simulated clock:
// what the receiver ends up holding, what the user sees, and the exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/named_case.h"
#include "support/scenario.h"

namespace {

using kxtest::Scenario;
using pc::kSecond;

// The value is cut to its low 16 bits and padded on the left with spaces, not zeros: 0x1A3 gives "
// 1a3" and 0x12345 gives "2345". At most four digits and the terminator go into the buffer. The
// checksum lines looked for below depend on this exact padding and on the lower case.
std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%4x", value & 0xFFFF);
    return text;
}

// Walks the bytes of the firmware file only, so anything the load wrote at other addresses goes
// unnoticed here.
void expect_flash_holds(Scenario& s, const kxtest::Firmware& fw) {
    std::size_t wrong = 0;
    for (const auto& [address, byte] : fw.bytes) {
        // The written test comes first, so a byte that was never programmed counts as wrong
        // whatever read would return for it.
        if (!s.receiver().flash().written(address) || s.receiver().flash().read(address) != byte) {
            // Only the first four differences are printed one by one. Later ones still raise the
            // count, so a load that failed completely does not flood the log.
            if (++wrong < 5) ADD_FAILURE() << "flash at " << std::hex << address << " differs";
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(LoadScenario, FromAnApplicationOnPortBAt9600IntoFlashAt115200) {
    Scenario s("port=B,baud=9600,mode=app");
    const auto fw = kxtest::make_firmware(64 * 1024);
    s.write_file("fw.hex", fw.text);
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 0) << s.lines_text();

    expect_flash_holds(s, fw);
    // The receiver's ports count from 0, so port=B is index 1 here and in port_baud.
    EXPECT_EQ(s.receiver().program_port(), 1);
    EXPECT_EQ(s.receiver().port_baud(1), 115200u);
    EXPECT_EQ(s.row(1).substr(0, 5), "Done!") << s.screen_text();
    EXPECT_TRUE(s.has_line("Application Checksum  " + hex4(s.receiver().flash().checksum())))
        << s.lines_text();
    // The record file remembers the port and the rate the receiver reported.
    EXPECT_EQ(s.read_file("hvld.rec"), std::string("1 115200 \xFF"));
}

// The PC's port on a USB adapter that holds what it receives for 16 ms:
// the handshake with the IR adapter, the hand-over and the load still go
// through, each record's turnaround that much longer.
TEST(LoadScenario, ThroughAUsbAdapterWithItsLatencyTheLoadTakesLongerAndEndsWhole) {
    const auto fw = kxtest::make_firmware(8 * 1024);
    pc::Nanos took[2] = {};
    for (const int latency : {0, 16}) {
        SCOPED_TRACE(latency);
        Scenario s("port=B,baud=9600,mode=app,latency_ms=" + std::to_string(latency));
        s.write_file("fw.hex", fw.text);
        s.answer_prompts();
        EXPECT_EQ(s.run({"-c1", "-r115200", "fw.hex"}), 0) << s.lines_text();
        expect_flash_holds(s, fw);
        // The end of the load on the wire: the key that ends the program
        // comes at a time of its own.
        took[latency != 0] = s.receiver().transcript().back().end;
    }
    // 256 records, each ACK held 16 ms from its first byte, which comes
    // 1.4 ms before its LF: 14.6 ms a record, and a little for the others.
    const pc::Nanos records = 8 * 1024 / 32, us = pc::kMillisecond / 1000;
    EXPECT_GT(took[1] - took[0], records * 14600 * us);
    EXPECT_LT(took[1] - took[0], records * 14700 * us + 300 * pc::kMillisecond);
}

// The boot loader already runs at the rate given with -r, so none of the three sentences searched
// for below may appear on the wire in either direction.
TEST(LoadScenario, ABootLoaderAlreadyAtTheLoadingRateIsLoadedWithoutPreparation) {
    Scenario s("port=A,baud=57600,mode=boot");
    const auto fw = kxtest::make_firmware(2048);
    s.write_file("fw.hex", fw.text);
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r57600", "fw.hex"}), 0) << s.lines_text();

    expect_flash_holds(s, fw);
    const std::string wire = s.receiver().transcript_text();
    EXPECT_EQ(wire.find("REC"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("FSH"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("SPD"), std::string::npos) << wire;
    EXPECT_TRUE(s.has_line("Application Checksum  " + hex4(s.receiver().flash().checksum())))
        << s.lines_text();
}

// Receiver faults and how each load ends.
struct Ending {
    // Becomes the test's name through the lambda at the end of the instantiation, so it must be
    // unique in the list and hold only letters, digits or underscores. Another test file has its
    // own Ending; the unnamed namespaces keep the two types apart.
    const char* name;
    const char* receiver;
    int status;
    const char* last_message;  // on the cleared screen at the end
    const char* line;          // a message-window line on the way
};
void PrintTo(const Ending& c, std::ostream* os) {
    *os << c.name;
}

class LoadEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(LoadEndings, EndWithTheirMessageAndStatus) {
    const Ending& e = GetParam();
    Scenario s(e.receiver);
    s.write_file("fw.hex", kxtest::make_firmware(1024).text);
    s.answer_prompts();

    EXPECT_EQ(s.run({"-c1", "-r9600", "fw.hex"}), e.status) << s.lines_text();
    // A case with no text here checks the exit status alone, and the same holds for the window
    // line below.
    if (*e.last_message != '\0') {
        EXPECT_EQ(s.row(1).substr(0, std::string(e.last_message).size()), e.last_message)
            << s.screen_text();
    }
    if (*e.line != '\0') {
        EXPECT_TRUE(s.has_line(e.line)) << s.lines_text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoadEndings,
    ::testing::Values(
        Ending{"NakedRecordIsSentAgain", "mode=boot,nak=3", 0, "Done!", "Re-send Upload Data..."},
        Ending{"RejectedRecordTerminates", "mode=boot,reject=3", 1,
               "Load Terminated... Program aborted!", "Record Rejected... terminating load!"},
        Ending{"RefusedStart", "mode=boot,refuse_start=1", 1, "Load Refused... Program aborted!",
               ""},
        Ending{"ChecksumNeverAcknowledged", "mode=boot,silent=CHKSUM", 1,
               "Can't communicate with the receiver... Program aborted!",
               "No response from receiver. Abort."},
        Ending{"ChecksumRefused", "mode=boot,reject_chksum=calc", 0, "Done!",
               "WARNING: Boot can not process application checksum request"},
        Ending{"ApplicationThatNeverHandsOver", "mode=app,stuck_app=1", 1, "",
               "Recover the Interface Block and try again."},
        Ending{"GarbledReplyIsAskedAgain", "mode=boot,bad_crc=RID:1", 0, "Done!",
               "PC: Msg Rejected due to checksum mismatch"},
        Ending{"LateReadyStillStartsTheRecords", "mode=boot,erase_ms=25000", 0, "Done!",
               "Receiver is erasing the flash memory..."}),
    kxtest::CaseName{});

TEST(LoadScenario, EscDuringTheSearchEndsTheProgram) {
    Scenario s("mode=app,baud=38400");
    s.write_file("fw.hex", kxtest::make_firmware(256).text);
    s.key_at(2 * kSecond, pc::keys::escape);

    EXPECT_EQ(s.run({"-c1", "-r9600", "fw.hex"}), 2);
    EXPECT_EQ(s.row(1).substr(0, 29), "ESC pressed, program aborted!") << s.screen_text();
    // An aborted search must leave no record file behind, unlike the finished load above.
    EXPECT_FALSE(s.read_file("hvld.rec").has_value());
}

// Each pass builds a new Scenario from the same settings and seed, so the dropped bytes must fall
// in the same places.
TEST(LoadScenario, TheSameScenarioGivesTheSameWireTranscript) {
    std::string first;
    for (int run = 0; run < 2; ++run) {
        Scenario s("port=C,baud=19200,mode=app,drop=0.001,seed=9");
        s.write_file("fw.hex", kxtest::make_firmware(4096).text);
        s.answer_prompts();
        // The exit status is not checked: with losses on the line, only the repeatability of the
        // run matters here.
        s.run({"-c1", "-r38400", "fw.hex"});
        if (run == 0) {
            first = s.receiver().transcript_text();
        } else {
            EXPECT_EQ(s.receiver().transcript_text(), first);
        }
    }
    // Without this, two runs that sent nothing would compare equal and pass.
    EXPECT_FALSE(first.empty());
}

}  // namespace

namespace {

// A rate picked in the baud-rate menu is where the receiver must end up,
// whether it runs its application or already its boot loader at another rate.
struct MenuRate {
    const char* name;
    const char* receiver;
    // Must be the digit that the baud-rate menu shows beside the rate below, such as '5' for
    // 115200.
    char rate_key;  // item of the baud-rate menu
    std::uint32_t rate;
};
void PrintTo(const MenuRate& c, std::ostream* os) {
    *os << c.name;
}

class MenuRateLoad : public ::testing::TestWithParam<MenuRate> {};

TEST_P(MenuRateLoad, LoadsAtTheRatePickedInTheMenu) {
    const MenuRate& m = GetParam();
    Scenario s(m.receiver);
    const auto fw = kxtest::make_firmware(2048);
    s.write_file("fw.hex", fw.text);
    // Main menu -> port setup -> baud rate -> pick -> back -> load.
    const pc::Key keys[] = {pc::keys::ascii('s'), pc::keys::ascii('b'), pc::keys::ascii(m.rate_key),
                            pc::keys::escape, pc::keys::ascii('l')};
    pc::Nanos t = 10 * kSecond;
    // The time is advanced before each key is scheduled, so the five keys arrive at 11, 12, 13, 14
    // and 15 s.
    for (const pc::Key& key : keys) s.key_at(t += kSecond, key);
    s.press_every(20 * kSecond, pc::keys::ascii(' '), 60 * kSecond);

    // No -r is given, so the picked menu item is the only place the expected rate can come from.
    EXPECT_EQ(s.run({"fw.hex"}), 0) << s.lines_text();
    EXPECT_EQ(s.receiver().port_baud(0), m.rate) << s.receiver().transcript_text();
    expect_flash_holds(s, fw);
    // The leading 1 is the PC's port, not the receiver's port index, which is 0 in the check
    // above.
    EXPECT_EQ(s.read_file("kxld.rec"), "1 " + std::to_string(m.rate) + " \xFF");
}

INSTANTIATE_TEST_SUITE_P(Menu, MenuRateLoad,
                         ::testing::Values(MenuRate{"ApplicationHandsOverAtThePickedRate",
                                                    "baud=9600,mode=app", '5', 115200},
                                           MenuRate{"BootLoaderIsSwitchedToThePickedRate",
                                                    "baud=9600,mode=boot", '4', 57600}),
                         kxtest::CaseName{});

}  // namespace
