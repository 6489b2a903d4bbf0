// The checksum menu against the simulated boot loader: the exchange on the
// wire, the status rows, the value behind the label, garbled replies, the
// communication time-out and ESC.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "loader/parser_chksum.h"
#include "support/scenario.h"

namespace {

using pc::kMillisecond;
using pc::kSecond;
namespace keys = pc::keys;

constexpr std::uint8_t kStatusAttr = 0x3F;
constexpr int kStatusRow = 13;  // the label's row + 2
constexpr pc::Nanos kEnter = 2 * kSecond;

class ChkSumMenuTest : public ::testing::Test {
  protected:
    void Start(const std::string& receiver) {
        s.emplace(receiver);
        s->write_file("hvcode.hex", kxtest::make_firmware(256).text);
        s->key_at(kEnter, keys::ascii('c'));
    }
    void ShotAt(pc::Nanos t) {
        s->machine().schedule_at(t, [this, t] { shots[t] = s->machine().screen(); });
    }
    const pc::TextScreen& At(pc::Nanos t) { return shots.at(t); }

    // Times and texts of the sentences the PC sent, from the menu on.
    std::vector<std::pair<pc::Nanos, std::string>> Sent() {
        std::vector<std::pair<pc::Nanos, std::string>> out;
        for (const auto& e : s->receiver().transcript())
            if (e.direction == sim::Direction::to_receiver && e.start > kEnter) {
                const std::string text = e.text();
                out.emplace_back(e.start, text.substr(0, text.find('*')));
            }
        return out;
    }
    // The value of the last good CHKSUM reply, as "%4x" shows it.
    std::string ShownValue() {
        std::string value;
        for (const auto& e : s->receiver().transcript()) {
            const std::string text = e.text();
            const std::size_t at = text.find("$PQNDR,CHKSUM,");
            if (e.direction == sim::Direction::to_pc && at != std::string::npos &&
                e.status == sim::FrameStatus::ok) {
                char buf[8];
                std::snprintf(
                    buf, sizeof buf, "%4x",
                    static_cast<unsigned>(std::stoul(text.substr(at + 14, 4), nullptr, 16)));
                value = buf;
            }
        }
        return value;
    }
    pc::Nanos ReplyTime(const std::string& what) {
        for (const auto& e : s->receiver().transcript())
            if (e.direction == sim::Direction::to_pc && e.text().find(what) != std::string::npos)
                return e.end;
        return -1;
    }

    std::optional<kxtest::Scenario> s;
    std::map<pc::Nanos, pc::TextScreen> shots;
};

void ExpectStatus(const pc::TextScreen& screen, int col, const std::string& text) {
    EXPECT_EQ(screen.text_at(col, kStatusRow, static_cast<int>(text.size())), text)
        << screen.dump_text();
    EXPECT_EQ(screen.at(col, kStatusRow).attr, kStatusAttr);
    // The other status row is blank face.
    for (int c = 16; c <= 63; ++c) ASSERT_EQ(screen.at(c, kStatusRow + 1), (pc::Cell{219, 0x03}));
}

// ACK, then silence until queried: one "-" line, one query about 10 s after
// the ACK, then the value behind the label and the key note; ESC goes back
// to the main menu with "C" current.
TEST_F(ChkSumMenuTest, AckThenQueryShowsTheChecksum) {
    Start("port=A,baud=9600,mode=boot,late=QCHKSUM,late_ms=3000");
    for (pc::Nanos t : {3 * kSecond, 15 * kSecond, 20 * kSecond, 22 * kSecond}) ShotAt(t);
    s->key_at(21 * kSecond, keys::escape);
    s->key_at(23 * kSecond, keys::ascii('q'));
    ASSERT_EQ(s->run({"hvcode.hex"}), 0);

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].second, "$PQNDS,CHKSUM");
    EXPECT_EQ(sent[1].second, "$PQNDQ,CHKSUM");
    const pc::Nanos ack = ReplyTime("$PQNDR,ACK");
    EXPECT_NEAR(static_cast<double>(sent[1].first - ack) / kSecond, 9.9, 0.2);

    const pc::TextScreen& asking = At(3 * kSecond);
    EXPECT_EQ(asking.text_at(23, 7, 32), "QUERY APPLICATION CHECKSUM MENU ");
    EXPECT_EQ(asking.at(23, 7).attr, 0x3E);
    EXPECT_EQ(asking.text_at(27, 11, 22), "Application Checksum: ");
    EXPECT_EQ(asking.text_at(24, 8, 4), "\xDB\xDB\xDB\xDB");  // no port line here
    EXPECT_EQ(asking.text_at(19, 13, 43), "Ask Boot to calculate application checksum.");
    EXPECT_EQ(asking.text_at(33, 14, 15), "Please wait ...");

    ExpectStatus(At(15 * kSecond), 19, "No response from receiver. Resend message -");

    const pc::TextScreen& shown = At(20 * kSecond);
    const std::string value = ShownValue();
    ASSERT_EQ(value.size(), 4u);
    EXPECT_EQ(shown.text_at(50, 11, 4), value);
    EXPECT_EQ(shown.at(50, 11).attr, 0x1F);
    for (int c = 16; c <= 63; ++c) ASSERT_EQ(shown.at(c, kStatusRow), (pc::Cell{219, 0x03}));
    EXPECT_EQ(shown.text_at(18, 16, 45), "                  <ESC = Back to Main Menu>  ");
    EXPECT_EQ(shown.at(37, 16).attr, 0x31);

    const pc::TextScreen& back = At(22 * kSecond);
    EXPECT_EQ(back.text_at(27, 7, 26), " PROGRAM LOADER MAIN MENU ");
    EXPECT_EQ(back.at(30, 13).attr, 0x1F);
    EXPECT_EQ(back.at(30, 11).attr, 0x3F);
}

// Replies with a wrong CRC: in the calculation phase the request is sent
// again, in the query phase the query. The line checks' messages go to the
// message window; the box is still drawn at its columns.
TEST_F(ChkSumMenuTest, GarbledRepliesResendThePhasesSentence) {
    Start("port=A,baud=9600,mode=boot,bad_crc=CHKSUM:1+QCHKSUM:1");
    ShotAt(5 * kSecond);
    ShotAt(40 * kSecond);
    s->key_at(41 * kSecond, keys::escape);
    s->key_at(42 * kSecond, keys::ascii('q'));
    ASSERT_EQ(s->run({"hvcode.hex"}), 0);

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].second, "$PQNDS,CHKSUM");
    EXPECT_EQ(sent[1].second, "$PQNDS,CHKSUM");
    EXPECT_EQ(sent[2].second, "$PQNDQ,CHKSUM");
    EXPECT_EQ(sent[3].second, "$PQNDQ,CHKSUM");
    // Each resend follows its garbled reply at once.
    EXPECT_LT(sent[1].first - ReplyTime("$PQNDR,ACK"), 100 * kMillisecond);
    EXPECT_LT(sent[3].first - sent[2].first, 200 * kMillisecond);
    EXPECT_TRUE(s->has_line("PC: Msg Rejected due to checksum mismatch")) << s->lines_text();

    ExpectStatus(At(5 * kSecond), 23, "Unexpected message. Resend message.");
    const pc::TextScreen& shown = At(40 * kSecond);
    EXPECT_EQ(shown.text_at(50, 11, 4), ShownValue());
    EXPECT_EQ(shown.text_at(27, 11, 22), "Application Checksum: ");
    EXPECT_EQ(shown.text_at(18, 16, 45), "                  <ESC = Back to Main Menu>  ");
}

// Never an answer to the query: "-" and "+" lines in turn with a query
// each, then about 60 s after the last reply "Communication Timeout.";
// only ESC leaves it.
TEST_F(ChkSumMenuTest, SilenceEndsInTheCommunicationTimeout) {
    Start("port=A,baud=9600,mode=boot,silent=QCHKSUM");
    const pc::Nanos ack = 4 * kSecond + 30 * kMillisecond;  // S,CHKSUM + 2 s
    const pc::Nanos read = 181 * pc::tick_time(1);
    for (int k = 1; k <= 3; ++k) ShotAt(ack + k * read + kSecond);
    ShotAt(80 * kSecond);
    s->key_at(81 * kSecond, keys::ascii('x'));
    s->key_at(82 * kSecond, keys::f1);
    ShotAt(83 * kSecond);
    s->key_at(84 * kSecond, keys::escape);
    ShotAt(85 * kSecond);
    s->key_at(86 * kSecond, keys::ascii('Q'));
    ASSERT_EQ(s->run({"hvcode.hex"}), 0);

    ExpectStatus(At(ack + read + kSecond), 19, "No response from receiver. Resend message -");
    ExpectStatus(At(ack + 2 * read + kSecond), 19, "No response from receiver. Resend message +");
    ExpectStatus(At(ack + 3 * read + kSecond), 19, "No response from receiver. Resend message -");

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 7u);  // the request and six queries
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].second, "$PQNDQ,CHKSUM");

    for (pc::Nanos t : {80 * kSecond, 83 * kSecond}) {
        const pc::TextScreen& timeout = At(t);
        ExpectStatus(timeout, 27, "Communication Timeout.");
        EXPECT_EQ(timeout.text_at(18, 16, 45), "                  <ESC = Back to Main Menu>  ");
        EXPECT_EQ(timeout.at(37, 16).attr, 0x31);
        EXPECT_EQ(timeout.text_at(50, 11, 4), "\xDB\xDB\xDB\xDB");  // no value
    }
    EXPECT_EQ(At(85 * kSecond).text_at(27, 7, 26), " PROGRAM LOADER MAIN MENU ");
    EXPECT_EQ(At(85 * kSecond).at(30, 13).attr, 0x1F);
}

// A boot loader that cannot compute the checksum says so (LOAD_RECORD_REJECT)
// to the calculation request or to the query: the exchange ends at once, as
// the load's does, with "NO CHKSUM" where the value goes and the status rows
// blank; the menu then waits for ESC.
TEST_F(ChkSumMenuTest, ABootLoaderThatCannotComputeItEndsTheExchangeAtOnce) {
    for (const char* which : {"calc", "query"}) {
        SCOPED_TRACE(which);
        shots.clear();
        Start(std::string("port=A,baud=9600,mode=boot,chksum_ms=300,reject_chksum=") + which);
        ShotAt(20 * kSecond);
        s->key_at(21 * kSecond, keys::escape);
        s->key_at(22 * kSecond, keys::ascii('q'));
        ASSERT_EQ(s->run({"hvcode.hex"}), 0);

        const auto sent = Sent();
        ASSERT_EQ(sent.size(), std::string(which) == "calc" ? 1u : 2u);
        EXPECT_EQ(sent[0].second, "$PQNDS,CHKSUM");
        const pc::TextScreen& shown = At(20 * kSecond);
        EXPECT_EQ(shown.text_at(50, 11, 9), "NO CHKSUM") << shown.dump_text();
        EXPECT_EQ(shown.at(50, 11).attr, 0x1F);
        for (int c = 16; c <= 63; ++c) ASSERT_EQ(shown.at(c, kStatusRow), (pc::Cell{219, 0x03}));
        EXPECT_EQ(shown.text_at(18, 16, 45), "                  <ESC = Back to Main Menu>  ");
        EXPECT_TRUE(s->has_line("WARNING: Boot can not process application checksum request"))
            << s->lines_text();
    }
}

// A query answered garbled every time is not asked for ever: the twentieth
// unusable reply ends the exchange as the time-out does.
TEST_F(ChkSumMenuTest, RepliesGarbledEveryTimeEndAfterTwenty) {
    Start("port=A,baud=9600,mode=boot,bad_crc=QCHKSUM");
    ShotAt(30 * kSecond);
    s->key_at(31 * kSecond, keys::escape);
    s->key_at(32 * kSecond, keys::ascii('q'));
    ASSERT_EQ(s->run({"hvcode.hex"}), 0);

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u + 20u);  // the request, the query and 19 resends
    ExpectStatus(At(30 * kSecond), 27, "No usable reply 20 times.");
    EXPECT_EQ(At(30 * kSecond).text_at(18, 16, 45),
              "                  <ESC = Back to Main Menu>  ");
}

// ESC while the exchange waits for the receiver ends the program.
TEST_F(ChkSumMenuTest, EscDuringTheWaitAbortsTheProgram) {
    Start("port=A,baud=9600,mode=boot");
    s->key_at(3 * kSecond, keys::escape);
    EXPECT_EQ(s->run({"hvcode.hex"}), 2);
    EXPECT_TRUE(s->row(1).starts_with("ESC pressed, program aborted!")) << s->row(1);
    EXPECT_FALSE(s->read_file("hvld.rec"));
}

TEST(ReadAppChkSum, FirstFourCharactersAsHex) {
    struct Case {
        const char* data;
        int ok;
        std::uint16_t value;
    };
    const Case cases[] = {
        {"1A2B", 1, 0x1A2B}, {"00AF", 1, 0x00AF}, {"AB", 1, 0x00AB}, {"1A2B3C", 1, 0x1A2B},
        {"1a2b", 1, 0x1A2B}, {"12G4", 1, 0x12},   {"", 0, 0},        {"ZZZZ", 0, 0},
        {" 1A2", 0, 0},      {"-1", 0, 0}};
    for (const Case& c : cases) {
        std::uint16_t value = 0;
        EXPECT_EQ(ReadAppChkSum(c.data, &value), c.ok) << c.data;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.data;
        }
    }
}

}  // namespace
